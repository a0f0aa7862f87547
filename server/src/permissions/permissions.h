// Roles and permissions: /api/permissions/...
//
//   GET    permissions             every permission record        roles.read
//   GET    permissions/by-module   {module: [permission records]} roles.read
//   GET    roles                   role records                   roles.read
//   POST   roles                   role body → the new record     roles.write
//   PUT    roles/{id}              role body → the record         roles.write
//   DELETE roles/{id}                                             roles.write
//   GET    my-permissions          the caller's permission records (signed in)
//   POST   users/{user_id}/role    {"role_id"} → the UserRecord   users.write
//
// Role body: name (letters, digits, underscores; unique), display_name,
// description, permission_ids. A system role keeps its name, display name and
// description and cannot be deleted; "super_admin" keeps every permission. A
// role that users still hold cannot be deleted; renaming a custom role renames
// it for its users too. Installing also makes the router load each caller's
// permissions from these tables at every call.
//
// The routes are in endpoints.cpp; the tables in store.h, the catalogue in
// catalogue.h, what a caller may give in ceiling.h.
#pragma once

namespace orvanta {

class App;

void install_roles(App& app);

}  // namespace orvanta
