// The invitations table beyond what sign-in uses (invitations.h).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"
#include "users/invitations.h"

namespace orvanta::users {

void install_invitation_schema(db::Database& db);

struct InvitationRow {
  Invitation inv;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool used = false;
};

std::optional<InvitationRow> find_invitation(db::Connection& c, const std::string& code);
void insert_invitation(db::Connection& c, const std::string& code, const std::string& role,
                       std::int64_t created_by, std::int64_t now, std::int64_t expires_at);
// Every invitation's record, newest first; `expired` as of `now`.
boost::json::array invitations_json(db::Connection& c, std::int64_t now);
// False when there was no such code.
bool delete_invitation(db::Connection& c, const std::string& code);

}  // namespace orvanta::users
