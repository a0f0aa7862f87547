/*
 * Fills in the new account's name, nickname, role and inviter, inserts it, and ties a used
 * invitation to it.
 */
#include "accounts/phone_user.h"

#include "auth/crypto.h"

namespace orvanta::accounts {

namespace {

std::string username_for_phone(db::Connection& c, const std::string& phone) {
  if (!auth::name_taken(c, phone)) return phone;
  return phone + "_" + auth::random_hex(3);
}

}  // namespace

auth::UserRow create_phone_user(db::Connection& c, const Clock& clock, const PhoneUser& u) {
  auth::NewUser n;
  n.username = username_for_phone(c, u.phone);
  n.phone = u.phone;
  // For 13812345678 substr(7) gives "5678"; a phone shorter than 7 characters would throw.
  n.nickname = u.nickname && !u.nickname->empty() ? *u.nickname : "用户" + u.phone.substr(7);
  if (u.invitation) {
    n.role = u.invitation->role;
    n.invited_by = u.invitation->created_by;
  } else {
    n.invited_by = u.invited_by;
  }
  auto user = auth::insert_user(c, n, clock);
  // Has to follow the insert, which yields the user's id.
  if (u.invitation) set_invitation_user(c, u.invitation->code, user.id);
  return user;
}

}  // namespace orvanta::accounts
