// User administration and invitation links: super administrator only.
#include <gtest/gtest.h>

#include "harness.h"

namespace orvanta::test {
namespace {

// gtest makes a new fixture for each test, so every test has its own server, and the account
// counts checked below rest on that. client_ is initialized from server_ and has to be declared
// after it.
class UsersTest : public ::testing::Test {
 protected:
  PlatformServer server_;
  HttpClient client_ = server_.client();
};

// Sends the same calls with two tokens of lower roles and then with none. A known caller without
// the right gets 403, an unknown one 401. The accounts are counted at the end because a status
// alone wouldn't show that a refused call had no effect.
TEST_F(UsersTest, OnlyTheSuperAdministratorReachesAdministration) {
  std::string admin = server_.admin_token();
  // An "admin" made by the super administrator, and an ordinary user.
  ASSERT_EQ(
      client_
          .post("/api/users",
                json::object{{"username", "ops"}, {"password", "ops-password"}, {"role", "admin"}},
                admin)
          .status,
      201u);
  auto admin_login = client_.post("/api/auth/login",
                                  json::object{{"username", "ops"}, {"password", "ops-password"}});
  std::string admin_role_token(admin_login.obj().at("access_token").as_string());
  std::string user = server_.sign_in("13900010001");
  // The PUT and DELETE calls aim at an account that exists, the super administrator's own, so a
  // 403 there can't stem from a missing target.
  std::int64_t super_id = client_.get("/api/auth/me", admin).obj().at("id").as_int64();
  std::string super_path = "/api/users/" + std::to_string(super_id);

  struct Call {
    std::string method;
    std::string target;
    // nullopt for the calls that have no body.
    std::optional<std::string> body;
  };
  const std::vector<Call> calls = {
      {"GET", "/api/users", {}},
      {"POST", "/api/users", R"({"username":"x","password":"123456","role":"super_admin"})"},
      {"PUT", super_path, R"({"password":"taken-over"})"},
      {"DELETE", super_path, {}},
      {"POST", "/api/users/invite?role=user&expires_hours=24", {}},
      {"GET", "/api/users/invite/list", {}},
      {"DELETE", "/api/users/invite/abc", {}},
  };
  for (const auto& token : {user, admin_role_token}) {
    for (const auto& c : calls) {
      SCOPED_TRACE(c.method + " " + c.target);
      auto r = client_.request(c.method, c.target, c.body, token);
      EXPECT_EQ(r.status, 403u) << r.raw;
      EXPECT_FALSE(r.detail().empty());
    }
  }
  for (const auto& c : calls) {
    SCOPED_TRACE("no token: " + c.method + " " + c.target);
    EXPECT_EQ(client_.request(c.method, c.target, c.body).status, 401u);
  }
  // The super administrator, "ops" and the user signed in by phone. A fourth would mean that a
  // refused POST had still made "x"; fewer, that a refused DELETE had worked.
  EXPECT_EQ(client_.get("/api/users", admin).arr().size(), 3u);
}

// Follows one account through its life. The steps build on each other: the duplicate check needs
// "li" to exist, the login checks need the password edit, and the last ones need the account to be
// gone.
TEST_F(UsersTest, CreateUpdateDelete) {
  std::string admin = server_.admin_token();
  auto created = client_.post("/api/users",
                              json::object{{"username", "li"},
                                           {"password", "first-pass"},
                                           {"nickname", "小李"},
                                           {"email", "li@example.com"},
                                           {"role", "guest"}},
                              admin);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto& rec = created.obj();
  EXPECT_EQ(rec.at("role"), "guest");
  // The record sent back must hold the password neither as given nor as a hash.
  EXPECT_FALSE(rec.contains("password"));
  EXPECT_FALSE(rec.contains("password_hash"));
  std::string path = "/api/users/" + std::to_string(rec.at("id").as_int64());

  auto dup =
      client_.post("/api/users", json::object{{"username", "li"}, {"password", "another1"}}, admin);
  EXPECT_EQ(dup.status, 409u);
  EXPECT_EQ(dup.detail(), "用户名已存在");

  struct Bad {
    json::object body;
    std::string detail;
  };
  // Each body breaks one rule, so the text of the answer shows which check refused it: a password
  // of 3 characters, an unknown role, a missing field, and a number where text is required. The
  // values that aren't under test are valid, such as the password "123456" with exactly the 6
  // characters needed.
  for (const auto& b : std::vector<Bad>{
           {{{"username", "w"}, {"password", "123"}}, "密码至少 6 位"},
           {{{"username", "w"}, {"password", "123456"}, {"role", "root"}}, "角色无效"},
           {{{"username", "w"}}, "缺少字段 password"},
           {{{"username", 7}, {"password", "123456"}}, "字段 username 必须是文本"},
       }) {
    SCOPED_TRACE(json::serialize(b.body));
    auto r = client_.post("/api/users", b.body, admin);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.detail(), b.detail);
  }

  // Only the fields sent change; a new password works, the old one no longer.
  auto updated =
      client_.put(path, json::object{{"password", "second-pass"}, {"nickname", "李四"}}, admin);
  ASSERT_EQ(updated.status, 200u) << updated.raw;
  EXPECT_EQ(updated.obj().at("nickname"), "李四");
  // The edit didn't send the email, so it must still be the one given at creation.
  EXPECT_EQ(updated.obj().at("email"), "li@example.com");
  // Returns only the status, so that the same login can be tried before and after the account is
  // deleted.
  auto login = [&](const char* pw) {
    return client_.post("/api/auth/login", json::object{{"username", "li"}, {"password", pw}})
        .status;
  };
  EXPECT_EQ(login("second-pass"), 200u);
  EXPECT_EQ(login("first-pass"), 401u);

  auto deleted = client_.del(path, admin);
  EXPECT_EQ(deleted.status, 200u);
  EXPECT_TRUE(deleted.is_json());
  // A deleted account is not found by a second delete or by an edit; neither repeats the success
  // nor brings the account back.
  EXPECT_EQ(client_.del(path, admin).status, 404u);
  EXPECT_EQ(client_.put(path, json::object{{"nickname", "x"}}, admin).status, 404u);
  server_.set_clock_offset(2);  // past the name's wait after the wrong password above
  // The password was right until the deletion, and the answer is now the same 401 that a wrong
  // password gets.
  EXPECT_EQ(login("second-pass"), 401u);
}

// Covers the caller's own account and that of another super administrator. The second matters
// because one would still remain after its deletion: the refusal depends on the role, not on being
// the last one.
TEST_F(UsersTest, SuperAdministratorCannotBeDeleted) {
  std::string admin = server_.admin_token();
  auto other = client_.post(
      "/api/users",
      json::object{{"username", "boss2"}, {"password", "boss-pass"}, {"role", "super_admin"}},
      admin);
  ASSERT_EQ(other.status, 201u);
  for (std::int64_t id : {client_.get("/api/auth/me", admin).obj().at("id").as_int64(),
                          other.obj().at("id").as_int64()}) {
    auto r = client_.del("/api/users/" + std::to_string(id), admin);
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.detail(), "不能删除超级管理员账号");
  }
  // Both accounts are still there after the two refusals.
  EXPECT_EQ(client_.get("/api/users", admin).arr().size(), 2u);
}

TEST_F(UsersTest, DeletedUserLosesSession) {
  std::string admin = server_.admin_token();
  // The full sign-in answer is used because it carries the account's id as well as the token.
  auto signed_in = server_.sign_in_result("13900010002");
  std::string token(signed_in.at("access_token").as_string());
  std::int64_t id = signed_in.at("user").as_object().at("id").as_int64();
  ASSERT_EQ(client_.del("/api/users/" + std::to_string(id), admin).status, 200u);
  // The token was issued before the deletion and must stop working with it, without a logout.
  EXPECT_EQ(client_.get("/api/auth/me", token).status, 401u);
}

// A new password, a disable or a new role ends every session of the account;
// other changes keep them.
TEST_F(UsersTest, AccountChangesEndTheAccountsSessions) {
  std::string admin = server_.admin_token();
  struct Case {
    const char* name;
    json::object change;
    // What /api/auth/me must answer for the account's earlier tokens after the change: 401 if
    // true, 200 if false.
    bool sessions_end;
  };
  // The two role rows differ in value, not in the field sent. The accounts are created without a
  // role and so are "user": setting "guest" is a change and ends the sessions, while sending
  // "user" again changes nothing and keeps them.
  const std::vector<Case> cases = {
      {"password", {{"password", "another-pw"}}, true},
      {"disable", {{"is_active", false}}, true},
      {"role", {{"role", "guest"}}, true},
      {"same role", {{"role", "user"}}, false},
      {"nickname", {{"nickname", "小李"}}, false},
  };
  // Gives each case an account of its own, member0, member1 and so on. A repeated name would be
  // refused as a duplicate, and sessions ended by one case must not affect the next.
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string username = "member" + std::to_string(n++);
    auto created = client_.post(
        "/api/users", json::object{{"username", username}, {"password", "first-pw"}}, admin);
    ASSERT_EQ(created.status, 201u) << created.raw;
    std::vector<std::string> tokens;
    // Two sessions, so that a change which ends just one of them is noticed.
    for (int i = 0; i < 2; ++i) {
      auto r = client_.post("/api/auth/login",
                            json::object{{"username", username}, {"password", "first-pw"}});
      ASSERT_EQ(r.status, 200u) << r.raw;
      tokens.emplace_back(r.obj().at("access_token").as_string());
    }
    auto changed = client_.put("/api/users/" + std::to_string(created.obj().at("id").as_int64()),
                               k.change, admin);
    ASSERT_EQ(changed.status, 200u) << changed.raw;
    for (const auto& t : tokens)
      EXPECT_EQ(client_.get("/api/auth/me", t).status, k.sessions_end ? 401u : 200u);
  }
  // The changes were made with this session, and it belongs to another account, so none of them
  // may end it.
  EXPECT_EQ(client_.get("/api/auth/me", admin).status, 200u);
}

// Here the account edits itself, so the rule that a new password ends its sessions has one
// exception: the session that sent the change. The first change only makes a login by password
// possible; the second is the one under test, since by then there is another session to end.
TEST_F(UsersTest, OwnPasswordChangeKeepsTheChangingSession) {
  std::string admin = server_.admin_token();
  auto me = client_.get("/api/auth/me", admin).obj();
  const std::string path = "/api/users/" + std::to_string(me.at("id").as_int64());
  // A second session of the same account, by password once it has one.
  ASSERT_EQ(client_.put(path, json::object{{"password", "boss-pw-1"}}, admin).status, 200u);
  auto second = client_.post("/api/auth/login",
                             json::object{{"username", "super_admin"}, {"password", "boss-pw-1"}});
  ASSERT_EQ(second.status, 200u) << second.raw;
  const std::string other_session(second.obj().at("access_token").as_string());

  // Sent with the first session's token, so that one must survive and the one opened by password
  // must not.
  ASSERT_EQ(client_.put(path, json::object{{"password", "boss-pw-2"}}, admin).status, 200u);
  EXPECT_EQ(client_.get("/api/auth/me", admin).status, 200u);
  EXPECT_EQ(client_.get("/api/auth/me", other_session).status, 401u);
}

TEST_F(UsersTest, RoleChangesAreChecked) {
  std::string admin = server_.admin_token();
  auto boss = client_.post(
      "/api/users",
      json::object{{"username", "boss2"}, {"password", "boss-pass"}, {"role", "super_admin"}},
      admin);
  auto plain =
      client_.post("/api/users", json::object{{"username", "p1"}, {"password", "p1-pass"}}, admin);
  // at() throws if the answer has no id, so a creation that failed shows up here.
  auto path = [](const HttpResult& r) {
    return "/api/users/" + std::to_string(r.obj().at("id").as_int64());
  };
  // An unknown role is refused on an edit with the same status and text as on creation.
  auto bad = client_.put(path(plain), json::object{{"role", "emperor"}}, admin);
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.detail(), "角色无效");
  // Another super administrator may be demoted while one stays active.
  auto demoted = client_.put(path(boss), json::object{{"role", "user"}}, admin);
  EXPECT_EQ(demoted.status, 200u) << demoted.raw;
  EXPECT_EQ(demoted.obj().at("role"), "user");
  auto promoted = client_.put(path(plain), json::object{{"role", "admin"}}, admin);
  ASSERT_EQ(promoted.status, 200u);
  EXPECT_EQ(promoted.obj().at("role"), "admin");
}

// Two sessions of one account show that logout works on the token it is sent with, not on the
// account.
TEST_F(UsersTest, LogoutEndsOnlyTheCallingSession) {
  ASSERT_EQ(client_
                .post("/api/users", json::object{{"username", "li"}, {"password", "li-pass"}},
                      server_.admin_token())
                .status,
            201u);
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    auto r =
        client_.post("/api/auth/login", json::object{{"username", "li"}, {"password", "li-pass"}});
    tokens.emplace_back(r.obj().at("access_token").as_string());
  }
  auto out = client_.post("/api/auth/logout", json::object{}, tokens[0]);
  EXPECT_EQ(out.status, 200u) << out.raw;
  EXPECT_EQ(client_.get("/api/auth/me", tokens[0]).status, 401u);
  EXPECT_EQ(client_.get("/api/auth/me", tokens[1]).status, 200u);
  // A token that has been logged out no longer counts as signed in, so a second logout gets 401
  // instead of succeeding again.
  EXPECT_EQ(client_.post("/api/auth/logout", json::object{}, tokens[0]).status, 401u);
}

// Makes four invitations, one for each fate: left unused, run out, used and deleted. After that,
// the administrator's list and the verify call must agree on each. The invitations have to be made
// before the clock is moved, since their expiry runs from then.
TEST_F(UsersTest, InvitationListAndVerify) {
  std::string admin = server_.admin_token();
  // The options travel in the query string and the body stays empty; an empty query asks for the
  // defaults.
  auto create = [&](const std::string& query) {
    return client_.request("POST", "/api/users/invite" + query, std::nullopt, admin);
  };
  auto defaults = create("");
  ASSERT_EQ(defaults.status, 200u);
  EXPECT_EQ(defaults.obj().at("role"), "user");
  std::string fresh(defaults.obj().at("invite_code").as_string());
  std::string short_lived(
      create("?role=guest&expires_hours=1").obj().at("invite_code").as_string());
  std::string to_use(create("?role=user&expires_hours=24").obj().at("invite_code").as_string());
  std::string to_delete(create("?role=user&expires_hours=24").obj().at("invite_code").as_string());

  // An invitation can't grant "admin" or "super_admin", though an account can be created with
  // either role. The hours must be a number within limits: 0 and 100000 are both outside them. The
  // count of three further down also shows that none of these refusals left an invitation behind.
  for (const char* bad : {"?role=admin", "?role=super_admin", "?expires_hours=0",
                          "?expires_hours=100000", "?expires_hours=abc"}) {
    SCOPED_TRACE(bad);
    auto r = create(bad);
    EXPECT_EQ(r.status, 400u);
    EXPECT_FALSE(r.detail().empty());
  }

  // Two hours on, the one-hour invitation has run out (7200 s against 3600 s), while those of 24
  // hours and the one with the default lifetime are still good.
  server_.set_clock_offset(2 * 3600);
  const std::string phone = "13900010003";
  // The text-message code is requested after the clock has moved; otherwise it would be two hours
  // old when the registration uses it.
  client_.post("/api/auth/send-code", json::object{{"phone", phone}, {"type", "register"}});
  ASSERT_EQ(
      client_
          .post("/api/auth/register-by-phone",
                json::object{
                    {"phone", phone}, {"code", server_.latest_code(phone)}, {"invited_by", to_use}})
          .status,
      200u);
  // Deleting removes the invitation instead of marking it: a second delete finds nothing, the list
  // leaves it out, and verify says that it doesn't exist.
  auto removed = client_.del("/api/users/invite/" + to_delete, admin);
  EXPECT_EQ(removed.status, 200u);
  EXPECT_TRUE(removed.is_json());
  EXPECT_EQ(client_.del("/api/users/invite/" + to_delete, admin).status, 404u);

  auto list = client_.get("/api/users/invite/list", admin);
  ASSERT_EQ(list.status, 200u);
  // Keyed by code, so the test doesn't depend on the order of the list.
  std::map<std::string, json::object> by_code;
  for (const auto& v : list.arr())
    by_code[std::string(v.as_object().at("code").as_string())] = v.as_object();
  // Four were made and one deleted. The used and the expired invitations stay in the list.
  ASSERT_EQ(by_code.size(), 3u);
  struct Expect {
    std::string code;
    // Two separate flags: the one that ran out was never used, and the used one hasn't run out.
    bool used, expired;
    std::string role;
  };
  for (const auto& e : std::vector<Expect>{{fresh, false, false, "user"},
                                           {short_lived, false, true, "guest"},
                                           {to_use, true, false, "user"}}) {
    SCOPED_TRACE(e.code);
    const auto& rec = by_code.at(e.code);
    EXPECT_EQ(rec.at("used"), e.used);
    EXPECT_EQ(rec.at("expired"), e.expired);
    EXPECT_EQ(rec.at("role").as_string(), e.role);
    EXPECT_TRUE(rec.at("expires_at").is_string());
  }

  struct Verify {
    std::string query;
    bool valid;
    std::string message;
  };
  // These calls carry no token, as someone holding an invitation has no account yet. The escaped
  // code decodes to ' OR 1=1 and must be looked up as plain text, which makes it one more unknown
  // code.
  for (const auto& v : std::vector<Verify>{{"?code=" + fresh, true, ""},
                                           {"?code=" + short_lived, false, "邀请码已过期"},
                                           {"?code=" + to_use, false, "邀请码已使用"},
                                           {"?code=" + to_delete, false, "邀请码不存在"},
                                           {"?code=%27%20OR%201=1", false, "邀请码不存在"},
                                           {"", false, "缺少邀请码"}}) {
    SCOPED_TRACE(v.query);
    auto r = client_.get("/api/users/invite/verify" + v.query);
    // A code that can't be used is still a normal answer with status 200; the verdict is in
    // "valid" and the reason in "message".
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.obj().at("valid"), v.valid);
    // The message is compared only for refused codes, so the empty text in the row of the valid
    // one is not an expectation.
    if (!v.valid) {
      EXPECT_EQ(r.obj().at("message").as_string(), v.message);
    }
  }
}

}  // namespace
}  // namespace orvanta::test
