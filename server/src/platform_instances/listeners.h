// What the platform knows of its managed instances' listeners beyond their
// records: usage not saved yet, and outcomes that could not be stored.
//
// Usage: the chat completions and tokens the listeners answered. A listener counts from the moment
// it started serving; the part not saved yet is added to platform_instances.total_messages /
// total_tokens at most every kSaveInterval (server clock), when the instance stops (in the
// transaction of the status change) and when the server stops. A listener
// that goes away without being saved (a kill) loses at most that interval.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.h"
#include "gateway/gateway.h"

namespace orvanta {

class ListenerBook {
 public:
  static constexpr std::int64_t kSaveInterval = 30 * 1000;  // ms

  explicit ListenerBook(gateway::DemoGateway& gateway) : gateway_(gateway) {}

  struct Usage {
    std::int64_t messages = 0;
    std::int64_t tokens = 0;
  };
  // What the port's listener counted and nobody saved yet. Call with the
  // database held (inside run or transaction), like every method here.
  Usage unsaved(std::uint16_t port) const;

  // Adds every running instance's unsaved usage to its totals.
  void save_running(db::Database& db);
  // Marks the running instance stopped and adds its unsaved usage, in one
  // transaction. False when it was not running (another stop came first).
  bool stop(db::Database& db, std::int64_t id, std::uint16_t port, const std::string& now);
  // The port no longer serves (its counts went with the listener).
  void forget(std::uint16_t port);

  // Bringing instance `id` up ended in `error`, which storage did not take:
  // the instance shows it (status "error") until its record changes.
  void note_failure(std::int64_t id, std::string error);
  void clear_failure(std::int64_t id);
  std::optional<std::string> failure(std::int64_t id) const;

 private:
  // Inside a transaction: adds the port's unsaved usage to instance `id`.
  void save_one(db::Connection& c, std::int64_t id, std::uint16_t port,
                std::map<std::uint16_t, Usage>& before);
  template <class F>
  void in_transaction(db::Database& db, F&& f);

  gateway::DemoGateway& gateway_;
  mutable std::mutex mutex_;
  std::map<std::uint16_t, Usage> saved_;  // per port: the counts already saved
  std::map<std::int64_t, std::string> failures_;
};

}  // namespace orvanta
