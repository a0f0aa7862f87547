#include "app.h"
#include "groups/groups.h"
#include "live/live.h"
#include "permissions/catalogue.h"
#include "permissions/store.h"

namespace orvanta {

void install_live(App& app) {
  live::Limits limits;
  limits.idle_timeout = std::chrono::seconds(app.options.live_idle_seconds);
  limits.queue_limit = app.options.live_queue_limit;
  app.live.configure(
      limits,
      // Live group events are a read of the caller's groups.
      [&app](std::string_view token) -> std::optional<http::AuthUser> {
        auto user = app.sessions.resolve(token);
        if (!user) return user;
        user->permissions =
            app.db.run([&](db::Connection& c) { return perm::codes_of_role(c, user->role); });
        return user;
      },
      [&app](std::int64_t user, std::int64_t group) {
        return app.db.run([&](db::Connection& c) { return group_visible(c, user, group); });
      },
      [](const http::AuthUser& user) { return user.can(perm::kGroupsRead); });
  // A deleted account's connections end once the delete is committed.
  app.on_account_delete.push_back([&app](db::Connection&, std::int64_t user) {
    return std::function<void()>([&app, user] { app.live.recheck(user); });
  });
}

}  // namespace orvanta
