// What a caller may hand on or take over: nobody gives more than they hold.
//
// Only a "super_admin" gives the "super_admin" role or changes a "super_admin"
// account. Anyone else gives an account only a role whose permissions they all
// hold themselves, changes (edits, disables, demotes, deletes) only an account
// whose role's permissions they all hold, and puts into a role only
// permissions they hold. A "super_admin" changes any account, but the last
// active "super_admin" keeps its role and stays active, and no "super_admin"
// account is deleted. Each check throws 403 with a detail naming what the
// caller lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auth/users.h"
#include "db/database.h"
#include "http/request.h"

namespace orvanta::perm {

// Before an account is created with `role` or given it.
void check_may_give_role(db::Connection& c, const http::AuthUser& by, const std::string& role);

// What a change does to an account; the refusal's detail names it.
enum class AccountChange { edit, disable, role, remove };

// Before `change` to the account `target` (as it is before the change).
void check_may_change_account(db::Connection& c, const http::AuthUser& by,
                              const auth::UserRow& target, AccountChange change);

// Before `permission_ids` become the permissions of role `role_id` (0 for a
// new role). Only the ids the role does not hold yet are checked, so a set
// sent back unchanged passes.
void check_may_grant(db::Connection& c, const http::AuthUser& by, std::int64_t role_id,
                     const std::vector<std::int64_t>& permission_ids);

}  // namespace orvanta::perm
