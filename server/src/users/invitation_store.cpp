/*
 * Stores invitation codes in one table and decides whether a code can still be used. A new row
 * starts unused; invitation_problem inspects it without changing it, take_invitation marks it
 * used, and set_invitation_user then records the account. Times are kept in seconds and multiplied
 * by 1000 only for iso_utc. A code is valid while expires_at is later than now, so at exactly
 * expires_at it has expired; the list, the check and the update all use this bound and must change
 * together.
 */
#include "users/invitation_store.h"

#include "clock.h"

namespace orvanta {

namespace json = boost::json;

namespace users {

void install_invitation_schema(db::Database& db) {
  // Deleting an account keeps its invitations and sets the reference to NULL, so both user columns
  // must be read as nullable.
  db.migrate("invitations.1", {"CREATE TABLE invitations ("
                               "  code TEXT PRIMARY KEY,"
                               "  role TEXT NOT NULL,"
                               "  created_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                               "  created_at INTEGER NOT NULL,"
                               "  expires_at INTEGER NOT NULL,"
                               "  used INTEGER NOT NULL DEFAULT 0,"
                               "  used_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                               "  used_at INTEGER)"});
}

std::optional<InvitationRow> find_invitation(db::Connection& c, const std::string& code) {
  auto st = c.prepare(
      "SELECT code, role, created_by, created_at, expires_at, used FROM invitations WHERE code = "
      "?");
  st.bind_all(code);
  if (!st.step()) return std::nullopt;
  // Filled by position: the inner braces are the Invitation, and the column order of the SELECT
  // must follow the member order of InvitationRow.
  return InvitationRow{
      {st.text(0), st.text(1), st.opt_int64(2)}, st.int64(3), st.int64(4), st.boolean(5)};
}

void insert_invitation(db::Connection& c, const std::string& code, const std::string& role,
                       std::int64_t created_by, std::int64_t now, std::int64_t expires_at) {
  c.execute(
      "INSERT INTO invitations(code, role, created_by, created_at, expires_at) VALUES (?, ?, "
      "?, ?, ?)",
      code, role, created_by, now, expires_at);
}

json::array invitations_json(db::Connection& c, std::int64_t now) {
  json::array list;
  // LEFT JOIN keeps invitations whose creator is gone. rowid orders those created within the same
  // second.
  auto st = c.prepare(
      "SELECT i.code, i.role, i.used, i.expires_at, i.created_at, u.username, i.used_by "
      "FROM invitations i LEFT JOIN users u ON u.id = i.created_by ORDER BY i.created_at "
      "DESC, i.rowid DESC");
  while (st.step()) {
    json::object o;
    o["code"] = st.text(0);
    o["role"] = st.text(1);
    o["used"] = st.boolean(2);
    o["expired"] = st.int64(3) <= now;
    o["expires_at"] = iso_utc(st.int64(3) * 1000);
    o["created_at"] = iso_utc(st.int64(4) * 1000);
    // created_by is answered as a username, used_by as a numeric account id.
    o["created_by"] = st.is_null(5) ? json::value(nullptr) : json::value(st.text(5));
    o["used_by"] = st.is_null(6) ? json::value(nullptr) : json::value(st.int64(6));
    list.push_back(std::move(o));
  }
  return list;
}

bool delete_invitation(db::Connection& c, const std::string& code) {
  c.execute("DELETE FROM invitations WHERE code = ?", code);
  return c.changes() != 0;
}

}  // namespace users

std::optional<std::string> invitation_problem(db::Connection& c, const Clock& clock,
                                              const std::string& code) {
  auto row = users::find_invitation(c, code);
  if (!row) return "邀请码不存在";
  // Tested before expiry, so a code that is both used and expired is reported as used.
  if (row->used) return "邀请码已使用";
  if (row->expires_at <= clock.now_s()) return "邀请码已过期";
  return std::nullopt;
}

std::optional<Invitation> take_invitation(db::Connection& c, const Clock& clock,
                                          const std::string& code) {
  std::int64_t now = clock.now_s();
  // Test and mark are a single statement, so a code can't be taken twice: a second attempt finds
  // used = 1, changes no row and gets nullopt.
  c.execute(
      "UPDATE invitations SET used = 1, used_at = ? WHERE code = ? AND used = 0 AND expires_at > ?",
      now, code, now);
  if (c.changes() != 1) return std::nullopt;
  return users::find_invitation(c, code)->inv;
}

void set_invitation_user(db::Connection& c, const std::string& code, std::int64_t user_id) {
  c.execute("UPDATE invitations SET used_by = ? WHERE code = ?", user_id, code);
}

}  // namespace orvanta
