/*
 * Refuses, by throwing 403, a role or permission change that reaches past what the caller holds.
 * The public checks compare permission codes through lacking(), and a "super_admin" caller passes
 * early, except where the target account is itself a "super_admin". The checks only read the
 * tables, so they must run before the change they guard.
 */
#include "permissions/ceiling.h"

#include <algorithm>

#include "permissions/store.h"

namespace orvanta::perm {

namespace {

bool is_super(const http::AuthUser& by) { return by.role == kSuperAdmin; }

// Joins the codes the caller does not hold, in the order given; an empty result means nothing is
// missing.
std::string lacking(const http::AuthUser& by, const std::vector<std::string>& codes) {
  std::string out;
  for (const auto& code : codes) {
    if (by.can(code)) continue;
    if (!out.empty()) out += "、";
    out += code;
  }
  return out;
}

}  // namespace

void check_may_give_role(db::Connection& c, const http::AuthUser& by, const std::string& role) {
  if (is_super(by)) return;
  if (role == kSuperAdmin) throw http::forbidden("只有超级管理员才能授予超级管理员角色");
  // Counts the codes of an inactive role too: left out, they would make an empty list and the role
  // would pass for any caller.
  auto missing = lacking(by, codes_of_role(c, role, /*if_active=*/false));
  if (!missing.empty()) throw http::forbidden("不能授予超出自身权限的角色，缺少权限：" + missing);
}

namespace {

// Whether some active "super_admin" other than `id` remains.
bool another_active_super(db::Connection& c, std::int64_t id) {
  auto st = c.prepare("SELECT 1 FROM users WHERE role = ? AND is_active = 1 AND id <> ? LIMIT 1");
  st.bind_all(std::string(kSuperAdmin), id);
  return st.step();
}

void check_super_account(db::Connection& c, const http::AuthUser& by, const auth::UserRow& target,
                         AccountChange change) {
  if (change == AccountChange::remove) throw http::forbidden("不能删除超级管理员账号");
  // An inactive target cannot be the last active one, so the query is not run for it.
  const bool takes_last = target.is_active && !another_active_super(c, target.id);
  if (change == AccountChange::disable) {
    if (!is_super(by)) throw http::forbidden("不能禁用超级管理员");
    if (takes_last) throw http::forbidden("不能禁用最后一个启用的超级管理员");
  } else if (change == AccountChange::role) {
    if (!is_super(by)) throw http::forbidden("不能修改超级管理员的角色");
    if (takes_last) throw http::forbidden("不能修改最后一个启用的超级管理员的角色");
  } else if (!is_super(by)) {
    throw http::forbidden("只有超级管理员才能修改超级管理员账号");
  }
}

}  // namespace

void check_may_change_account(db::Connection& c, const http::AuthUser& by,
                              const auth::UserRow& target, AccountChange change) {
  // Comes before the is_super() shortcut because the rules on deletion and on the last active
  // account bind a "super_admin" caller as well.
  if (target.role == kSuperAdmin) return check_super_account(c, by, target, change);
  if (is_super(by)) return;
  auto missing = lacking(by, codes_of_role(c, target.role, /*if_active=*/false));
  if (missing.empty()) return;
  throw http::forbidden(std::string(change == AccountChange::remove ? "不能删除" : "不能修改") +
                        "权限超出自身的账号，缺少权限：" + missing);
}

void check_may_grant(db::Connection& c, const http::AuthUser& by, std::int64_t role_id,
                     const std::vector<std::int64_t>& permission_ids) {
  if (is_super(by)) return;
  // With role_id 0 no row matches, so every id sent is checked. For a role holding {1, 2} and a
  // sent set {2, 3}, only 3 is looked up.
  std::vector<std::int64_t> held;
  {
    auto st = c.prepare("SELECT permission_id FROM role_permissions WHERE role_id = ?");
    st.bind_all(role_id);
    while (st.step()) held.push_back(st.int64(0));
  }
  std::vector<std::string> added;
  for (auto id : permission_ids) {
    if (std::find(held.begin(), held.end(), id) != held.end()) continue;
    auto st = c.prepare("SELECT code FROM permissions WHERE id = ?");
    st.bind_all(id);
    // An id without a row adds no code here; set_role_permissions() answers it with 400.
    if (st.step()) added.push_back(st.text(0));
  }
  auto missing = lacking(by, added);
  if (!missing.empty()) throw http::forbidden("不能授予自己没有的权限：" + missing);
}

}  // namespace orvanta::perm
