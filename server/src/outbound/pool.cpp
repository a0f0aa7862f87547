/*
 * Keeps idle connections for later calls, found by their peer string. give() appends at the back
 * and take() searches from the back, so idle_ stays ordered by age with the oldest in front. One
 * timer waits for that oldest entry, and sweep() closes what has expired and arms it again. mutex_
 * guards the list, the limits and the timer.
 */
#include "outbound/pool.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <cerrno>

namespace orvanta::outbound {

namespace net = boost::asio;

namespace {

// Still open, with nothing waiting to be read: the peer neither closed it nor
// sent anything unasked.
bool quiet_and_open(Connection& c) {
  char byte = 0;
  // Peeks without blocking or consuming: 0 means the peer closed, 1 means unread data, and only
  // "would block" counts as quiet.
  const auto n = ::recv(c.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

ConnectionPool::ConnectionPool(net::execution_context& context)
    : net::execution_context::service(context) {}

ConnectionPool& ConnectionPool::of(const net::any_io_executor& executor) {
  return net::use_service<ConnectionPool>(net::query(executor, net::execution::context));
}

std::unique_ptr<Connection> ConnectionPool::take(const std::string& peer) {
  for (;;) {
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex_);
      // The most recently used first: the least likely to have been closed.
      auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const Entry& e) { return e.peer == peer; });
      if (it == idle_.rend()) return nullptr;
      found = std::move(it->connection);
      // A reverse iterator's base() points one element further on, so stepping once more first
      // makes it name the found entry itself.
      idle_.erase(std::next(it).base());
    }
    if (quiet_and_open(*found)) return found;
  }
}

void ConnectionPool::give(const std::string& peer, std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  const auto same = static_cast<std::size_t>(
      std::count_if(idle_.begin(), idle_.end(), [&](const Entry& e) { return e.peer == peer; }));
  // Returning without storing drops the last owner, so a connection over either limit is closed
  // instead of kept.
  if (shut_ || same >= limits_.per_peer || idle_.size() >= limits_.total) return;
  if (!timer_) timer_.emplace(connection->socket().get_executor());
  idle_.push_back({peer, std::move(connection), std::chrono::steady_clock::now()});
  arm_locked();
}

void ConnectionPool::set_limits(const PoolLimits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
  // The next close may now be due sooner.
  if (armed_) timer_->cancel();
  armed_ = false;
  arm_locked();
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void ConnectionPool::arm_locked() {
  if (armed_ || idle_.empty() || !timer_) return;
  armed_ = true;
  // If the front entry is taken before this time, the sweep finds nothing expired and arms for the
  // new front.
  timer_->expires_at(idle_.front().since + limits_.idle);
  timer_->async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    sweep();
  });
}

void ConnectionPool::sweep() {
  std::vector<Entry> expired;
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
    if (shut_) return;
    const auto cutoff = std::chrono::steady_clock::now() - limits_.idle;
    // An entry exactly idle long counts as expired, matching the timer's due time, so an on-time
    // sweep does remove it.
    const auto first_fresh =
        std::find_if(idle_.begin(), idle_.end(), [&](const Entry& e) { return e.since > cutoff; });
    std::move(idle_.begin(), first_fresh, std::back_inserter(expired));
    idle_.erase(idle_.begin(), first_fresh);
    arm_locked();
  }
  // `expired` closes its connections here, outside the lock.
}

void ConnectionPool::shutdown() {
  // Declared before the lock, so it is destroyed after the unlock and the connections close
  // outside the mutex.
  std::vector<Entry> closing;
  std::lock_guard lock(mutex_);
  shut_ = true;
  closing.swap(idle_);
  if (timer_) timer_->cancel();
  timer_.reset();
}

}  // namespace orvanta::outbound
