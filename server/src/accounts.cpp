// /api/auth/*: phone codes, sign-in, registration, password sign-in, me.
#include "app.h"
#include "modules.h"

namespace orvanta {

namespace json = boost::json;
using http::Access;
using http::Request;
using http::Response;

void install_accounts(App& app) {
  app.router.get("/api/auth/me", Access::User, [&app](Request& req) {
    // The user is looked up anew on each request, so a signed-in id that no longer has a user gets
    // the unauthorized error, not an empty answer.
    auto user = app.db.run([&](db::Connection& c) { return auth::find_user(c, req.auth().id); });
    if (!user) throw http::unauthorized("登录已过期，请重新登录");
    return Response::json(auth::user_json(*user));
  });
}

}  // namespace orvanta
