// /api/users: account administration (permissions users.read, users.write).
// A "super_admin" account cannot be deleted, the last active one keeps its
// role and stays active, and nobody changes their own role. What a caller
// gives and which accounts the caller changes are capped by what the caller
// holds (permissions/ceiling.h). Deleting an account also removes
// what the modules hold for it (App::on_account_delete): files, managed instances.
// An optional phone (the sign-in screen's rule, one account per phone) lets an
// account made here sign in by text-message code.
// `monthly_budget_yuan` (a number ≥ 0, or null for none) is the account's
// spending limit for each calendar month (UTC) across its groups and instance
// chats (budget/budget.h); every record answered carries it.
//
// A new password, a disable or a new role ends the account's other sessions:
// their tokens stop working at once, and their live connections close. The session that made the
// change stays valid when it is the account's own.
//
// The writes are in store.h, the routes in endpoints.cpp; invitations, through
// which a person registers with a given role, in invitations.h.
#pragma once

namespace orvanta {

class App;

void install_users(App& app);        // /api/users
void install_invitations(App& app);  // /api/users/invite*

}  // namespace orvanta
