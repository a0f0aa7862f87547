// What a caller may hand on: nobody gives more than they hold.
//
// Only a "super_admin" gives the "super_admin" role or changes a "super_admin"
// account. Anyone else gives an account only a role whose permissions they all
// hold themselves, and puts into a role only permissions they hold. Each check
// throws 403 with a detail naming what the caller lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta::perm {

// Before an account is created with `role` or given it.
void check_may_give_role(db::Connection& c, const http::AuthUser& by, const std::string& role);

// Before any change to an account whose role is `target_role`.
void check_may_change_account(const http::AuthUser& by, const std::string& target_role);

// Before `permission_ids` become the permissions of role `role_id` (0 for a
// new role). Only the ids the role does not hold yet are checked, so a set
// sent back unchanged passes.
void check_may_grant(db::Connection& c, const http::AuthUser& by, std::int64_t role_id,
                     const std::vector<std::int64_t>& permission_ids);

}  // namespace orvanta::perm
