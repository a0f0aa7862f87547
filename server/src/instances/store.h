// The `instances` table and the instances' message log: records as the
// endpoints answer them, the writable fields and the stored statuses.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "probe/address.h"
#include "storage/message_log.h"

namespace orvanta {
class App;
}

namespace orvanta::instances {

const history::MessageLog& message_log();

// Creates the table and its message log.
void migrate(db::Database& db);

// The SELECT of a record's columns, to be followed by a WHERE or ORDER BY.
extern const char* const kColumns;

struct Instance {
  std::int64_t id = 0;
  std::string name, host, token, instance_url, connection_mode;
  std::int64_t port = 0;
  boost::json::object record;

  std::optional<probe::InstanceAddress> address() const {
    return probe::instance_address(connection_mode, host, port, instance_url, token);
  }
};

// A row of kColumns.
Instance read_instance(const db::Statement& st);

std::optional<Instance> lookup(db::Connection& c, std::int64_t owner, std::int64_t id);
// As lookup; 404 for an id the owner does not have.
Instance own_instance(db::Connection& c, std::int64_t owner, std::int64_t id);
std::vector<Instance> own_instances(db::Connection& c, std::int64_t owner);
std::vector<Instance> own_instances(App& app, std::int64_t owner);
// Every user's instances, for the background probes.
std::vector<Instance> all_instances(db::Connection& c);

// A new instance of `owner` named `name`; 400 once the owner holds
// kMaxInstancesPerUser instances.
std::int64_t insert_instance(db::Connection& c, std::int64_t owner, const std::string& name,
                             const std::string& now);
void delete_instance(db::Connection& c, std::int64_t id);

// The record with its latest messages.
boost::json::object with_messages(db::Connection& c, Instance i);

// 400 unless a message written to the log has text `role` and `content`.
void check_instance_message(const boost::json::object& msg, std::size_t index);

// Column values of the writable fields present in a body, validated.
struct Changes {
  std::optional<std::string> name, host, token, instance_url, connection_mode, group, resource;
  std::optional<std::int64_t> port;
  std::optional<std::string> tasks, model_config_ids, bound_model_config_id;
  bool bound_given = false;
  const boost::json::array* messages = nullptr;
};

void apply_changes(db::Connection& c, std::int64_t id, const Changes& ch, const std::string& now);

// A stored status that a write changed, for the owner's live connections.
struct StatusChange {
  std::int64_t owner = 0;
  std::int64_t id = 0;
  std::string status;
};
// Instance id and the status a probe found for it.
using ProbeOutcome = std::vector<std::pair<std::int64_t, std::string>>;

// Stores the status; returns the change when it differs from the stored one
// (nothing for an instance deleted meanwhile).
std::optional<StatusChange> store_status(db::Connection& c, std::int64_t id,
                                         const std::string& status, const std::string& now);

// Stores a probe's outcome and, once it is committed, pushes each change to
// the owner's live connections.
void record_probed(App& app, const ProbeOutcome& outcome);

}  // namespace orvanta::instances
