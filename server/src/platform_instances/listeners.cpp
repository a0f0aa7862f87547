/*
 * Keeps the usage totals in the database in step with the counters that live in the gateway's
 * listeners. For each port it remembers a baseline, the counts already added to the row, and what
 * lies above it is unsaved. Saving adds that difference to the row and moves the baseline within
 * one transaction, and a rollback puts the baseline back. The mutex guards the baselines and the
 * failure texts, which live in memory and are gone after a restart.
 */
#include "platform_instances/listeners.h"

#include <vector>

namespace orvanta {

ListenerBook::Usage ListenerBook::unsaved(std::uint16_t port) const {
  const auto live = gateway_.stats(port);
  if (!live) return {};
  std::lock_guard lock(mutex_);
  // With a baseline of 10 messages and 500 tokens, live counts of 14 and 620 leave 4 and 120
  // unsaved. Live counts of 3 and 90 lie below the baseline, so they count in full.
  Usage u{static_cast<std::int64_t>(live->completions), static_cast<std::int64_t>(live->tokens)};
  const auto it = saved_.find(port);
  // A listener that started again counts from zero.
  if (it == saved_.end() || it->second.messages > u.messages || it->second.tokens > u.tokens) {
    return u;
  }
  return {u.messages - it->second.messages, u.tokens - it->second.tokens};
}

void ListenerBook::save_one(db::Connection& c, std::int64_t id, std::uint16_t port,
                            std::map<std::uint16_t, Usage>& before) {
  const auto live = gateway_.stats(port);
  if (!live) return;
  const auto add = unsaved(port);
  if (add.messages == 0 && add.tokens == 0) return;
  c.execute(
      "UPDATE platform_instances SET total_messages = total_messages + ?, "
      "total_tokens = total_tokens + ? WHERE id = ?",
      add.messages, add.tokens, id);
  std::lock_guard lock(mutex_);
  // Keeps the first baseline seen in this transaction, so a second save of the port would still
  // roll back to the starting value. A port without a baseline is noted as zeros, which unsaved
  // treats the same as none.
  if (!before.count(port)) before[port] = saved_.count(port) ? saved_[port] : Usage{};
  saved_[port] = {static_cast<std::int64_t>(live->completions),
                  static_cast<std::int64_t>(live->tokens)};
}

// Runs f in a transaction; when it does not commit, the baselines it moved
// go back, so that nothing is counted twice or lost.
template <class F>
void ListenerBook::in_transaction(db::Database& db, F&& f) {
  std::map<std::uint16_t, Usage> before;
  try {
    db.transaction([&](db::Connection& c) { f(c, before); });
  } catch (...) {
    std::lock_guard lock(mutex_);
    for (const auto& [port, usage] : before) saved_[port] = usage;
    throw;
  }
}

void ListenerBook::save_running(db::Database& db) {
  in_transaction(db, [&](db::Connection& c, std::map<std::uint16_t, Usage>& before) {
    // The rows are read to the end before the first update, so that save_one does not write to the
    // table while the SELECT is still stepping over it.
    std::vector<std::pair<std::int64_t, std::uint16_t>> running;
    auto st = c.prepare("SELECT id, port FROM platform_instances WHERE status = 'running'");
    while (st.step()) running.emplace_back(st.int64(0), static_cast<std::uint16_t>(st.int64(1)));
    for (const auto& [id, port] : running) save_one(c, id, port, before);
  });
}

bool ListenerBook::stop(db::Database& db, std::int64_t id, std::uint16_t port,
                        const std::string& now) {
  bool stopped = false;
  in_transaction(db, [&](db::Connection& c, std::map<std::uint16_t, Usage>& before) {
    c.execute(
        "UPDATE platform_instances SET status = 'stopped', error_message = '', updated_at = ? "
        "WHERE id = ? AND status = 'running'",
        now, id);
    // The WHERE clause asks for status 'running', so a second stop changes no row, adds no usage
    // and returns false.
    stopped = c.changes() > 0;
    if (stopped) save_one(c, id, port, before);
  });
  return stopped;
}

// Without this, a new listener on the port would be measured against its predecessor's baseline:
// with 10 messages saved, its first 12 could show as 2.
void ListenerBook::forget(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  saved_.erase(port);
}

// Keyed by instance, not port; a later failure of the same instance replaces the earlier text.
void ListenerBook::note_failure(std::int64_t id, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[id] = std::move(error);
}

void ListenerBook::clear_failure(std::int64_t id) {
  std::lock_guard lock(mutex_);
  failures_.erase(id);
}

std::optional<std::string> ListenerBook::failure(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = failures_.find(id);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvanta
