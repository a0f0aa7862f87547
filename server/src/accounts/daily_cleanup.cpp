// Once a day on the server's clock, expired sessions and sign-in codes, and
// sign-in failure counts whose window and lock are over, are deleted, so that neither table grows
// with every sign-in for ever. Whether a day has passed is checked hourly, and every second under a
// test clock
// (--test-clock-file), which can jump.
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <memory>

#include "accounts/accounts.h"
#include "accounts/store.h"
#include "app.h"

namespace orvanta {

namespace {

constexpr std::int64_t kDay = 24 * 3600;

class DailyCleanup : public std::enable_shared_from_this<DailyCleanup> {
 public:
  explicit DailyCleanup(App& app)
      : app_(app),
        timer_(app.io()),
        check_every_(app.options.test_clock_file.empty() ? std::chrono::seconds(3600)
                                                         : std::chrono::seconds(1)) {}

  void check() {
    const auto now = app_.clock.now_s();
    if (now >= last_ + kDay) {
      try {
        sweep(now);
        last_ = now;
      } catch (const std::exception& e) {
        std::cerr << "daily clean-up failed: " << e.what() << std::endl;  // tried again later
      }
    }
    timer_.expires_after(check_every_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->check();
    });
  }

  void stop() { timer_.cancel(); }

 private:
  void sweep(std::int64_t now) {
    app_.db.run([&](db::Connection& c) {
      c.execute("DELETE FROM auth_tokens WHERE expires_at <= ?", now);
      accounts::delete_expired_codes(c, now);
      auth::PhoneGuard::forget_old(c, now);
    });
  }

  App& app_;
  boost::asio::steady_timer timer_;
  std::chrono::seconds check_every_;
  std::int64_t last_ = 0;  // server-clock seconds of the last sweep
};

}  // namespace

void install_daily_cleanup(App& app) {
  auto cleanup = std::make_shared<DailyCleanup>(app);
  app.on_started.push_back([cleanup] { cleanup->check(); });
  app.on_stop.push_back([cleanup] { cleanup->stop(); });
}

}  // namespace orvanta
