// The one place an account is made for a phone: on first sign-in by code and
// on registration by invitation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/users.h"
#include "clock.h"
#include "db/database.h"
#include "users/invitations.h"

namespace orvanta::accounts {

struct PhoneUser {
  std::string phone;
  // Empty or none: "用户" and the phone's last four digits.
  std::optional<std::string> nickname;
  // A used-up invitation: gives its role and its creator as the inviter, and
  // records the new account as the one who used it.
  std::optional<Invitation> invitation;
  // Without an invitation: the inviting user, if any.
  std::optional<std::int64_t> invited_by;
};

// Inserts the account, named after the phone (with a random suffix when that
// name is taken).
auth::UserRow create_phone_user(db::Connection& c, const Clock& clock, const PhoneUser& u);

}  // namespace orvanta::accounts
