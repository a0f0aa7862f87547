// The table of text-message codes, sms_codes: one row per code sent, for a
// phone and a purpose ("login" or "register"). Only a hash of the code is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"

namespace orvanta::accounts {

// How long a code lives, in seconds.
inline constexpr std::int64_t kCodeLifetime = 5 * 60;

void install_code_schema(db::Database& db);

std::string code_hash(std::string_view phone, std::string_view type, std::string_view code);

// When the newest code of the phone (any purpose) was sent, in seconds.
std::optional<std::int64_t> last_code_sent_at(db::Connection& c, const std::string& phone);
// Stores a new code, living kCodeLifetime from `now`.
void insert_code(db::Connection& c, const std::string& phone, const std::string& type,
                 const std::string& code, std::int64_t now);

struct LiveCode {
  std::int64_t id = 0;
  std::string hash;
  std::int64_t wrong_tries = 0;
};
// The newest unused, unexpired code of the phone and purpose.
std::optional<LiveCode> newest_live_code(db::Connection& c, const std::string& phone,
                                         const std::string& type, std::int64_t now);
void count_wrong_try(db::Connection& c, std::int64_t id);
void mark_code_used(db::Connection& c, std::int64_t id);
void delete_expired_codes(db::Connection& c, std::int64_t now);

}  // namespace orvanta::accounts
