// Invitation links: /api/users/invite (create, super administrator),
// /api/users/invite/list, DELETE /api/users/invite/{code}, and the public
// /api/users/invite/verify?code=... that the registration screen calls.
//
// A code is 24 random hex characters, gives the role "user" or "guest", and
// is valid until expires_at (1 hour to 30 days after creation) and until one
// registration uses it.
//
// The records are in invitation_store.h, the routes in invitation_endpoints.cpp;
// below is what sign-in and registration use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "db/database.h"

namespace orvanta {

struct Invitation {
  std::string code;
  std::string role;
  std::optional<std::int64_t> created_by;
};

// Why a code cannot be used ("邀请码不存在", "邀请码已使用", "邀请码已过期"), or
// nullopt when it is valid.
std::optional<std::string> invitation_problem(db::Connection& c, const Clock& clock,
                                              const std::string& code);
// Marks a valid code as used and returns it; nullopt (nothing changed) when
// the code is missing, used or expired.
std::optional<Invitation> take_invitation(db::Connection& c, const Clock& clock,
                                          const std::string& code);
// Records who registered with a used code.
void set_invitation_user(db::Connection& c, const std::string& code, std::int64_t user_id);

}  // namespace orvanta
