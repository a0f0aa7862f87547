// Which accounts a caller may change: only those whose role's permissions the
// caller holds all of, so that nobody signs in as, disables, demotes or
// deletes a wider account. A super administrator changes any account but
// keeps the last active one.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace orvanta::test {
namespace {

// GoogleTest builds a new fixture for each test, so each has its own server and the same role
// names can be created again.
class AccountCeilingTest : public ::testing::Test {
 protected:
  // Every account here signs in by password, more often than one address may
  // by default.
  PlatformServer server_{{"--auth-rate", "10000"}};
  // Declaration order matters: the client and the token below are both made from server_, which
  // must be up first.
  HttpClient client_ = server_.client();
  std::string boss_ = server_.admin_token();
  // Keeps user names unique within one server: acct0, acct1 and so on.
  int made_ = 0;

  // The role route takes permission ids, so the codes are looked up in the server's list first. A
  // code not in that list is skipped without a failure, and the role then simply lacks it.
  std::int64_t role(const std::string& name, const std::vector<std::string>& codes) {
    json::array ids;
    const auto all = client_.get("/api/permissions/permissions", boss_);
    for (const auto& p : all.arr())
      for (const auto& code : codes)
        if (p.at("code") == code.c_str()) ids.push_back(p.at("id"));
    auto r = client_.post(
        "/api/permissions/roles",
        json::object{{"name", name}, {"display_name", name}, {"permission_ids", ids}}, boss_);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.is_json() ? r.obj().at("id").as_int64() : 0;
  }
  // The token dates from the account's creation, which lets a test check later that this session
  // still works.
  struct Account {
    std::int64_t id = 0;
    std::string name, token, path;
  };
  // A new account with the role and the password "first-pw", signed in.
  Account account(const std::string& role) {
    Account a;
    a.name = "acct" + std::to_string(made_++);
    // Made by the super administrator, since the tests need accounts wider than the delegate.
    auto created = client_.post(
        "/api/users", json::object{{"username", a.name}, {"password", "first-pw"}, {"role", role}},
        boss_);
    EXPECT_EQ(created.status, 201u) << created.raw;
    a.id = created.is_json() ? created.obj().at("id").as_int64() : 0;
    a.path = "/api/users/" + std::to_string(a.id);
    a.token = login(a.name, "first-pw");
    return a;
  }
  // Gives an empty string when the sign-in is refused, so tests check a password with empty().
  std::string login(const std::string& name, const std::string& password) {
    auto r =
        client_.post("/api/auth/login", json::object{{"username", name}, {"password", password}});
    return r.status == 200 ? std::string(r.obj().at("access_token").as_string()) : "";
  }
  // Reads with the super administrator's token, so the view does not depend on the caller under
  // test. nullopt means the account is gone.
  std::optional<json::object> record(std::int64_t id) {
    const auto users = client_.get("/api/users", boss_);
    for (const auto& u : users.arr())
      if (u.at("id") == id) return u.as_object();
    return std::nullopt;
  }
};

struct Attempt {
  const char* name;
  std::string method;  // PUT on the account, DELETE, or POST on its role route
  std::string body;
  std::string refusal;  // detail when the account is wider than the caller
};

// A prefix: the missing permission codes follow it, so the test compares with starts_with and
// looks for the code separately.
const std::string kWider = "不能修改权限超出自身的账号，缺少权限：";

// Each attempt changes one thing, so a failure points at one rule. The role is changed by both
// routes, by name on the account and by id on the role route; the name "delegate" means that role
// must exist before these are sent.
std::vector<Attempt> attempts(std::int64_t new_role_id) {
  return {
      {"password", "PUT", R"({"password":"taken-over"})", kWider},
      {"phone", "PUT", R"({"phone":"13900020001"})", kWider},
      {"nickname", "PUT", R"({"nickname":"改名"})", kWider},
      {"active flag", "PUT", R"({"is_active":false})", kWider},
      {"role", "PUT", R"({"role":"delegate"})", kWider},
      {"role call", "POST", R"({"role_id":)" + std::to_string(new_role_id) + "}", kWider},
      {"delete", "DELETE", "", "不能删除权限超出自身的账号，缺少权限："},
  };
}

// Sends every attempt to three kinds of account, 3 x 7 = 21 requests. The delegate holds
// users.read and users.write: "reader" fits within that, while "user" and "admin" each hold a code
// it lacks, which the refusal has to name.
TEST_F(AccountCeilingTest, ADelegateChangesOnlyAccountsWithinItsOwnPermissions) {
  const auto delegate_role = role("delegate", {"users.read", "users.write"});
  role("reader", {"users.read"});
  const Account delegate = account("delegate");

  struct Target {
    const char* name;
    std::string role;
    bool allowed;
    std::string lacks;  // a code the refusal names
  };
  const std::vector<Target> targets = {
      {"an account within the delegate's permissions", "reader", true, ""},
      {"a plain user", "user", false, "groups.write"},
      {"an admin", "admin", false, "model_configs.platform"},
  };
  for (const auto& t : targets) {
    for (const auto& a : attempts(delegate_role)) {
      SCOPED_TRACE(std::string(t.name) + ": " + a.name);
      // A new account for each attempt, as an allowed deletion or role change would spoil the next
      // one.
      const Account target = account(t.role);
      // Taken before the request, as the state a refused change is compared with.
      const auto before = record(target.id);
      const std::string url = a.method == "POST"
                                  ? "/api/permissions/users/" + std::to_string(target.id) + "/role"
                                  : target.path;
      // An attempt without a body, the deletion, is sent with none rather than with an empty
      // string.
      auto r = client_.request(a.method, url, a.body.empty() ? std::nullopt : std::optional(a.body),
                               delegate.token);
      // Checks the status alone and moves on: the checks below expect the account unchanged. The
      // effects are tested once, after the loop.
      if (t.allowed) {
        EXPECT_EQ(r.status, 200u) << r.raw;
        continue;
      }
      EXPECT_EQ(r.status, 403u) << r.raw;
      EXPECT_TRUE(r.detail().starts_with(a.refusal)) << r.detail();
      EXPECT_NE(r.detail().find(t.lacks), std::string::npos) << r.detail();
      EXPECT_EQ(record(target.id), before) << "a refused change changes nothing";
      // The earlier session and the first password must both still work, which shows that the
      // refused password change did not go through.
      EXPECT_EQ(client_.get("/api/auth/me", target.token).status, 200u);
      EXPECT_FALSE(login(target.name, "first-pw").empty());
    }
  }
  // The allowed changes took effect.
  const Account peer = account("reader");
  // ASSERT, not EXPECT, because each step needs the one before. The deletion comes last, as it
  // ends the account.
  ASSERT_EQ(client_.put(peer.path, json::object{{"password", "second-pw"}}, delegate.token).status,
            200u);
  EXPECT_FALSE(login(peer.name, "second-pw").empty());
  ASSERT_EQ(client_.put(peer.path, json::object{{"role", "delegate"}}, delegate.token).status,
            200u);
  EXPECT_EQ(record(peer.id)->at("role"), "delegate");
  // The peer now has the delegate's own role, so this also shows that equal permissions count as
  // within the caller's.
  ASSERT_EQ(client_.del(peer.path, delegate.token).status, 200u);
  EXPECT_FALSE(record(peer.id));
}

// Covers the rules that go by the super administrator role itself: what it may not do to itself,
// what a delegate is told, and what it may do to another super administrator.
TEST_F(AccountCeilingTest, SuperAdministratorsAreChangedOnlyByOneAndTheLastActiveOneStays) {
  const auto delegate_role = role("delegate", {"users.read", "users.write"});
  const Account delegate = account("delegate");
  const std::int64_t boss_id = client_.get("/api/auth/me", boss_).obj().at("id").as_int64();
  const std::string boss_path = "/api/users/" + std::to_string(boss_id);

  struct Call {
    const char* name;
    std::string token;
    std::string method;
    std::string target;
    std::string body;
    std::string detail;  // "" for allowed
  };
  // Here the whole detail must match, not just its beginning. The trace names the super
  // administrator's calls, because both callers use the same attempt names.
  const auto check = [&](const std::vector<Call>& calls) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + (c.token == boss_ ? " by the super administrator" : ""));
      auto r = client_.request(c.method, c.target,
                               c.body.empty() ? std::nullopt : std::optional(c.body), c.token);
      if (c.detail.empty()) {
        EXPECT_EQ(r.status, 200u) << r.raw;
      } else {
        EXPECT_EQ(r.status, 403u) << r.raw;
        EXPECT_EQ(r.detail(), c.detail);
      }
    }
  };
  // The seeded super administrator is the only active one here.
  check({
      {"own active flag, the last one", boss_, "PUT", boss_path, R"({"is_active":false})",
       "不能禁用最后一个启用的超级管理员"},
      {"own role", boss_, "PUT", boss_path, R"({"role":"user"})", "不能修改自己的角色"},
      {"own deletion", boss_, "DELETE", boss_path, "", "不能删除超级管理员账号"},
  });
  // Keyed by the names in attempts, whose own refusal texts are not used in this test. at() throws
  // on an unknown name, so a new attempt needs a line here.
  const std::map<std::string, std::string> by_delegate = {
      {"password", "只有超级管理员才能修改超级管理员账号"},
      {"phone", "只有超级管理员才能修改超级管理员账号"},
      {"nickname", "只有超级管理员才能修改超级管理员账号"},
      {"active flag", "不能禁用超级管理员"},
      {"role", "不能修改超级管理员的角色"},
      {"role call", "不能修改超级管理员的角色"},
      {"delete", "不能删除超级管理员账号"},
  };
  // A second super administrator: the delegate changes nothing of it; the
  // seeded one changes all but its deletion while it stays active itself.
  std::vector<Call> calls;
  // Seven accounts with two calls each, 14 in all, so no attempt meets an account changed by
  // another.
  for (const auto& a : attempts(delegate_role)) {
    const Account second = account("super_admin");
    const std::string url = a.method == "POST"
                                ? "/api/permissions/users/" + std::to_string(second.id) + "/role"
                                : second.path;
    // The delegate goes first: once the seeded administrator has demoted or disabled the account,
    // the delegate's call would no longer be tried on an active super administrator.
    calls.push_back({a.name, delegate.token, a.method, url, a.body, by_delegate.at(a.name)});
    calls.push_back({a.name, boss_, a.method, url, a.body,
                     a.method == "DELETE" ? "不能删除超级管理员账号" : ""});
  }
  // Nothing has been sent to these accounts until here. Disabling or demoting one succeeds because
  // the seeded super administrator stays active throughout.
  check(calls);
  // The refused calls on its own account and all the later ones left the seeded administrator's
  // role as it was.
  EXPECT_EQ(client_.get("/api/auth/me", boss_).obj().at("role"), "super_admin");

  // A super administrator changes a wider account the delegate may not.
  const Account admin = account("admin");
  // An admin account refused the delegate both of these in the test above.
  EXPECT_EQ(client_.put(admin.path, json::object{{"password", "second-pw"}}, boss_).status, 200u);
  EXPECT_EQ(client_.del(admin.path, boss_).status, 200u);
}

}  // namespace
}  // namespace orvanta::test
