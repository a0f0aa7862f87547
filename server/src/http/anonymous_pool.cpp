/*
 * Keeps a limited set of places and hands each out as a move-only Place that gives it back when
 * destroyed. One mutex guards the entries and the count per group, which change together. State
 * sits behind a shared_ptr, so a Place may outlive the pool object.
 */
#include "http/anonymous_pool.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace orvanta::http {

struct AnonymousPool::Place::Shared {
  struct Entry {
    std::string group;
    State state;
    std::function<void()> evict;
  };
  std::mutex mutex;
  std::size_t total = 0, per_group = 0;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Entry> entries;  // oldest first: ids only grow
  std::unordered_map<std::string, std::size_t> groups;

  // The caller holds the mutex. Groups that reach zero are erased, so the map does not grow with
  // every address seen.
  void remove(std::map<std::uint64_t, Entry>::iterator it) {
    auto g = groups.find(it->second.group);
    if (g != groups.end() && --g->second == 0) groups.erase(g);
    entries.erase(it);
  }

  std::size_t in_group(const std::string& group) const {
    auto g = groups.find(group);
    return g == groups.end() ? 0 : g->second;
  }

  // The place to take away: silent ones before talking ones, oldest first;
  // only of `group` when it is given.
  std::map<std::uint64_t, Entry>::iterator victim(const std::string* group) {
    // With place 1 talking and places 2 and 3 silent, this picks 2. Busy is not in the list, so
    // such places are passed over.
    for (const State wanted : {State::silent, State::talking}) {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second.state == wanted && (!group || it->second.group == *group)) return it;
      }
    }
    return entries.end();
  }
};

// The source ends with a null pool, so its destructor's leave() does nothing.
AnonymousPool::Place::Place(Place&& other) noexcept
    : pool_(std::move(other.pool_)), id_(other.id_) {
  other.id_ = 0;
}

AnonymousPool::Place& AnonymousPool::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    pool_ = std::move(other.pool_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void AnonymousPool::Place::set(State state) {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex);
  // The entry may have been evicted. Ids are not reused, so a late call cannot touch a newer
  // connection's place.
  if (auto it = pool_->entries.find(id_); it != pool_->entries.end()) it->second.state = state;
}

void AnonymousPool::Place::leave() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    if (auto it = pool_->entries.find(id_); it != pool_->entries.end()) pool_->remove(it);
  }
  // Comes after the lock is released: dropping the last reference inside the block would destroy a
  // mutex still held.
  pool_.reset();
}

AnonymousPool::AnonymousPool(std::size_t total, std::size_t per_group)
    : shared_(std::make_shared<Place::Shared>()) {
  // With a limit of 0 even an empty pool would count as full, and nobody would get in.
  shared_->total = std::max<std::size_t>(1, total);
  shared_->per_group = std::max<std::size_t>(1, per_group);
}

AnonymousPool::Place AnonymousPool::admit(const std::string& group, State state,
                                          std::function<void()> evict) {
  std::function<void()> evicted;
  std::uint64_t id = 0;
  {
    auto& s = *shared_;
    std::lock_guard lock(s.mutex);
    const bool group_full = s.in_group(group) >= s.per_group;
    if (group_full || s.entries.size() >= s.total) {
      // A full group loses one of its own places, which also frees one in the total, so a crowded
      // block does not push out other callers.
      const auto it = s.victim(group_full ? &group : nullptr);
      // Each candidate is busy: the newcomer gets an empty Place and nothing changes.
      if (it == s.entries.end()) return {};
      evicted = std::move(it->second.evict);
      s.remove(it);
    }
    // Incremented before use, so ids start at 1 and 0 can mean no place.
    id = ++s.next_id;
    s.entries.emplace(id, Place::Shared::Entry{group, state, std::move(evict)});
    ++s.groups[group];
  }
  // Called after the lock is released, because a callback that uses its Place would lock the same
  // mutex again.
  if (evicted) evicted();
  return Place(shared_, id);
}

std::size_t AnonymousPool::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->entries.size();
}

}  // namespace orvanta::http
