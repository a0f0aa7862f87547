// The instance hub: a small page at /hub/ where a browser signs in with phone
// and text-message code and sees the signed-in user's own instances and
// managed instances, each with its status and console link.
//
//   GET  /hub            → 308 to /hub/
//   GET  /hub/           the page (Simplified Chinese, follows the system's
//                        light or dark theme)
//   GET  /hub/hub.css, /hub/hub.js
//   POST /hub/api/login  {"phone","code"} (the code comes from
//                        POST /api/auth/send-code) → sets the session cookie
//   POST /hub/api/logout ends the session and clears the cookie
//   GET  /hub/api/instances  {"user", "instances":[…], "managed":[…]}: the
//                        user's display name and, per instance, {"name",
//                        "status","console_url"} (401 when signed out)
//
// Sign-in goes through the same PhoneSignIn as the API (accounts/accounts.h): the
// same codes, rate limit per address and failure count per phone.
//
// Session: a cookie "orvanta_hub" holding a session token of its own kind
// (auth::SessionKind::hub; stored as a hash like every token), with HttpOnly,
// SameSite=Strict and Path=/hub. It is never Secure: the server speaks plain
// http on loopback. The API's routes take bearer tokens only, so the cookie
// opens nothing there, and a bearer token sent as the cookie is refused here.
//
// Requests: the server refuses a foreign Host before any route (421, see
// http/request_guard.h), which keeps pages of rebound names away. POSTs here
// must also carry an Origin equal to "http://" + their Host (403 otherwise):
// together with SameSite=Strict no other site can sign in or out for the
// browser. Every answer forbids framing and sniffing; the page's policy lets it
// load only its own script and style and talk only to this server.
//
// Listing: only the user's own records, whatever the role (an administrator
// sees here no one else's), each kind only when the role may read it. A
// console link is built as the interface builds it: the instance's URL in
// "url" mode, else http://HOST:PORT with "/?token=" and the percent-encoded
// token when there is one; links that are not http(s) are left out. Managed
// instances link to http://127.0.0.1:PORT without their token, which the
// platform keeps to itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform_instances/platform_instances.h"

namespace orvanta {

class App;
class PhoneSignIn;

void install_hub(App& app, std::shared_ptr<PhoneSignIn> sign_in, OwnManaged own_managed);

namespace hub {

// The console link of an instance from its record's fields; nothing when
// there is no http(s) address.
std::optional<std::string> console_url(std::string_view connection_mode,
                                       std::string_view instance_url, std::string_view host,
                                       std::int64_t port, std::string_view token);

// The value of cookie `name` in a Cookie header, or "" when absent.
std::string_view cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace hub

}  // namespace orvanta
