// Connections that have shown no signed-in caller yet (see server.h): at most
// `total` at once, and at most `per_group` of one address group
// (address_group.h), so that idle or slow connections nobody signed in for
// cannot take every place of the listener.
//
// A connection takes a place when it is accepted. When the pool or the new
// connection's group is full, another connection's place is taken away (of
// that group when the group is full): the one that has waited longest without
// sending anything, else the one that has waited longest while sending a
// request. A connection whose request is being answered keeps its place. The
// connection that lost its place is told (its `evict` runs) and closes, so a
// newcomer, such as a signed-in caller's fresh connection, gets in. A
// connection gives its place up when a request of it shows a signed-in
// caller, when it leaves the server (WebSocket) and when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvanta::http {

class AnonymousPool {
 public:
  enum class State {
    silent,   // nothing received yet (or waiting for the next request)
    talking,  // bytes of a request arrived
    busy,     // a request is being answered: not taken away
  };

  AnonymousPool(std::size_t total, std::size_t per_group);

  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place() { leave(); }
    // Whether a place was given (it may have been taken away since).
    explicit operator bool() const { return id_ != 0; }
    void set(State state);
    void leave();

   private:
    friend class AnonymousPool;
    struct Shared;
    Place(std::shared_ptr<Shared> pool, std::uint64_t id) : pool_(std::move(pool)), id_(id) {}
    std::shared_ptr<Shared> pool_;
    std::uint64_t id_ = 0;
  };

  // A place for a connection of `group`, or none when the pool (or group) is
  // full and no place can be taken away. `evict` runs on this caller's thread,
  // outside the pool's lock, when a later connection took the place.
  Place admit(const std::string& group, State state, std::function<void()> evict);
  // Places held now.
  std::size_t size() const;

 private:
  std::shared_ptr<Place::Shared> shared_;
};

}  // namespace orvanta::http
