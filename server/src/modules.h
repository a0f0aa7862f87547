// Installers of the server modules (see app.h for what a module may use), and
// the names every route module uses.
#pragma once

#include <memory>

#include "app.h"

namespace orvanta {

namespace json = boost::json;
using http::Access;
using http::Request;
using http::Response;

// A route handler calling `handler` with the App: route tables name free
// functions of (App&, Request&).
inline http::Handler with_app(App& app, Response (*handler)(App&, Request&)) {
  return [&app, handler](Request& req) { return handler(app, req); };
}

class PhoneSignIn;

std::shared_ptr<PhoneSignIn> install_accounts(App& app);  // /api/auth/*
void install_users(App& app);                             // /api/users
void install_invitations(App& app);                       // /api/users/invite*

}  // namespace orvanta
