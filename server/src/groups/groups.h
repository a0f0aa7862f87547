// Collaboration groups: /api/groups (endpoints.cpp; the table and its message
// log in groups/store.h) and message reactions (reactions.cpp).
//
// A group belongs to the user who created it; every other user gets 404. The
// record carries members and tasks as arrays that a write replaces whole, and
// the latest 200 messages. Messages live in a keyed MessageLog
// (storage/message_log.h): a write with `messages` adds the messages with new ids
// and changes known ones in place, and never removes a stored message it
// leaves out, so that a window which has not seen every message loses none.
// A message's `reactions` are set only by the reactions route. Older history
// stays reachable through GET /api/groups/{id}/messages (also `around=<id>`:
// the page holding that message, 404 "消息不存在" for an unknown one; and
// `after=<time>`: the next newer page; both answer `has_newer` too), and the answer to a
// write carries every stored message from the oldest one it wrote on (so that
// a client which paged in older history keeps seeing it), those of other
// writers included; an empty list answers the latest messages.
//
// The messages a write adds (ids not stored before) are pushed over the live
// channel to the group's connections, except the writer's own (live/hub.h).
//
// Limits, far above what anyone uses and low enough that one account cannot
// fill the disk or the server's memory: groups per user (400 beyond), members
// and tasks per group (400 for more entries, 413 for a list whose text is
// larger), and the text of one message (`content`, 413): kMinMessageContent,
// or the reply limit of a member (--chat-reply-limit) when that is larger.
// GET /api/groups answers a list of up to 1 MB whole; a longer one is streamed
// (chunked) group by group as the client takes it, so that a long list never
// sits whole in memory.
//
// GET /api/groups/{id}/export?format=markdown|json answers the whole history
// as a file with a Content-Disposition naming it: an RFC 5987 filename* with
// the group's name first, then a plain ASCII filename= last.
//
// POST /api/chat/groups/{groupId}/messages/{messageId}/reactions, body
// {"reaction_type": key}: toggles the signed-in user's reaction of that type
// on a message of one of their groups (404 for another user's group or an
// unknown message; 400 for a key outside the reaction table). A user has at
// most one reaction of a type on a message; pressing it again withdraws it.
// Answers {"message_id", "reactions": [{"type", "emoji", "count"}]} with the
// counts above zero in the table's order, stores that list in the message's
// `reactions`, and pushes it to the group's connections as "reaction_update".
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "http/request.h"

namespace orvanta {

class App;

inline constexpr std::size_t kMaxGroupsPerUser = 200;
inline constexpr std::size_t kMaxGroupMembers = 50;
inline constexpr std::size_t kMaxMembersBytes = 256 * 1024;
inline constexpr std::size_t kMaxGroupTasks = 500;
inline constexpr std::size_t kMaxTasksBytes = 1024 * 1024;
inline constexpr std::size_t kMinMessageContent = 1024 * 1024;

void install_groups(App& app);
void install_reactions(App& app);

// For other modules (chat, quick groups, workflows), inside their own
// transaction or run:
// The owner's group record with its latest messages; nothing for an id the
// owner does not have.
std::optional<boost::json::object> find_group(db::Connection& c, std::int64_t owner,
                                              std::int64_t id);
// The {groupId} path parameter of routes outside /api/groups (text, as the
// client sends it); a value that is no group id is a group that does not
// exist (404).
std::int64_t group_id_param(const http::Request& req);
// Whether the user may see the group (is its owner).
bool group_visible(db::Connection& c, std::int64_t user, std::int64_t id);
// The `members` list of a group record: groups::members_of (member_view.h).
// Adds messages the server itself writes (each with an `id` and a
// `timestamp`), leaving the stored ones alone; an id already stored is
// skipped. Returns the messages added, for Hub::new_messages once the
// transaction is committed.
boost::json::array append_group_messages(db::Connection& c, std::int64_t id,
                                         const boost::json::array& messages);
// A stored message of the group by its `id`, and replacing its content.
std::optional<boost::json::object> find_group_message(db::Connection& c, std::int64_t id,
                                                      std::string_view message_id);
void replace_group_message(db::Connection& c, std::int64_t id, std::string_view message_id,
                           const boost::json::object& message);
// Creates a group for the owner; `members` is stored as given. Returns its id.
// Refuses (HttpError) as POST /api/groups does past the limits above.
std::int64_t create_group(db::Connection& c, std::int64_t owner, const std::string& name,
                          const std::string& description, const boost::json::array& members,
                          const std::string& chat_mode, const std::string& now);

}  // namespace orvanta
