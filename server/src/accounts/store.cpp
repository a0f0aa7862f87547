/*
 * Keeps the text-message codes in SQLite and answers which one still counts. insert_code stores a
 * hash with an expiry time, newest_live_code finds the row to compare against, and count_wrong_try
 * and mark_code_used then update that row by its id. Most of these functions work on the caller's
 * connection, so the caller's transaction decides what is kept together.
 */
#include "accounts/store.h"

#include "auth/crypto.h"

namespace orvanta::accounts {

void install_code_schema(db::Database& db) {
  db.migrate("accounts.1", {"CREATE TABLE sms_codes ("
                            "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            "  phone TEXT NOT NULL,"
                            "  type TEXT NOT NULL,"
                            "  code_hash TEXT NOT NULL,"
                            "  created_at INTEGER NOT NULL,"
                            "  expires_at INTEGER NOT NULL,"
                            "  wrong_tries INTEGER NOT NULL DEFAULT 0,"
                            "  used INTEGER NOT NULL DEFAULT 0)",
                            "CREATE INDEX sms_codes_phone ON sms_codes(phone, created_at)"});
}

// Phone and type are hashed along with the code, so the same digits give another hash for another
// phone or purpose. A check must pass the same three values as the insert.
std::string code_hash(std::string_view phone, std::string_view type, std::string_view code) {
  return auth::sha256_hex(std::string(phone) + '\n' + std::string(type) + '\n' + std::string(code));
}

std::optional<std::int64_t> last_code_sent_at(db::Connection& c, const std::string& phone) {
  auto last = c.prepare("SELECT MAX(created_at) FROM sms_codes WHERE phone = ?");
  last.bind_all(phone);
  // MAX over no rows still returns one row, holding NULL, so the null test is what detects a phone
  // without codes.
  if (!last.step() || last.is_null(0)) return std::nullopt;
  return last.int64(0);
}

void insert_code(db::Connection& c, const std::string& phone, const std::string& type,
                 const std::string& code, std::int64_t now) {
  c.execute(
      "INSERT INTO sms_codes(phone, type, code_hash, created_at, expires_at) VALUES (?, ?, "
      "?, ?, ?)",
      phone, type, code_hash(phone, type, code), now, now + kCodeLifetime);
}

std::optional<LiveCode> newest_live_code(db::Connection& c, const std::string& phone,
                                         const std::string& type, std::int64_t now) {
  // Ordered by id because two codes can share a created_at second. A code sent at 1000 expires at
  // 1300: it is found at 1299 and no longer at 1300.
  auto st = c.prepare(
      "SELECT id, code_hash, wrong_tries FROM sms_codes WHERE phone = ? AND type = ? AND "
      "used = 0 AND expires_at > ? ORDER BY id DESC LIMIT 1");
  st.bind_all(phone, type, now);
  if (!st.step()) return std::nullopt;
  return LiveCode{st.int64(0), st.text(1), st.int64(2)};
}

void count_wrong_try(db::Connection& c, std::int64_t id) {
  c.execute("UPDATE sms_codes SET wrong_tries = wrong_tries + 1 WHERE id = ?", id);
}

void mark_code_used(db::Connection& c, std::int64_t id) {
  c.execute("UPDATE sms_codes SET used = 1 WHERE id = ?", id);
}

// The exact opposite of the expiry test in newest_live_code, so no live code is deleted. Codes
// live 300 seconds, longer than the 60-second resend interval, so that check still finds its row.
void delete_expired_codes(db::Connection& c, std::int64_t now) {
  c.execute("DELETE FROM sms_codes WHERE expires_at <= ?", now);
}

}  // namespace orvanta::accounts
