/*
 * Wires the live channel to the App: copies its limits from the options and passes two callbacks,
 * one that turns a token into a user, one that decides whether that user may see a group.
 */
#include "api/groups.h"
#include "app.h"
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
        // Read from the role at each call, so can() below tests the role's current codes.
        user->permissions =
            app.db.run([&](db::Connection& c) { return perm::codes_of_role(c, user->role); });
        if (!user->can(perm::kGroupsRead)) return std::nullopt;
        return user;
      },
      [&app](std::int64_t user, std::int64_t group) {
        return app.db.run([&](db::Connection& c) { return group_visible(c, user, group); });
      });
}

}  // namespace orvanta
