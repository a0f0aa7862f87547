// Search across what a user has said and made: GET /api/search (endpoints.cpp;
// the index and its queries in search/store.h).
//
//   GET /api/search?q=&kind=&group_id=&before=&limit=
//     kind: group_message | instance_message | session | deliverable | group
//     (absent: every kind); group_id keeps the kinds that belong to a group.
//     200 {"items": [...], "next_before": cursor | null}, newest first.
//
// Every item has `kind`, `time` (ms since the epoch), `title`, `sender` (or
// null), `snippet` (plain text around the first match, at most about 160
// characters) and `matches` ([start, length] pairs in UTF-16 code units of the
// snippet), plus the ids that open it: group_message: group_id, message_id;
// group: group_id; deliverable: group_id, deliverable_id; instance_message:
// instance_id, session_id (null for the instance's own log), message_id (the
// session message's id; null for the log, whose messages are found by their
// `timestamp`, given as stored); session: instance_id, session_id.
//
// A caller finds only their own records, and only the kinds their role may
// read (groups.read, workflows.read for deliverables, instances.read). Queries
// of three characters or more use the trigram index; one or two characters
// scan the caller's newest records with LIKE. 400 for an empty query, one over
// 200 characters, an unknown kind, a bad limit (1..50) or cursor; 404 for a
// group_id the caller does not own.
#pragma once

namespace orvanta {

class App;

void install_search(App& app);

}  // namespace orvanta
