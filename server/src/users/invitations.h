// Invitations: codes through which a person registers with a given role.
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
