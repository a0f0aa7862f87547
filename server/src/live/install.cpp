#include "api/groups.h"
#include "app.h"
#include "live/live.h"

namespace orvanta {

void install_live(App& app) {
  live::Limits limits;
  limits.idle_timeout = std::chrono::seconds(app.options.live_idle_seconds);
  limits.queue_limit = app.options.live_queue_limit;
  app.live.configure(
      limits, [&app](std::string_view token) { return app.sessions.resolve(token); },
      [&app](std::int64_t user, std::int64_t group) {
        return app.db.run([&](db::Connection& c) { return group_visible(c, user, group); });
      });
}

}  // namespace orvanta
