// The `groups` table and the groups' message log: records as the endpoints
// answer them, the writable fields and their limits (groups/groups.h).
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "storage/message_log.h"

namespace orvanta::groups {

const history::MessageLog& message_log();

// Creates the table and its message log.
void migrate(db::Database& db);

std::optional<boost::json::object> lookup(db::Connection& c, std::int64_t owner, std::int64_t id);
// As lookup; 404 for an id the owner does not have.
boost::json::object own_group(db::Connection& c, std::int64_t owner, std::int64_t id);
// The ids of the owner's groups, oldest first.
std::vector<std::int64_t> own_group_ids(db::Connection& c, std::int64_t owner);

// The group's JSON text with its latest messages.
std::string with_messages(db::Connection& c, const boost::json::object& group);

// What one list of a group may hold.
struct ListCap {
  std::string_view key, what;  // field, and what its entries are called
  std::size_t entries, bytes;
};
extern const ListCap kMemberCap;
extern const ListCap kTaskCap;

// "256 KB", "1 MB": a limit as the refusals name it.
std::string size_text(std::size_t bytes);

// The list as JSON text; 400 for entries that are not objects or too many of
// them, 413 when its text is too large.
std::string capped_list(const boost::json::array& list, const ListCap& cap);

// 400 once the owner holds kMaxGroupsPerUser groups.
void check_group_count(db::Connection& c, std::int64_t owner);

// Column values of the writable fields present in a body, validated.
struct Changes {
  std::optional<std::string> name, description, status, chat_mode, members, tasks;
  const boost::json::array* messages = nullptr;
};

// Adds a group with just its name; apply_changes writes the rest.
std::int64_t insert_group(db::Connection& c, std::int64_t owner, const std::string& name,
                          const std::string& now);
void apply_changes(db::Connection& c, std::int64_t id, const Changes& ch, const std::string& now);
void delete_group(db::Connection& c, std::int64_t id);

}  // namespace orvanta::groups
