// The `platform_instances` table: the managed instances' records as the
// endpoints answer them, their statuses, the port pool and the quota.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta {
class App;
struct Options;
class ListenerBook;
}  // namespace orvanta

namespace orvanta::platform_instances {

// Creates the table.
void migrate(db::Database& db);

// The SELECT of a record's columns (with the owner's name), to be followed by
// a WHERE or ORDER BY.
extern const char* const kColumns;

struct Managed {
  std::int64_t id = 0;
  std::int64_t owner = 0;
  std::uint16_t port = 0;
  std::string token;
  std::string status;
  std::string name;
  boost::json::object record;
};

// What a new managed instance is made of, read from the create body.
struct NewManaged {
  std::string name, provider, base_url, default_model;
  std::optional<std::int64_t> model_config_id;
  boost::json::array models;
};

// The fields an update may change; the absent ones stay.
struct ManagedChanges {
  std::optional<std::string> name, default_model;
  std::optional<std::vector<std::string>> models;
};

// A row of kColumns; the listener's failures and unsaved usage come on top.
Managed read_managed(const db::Statement& st, const ListenerBook& usage);

// The managed instance of {id} if the caller may see it (owner or
// administrator); 404 otherwise.
Managed visible(App& app, const ListenerBook& usage, const http::Request& req);

// False when the instance no longer exists.
bool set_status(App& app, std::int64_t id, const std::string& status, const std::string& error);

// The instances the caller may see: their own, or all with `all`.
std::vector<Managed> list_managed(db::Connection& c, const ListenerBook& usage, bool all,
                                  std::int64_t owner);
// Ports in [first, last] some instance holds, ascending.
boost::json::array used_ports(db::Connection& c, std::int64_t first, std::int64_t last);
// Records a new instance as "creating"; returns its id.
std::int64_t insert_managed(db::Connection& c, std::int64_t owner, const NewManaged& m,
                            std::uint16_t port, const std::string& token, const std::string& now);
void apply_changes(db::Connection& c, std::int64_t id, const ManagedChanges& ch,
                   const std::string& now);
void delete_managed(db::Connection& c, std::int64_t id);

// The first port of the pool no instance holds.
std::optional<std::uint16_t> free_port(db::Connection& c, const Options& o);

// One user may hold at most `quota` managed instances, so that nobody takes
// the whole port pool; 409 beyond it.
void check_quota(db::Connection& c, std::int64_t owner, int quota);

}  // namespace orvanta::platform_instances
