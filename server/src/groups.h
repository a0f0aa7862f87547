// Collaboration groups: /api/groups.
//
// A group belongs to the user who created it; every other user gets 404. The
// record carries members and tasks as arrays that a write replaces whole, and
// the latest 200 messages. Messages live in a MessageLog (groups_history.h):
// a write with `messages` replaces the stored ones from the oldest message it
// carries onward, so older history stays reachable through
// GET /api/groups/{id}/messages, and the answer to that write carries every
// message from its oldest one on (so that a client which paged in older
// history keeps seeing it).
//
// GET /api/groups/{id}/export?format=markdown|json answers the whole history
// as a file with a Content-Disposition naming it: an RFC 5987 filename* with
// the group's name first, then a plain ASCII filename= last.
#pragma once

namespace orvanta {

class App;

void install_groups(App& app);

}  // namespace orvanta
