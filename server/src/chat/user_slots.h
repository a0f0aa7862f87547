// Places for work a user has in progress, at most `per_user` at a time each.
//
//   UserSlots slots(16);
//   auto held = slots.take(user_id);   // null: the user holds them all
//   ...                                // released when the last copy of `held` goes
//
// A place may be given up from any thread; the counts outlive the UserSlots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace orvanta::chat {

class UserSlots {
 public:
  explicit UserSlots(std::size_t per_user) : state_(std::make_shared<State>()) {
    state_->per_user = per_user;
  }

  std::shared_ptr<const void> take(std::int64_t user) {
    {
      std::lock_guard lock(state_->mutex);
      auto& held = state_->held[user];
      if (held >= state_->per_user) return nullptr;
      ++held;
    }
    // Not null, so that a held place tests true.
    return std::shared_ptr<const void>(state_.get(), [state = state_, user](const void*) {
      std::lock_guard lock(state->mutex);
      if (auto it = state->held.find(user); it != state->held.end() && --it->second == 0) {
        state->held.erase(it);
      }
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::size_t per_user = 0;
    std::map<std::int64_t, std::size_t> held;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvanta::chat
