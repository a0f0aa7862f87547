// Sign-in by phone code, registration by invitation, password sign-in.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "options_support.h"

namespace orvanta::test {
namespace {

// Drives the account endpoints over HTTP against one fresh server per test, since googletest
// builds a new fixture, and with it server_, for each test. A test usually asks for a code with
// send_code, reads it back through server_.latest_code and passes it to login or register_phone.
// Time limits are crossed by moving the server's clock offset instead of waiting.
class AccountsTest : public ::testing::Test {
 protected:
  HttpResult send_code(const std::string& phone, const std::string& type = "login") {
    return client_.post("/api/auth/send-code", json::object{{"phone", phone}, {"type", type}});
  }
  HttpResult login(const std::string& phone, const std::string& code) {
    return client_.post("/api/auth/login-by-phone", json::object{{"phone", phone}, {"code", code}});
  }
  // Creates an invitation as the administrator. The default of 72 hours outlasts the largest clock
  // offset used in these tests, 3601 seconds.
  std::string invite(const std::string& role = "user", int hours = 72) {
    auto r = client_.request(
        "POST", "/api/users/invite?role=" + role + "&expires_hours=" + std::to_string(hours),
        std::nullopt, server_.admin_token());
    // ASSERT_EQ cannot be used here, because it returns without a value and this function returns
    // a string. After a failure the lookup below throws if there is no invite_code.
    EXPECT_EQ(r.status, 200u) << r.raw;
    return std::string(r.obj().at("invite_code").as_string());
  }
  HttpResult register_phone(const std::string& phone, const std::string& code,
                            const std::string& invitation) {
    return client_.post(
        "/api/auth/register-by-phone",
        json::object{
            {"phone", phone}, {"code", code}, {"invited_by", invitation}, {"nickname", "小王"}});
  }
  // A code that is certainly not the delivered one.
  static std::string other_code(const std::string& code) {
    std::string c = code;
    // The first digit moves up by one and '9' wraps to '0', so "912345" becomes "012345". The
    // result keeps six digits and fails on its value, not on its form.
    c[0] = c[0] == '9' ? '0' : char(c[0] + 1);
    return c;
  }

  // Must stay above client_: members are initialised in declaration order and client_ is made from
  // server_.
  PlatformServer server_;
  HttpClient client_ = server_.client();
};

TEST_F(AccountsTest, PhoneSignInRegistersNewPhoneAsUserAndFindsItAgain) {
  const std::string phone = "13900001111";
  auto sent = send_code(phone);
  ASSERT_EQ(sent.status, 200u) << sent.raw;
  EXPECT_EQ(sent.raw.find(server_.latest_code(phone)), std::string::npos)
      << "the answer must not carry the code";
  std::string code = server_.latest_code(phone);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(server_.wait_output(phone));

  auto first = login(phone, code);
  ASSERT_EQ(first.status, 200u) << first.raw;
  const auto& user = first.obj().at("user").as_object();
  EXPECT_EQ(user.at("role"), "user");
  EXPECT_EQ(user.at("is_active"), true);
  for (const char* key : {"id", "username", "nickname", "email", "created_at"})
    EXPECT_TRUE(user.contains(key)) << key;
  std::string token(first.obj().at("access_token").as_string());
  EXPECT_GE(token.size(), 64u);
  auto me = client_.get("/api/auth/me", token);
  ASSERT_EQ(me.status, 200u);
  EXPECT_EQ(me.obj().at("id"), user.at("id"));

  // Same phone later: same account, new token.
  server_.set_clock_offset(61);
  // At 61 seconds the one-minute limit per phone has passed. Without the offset this request would
  // be answered with 429 and there would be no second code.
  ASSERT_EQ(send_code(phone).status, 200u);
  auto again = login(phone, server_.latest_code(phone));
  ASSERT_EQ(again.status, 200u);
  EXPECT_EQ(again.obj().at("user").as_object().at("id"), user.at("id"));
  EXPECT_NE(again.obj().at("access_token"), first.obj().at("access_token"));
}

// Six different causes share one status and one message, so a client does not learn which one
// applied. The status is 400, unlike the 401 of a failed password sign-in.
TEST_F(AccountsTest, BadCodesAre400NotSessionErrors) {
  struct Case {
    const char* name;
    // Prepares the situation; returns the code to submit.
    std::function<std::string(const std::string& phone)> setup;
  };
  const std::vector<Case> cases = {
      {"wrong code",
       [&](const std::string& p) {
         send_code(p);
         return other_code(server_.latest_code(p));
       }},
      {"no code ever sent", [&](const std::string&) { return std::string("123456"); }},
      {"reused code",
       [&](const std::string& p) {
         send_code(p);
         std::string code = server_.latest_code(p);
         EXPECT_EQ(login(p, code).status, 200u);
         return code;
       }},
      {"expired code",
       [&](const std::string& p) {
         send_code(p);
         server_.set_clock_offset(5 * 60 + 1);
         return server_.latest_code(p);
       }},
      {"right code after five wrong tries",
       [&](const std::string& p) {
         send_code(p);
         std::string code = server_.latest_code(p);
         // Each wrong try is refused by itself, and the fifth one also spends the code, so the
         // right value no longer works. FourWrongTriesStillLeaveTheCodeUsable holds the other side
         // of this limit.
         for (int i = 0; i < 5; ++i) EXPECT_EQ(login(p, other_code(code)).status, 400u);
         return code;
       }},
      {"registration code used for sign-in",
       [&](const std::string& p) {
         send_code(p, "register");
         return server_.latest_code(p);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expired case leaves the clock 301 seconds ahead, and the cases after it must start from
    // zero.
    server_.set_clock_offset(0);
    // Each case has its own phone, 13700000000 to 13700000005, so neither the send limit nor the
    // count of wrong tries carries over. The single digit keeps the number at eleven digits, which
    // holds for up to ten cases.
    std::string phone = "1370000000" + std::to_string(n++);
    std::string code = c.setup(phone);
    auto r = login(phone, code);
    EXPECT_EQ(r.status, 400u) << r.raw;
    EXPECT_EQ(r.detail(), "验证码错误或已过期");
  }
}

TEST_F(AccountsTest, FourWrongTriesStillLeaveTheCodeUsable) {
  const std::string phone = "13900002222";
  send_code(phone);
  std::string code = server_.latest_code(phone);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(phone, other_code(code)).status, 400u);
  EXPECT_EQ(login(phone, code).status, 200u);
}

TEST_F(AccountsTest, OneCodePerPhonePerMinute) {
  const std::string phone = "13900003333";
  ASSERT_EQ(send_code(phone).status, 200u);
  server_.set_clock_offset(30);
  auto refused = send_code(phone);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_NE(refused.detail().find("秒后再试"), std::string::npos) << refused.detail();
  EXPECT_EQ(send_code(phone, "register").status, 429u) << "the limit is per phone";
  // A refused request delivers nothing: after two refusals the outbox still holds the first code
  // alone.
  EXPECT_EQ(server_.outbox_count(phone), 1u);
  EXPECT_EQ(send_code("13900004444").status, 200u) << "other phones are not limited";
  server_.set_clock_offset(61);
  EXPECT_EQ(send_code(phone).status, 200u);
  EXPECT_EQ(server_.outbox_count(phone), 2u);
}

TEST_F(AccountsTest, SendCodeChecksItsInput) {
  struct Case {
    json::object body;
    std::string detail;
  };
  // The first number has seven digits; the second has the right length of eleven but contains
  // letters. The third is refused for being a JSON number, although its digits are fine.
  const std::vector<Case> cases = {
      {{{"phone", "1390000"}}, "请输入正确的手机号"},
      {{{"phone", "1abcdefghij"}}, "请输入正确的手机号"},
      {{{"phone", 13900000000}}, "字段 phone 必须是文本"},
      {{{"phone", "13900005555"}, {"type", "reset"}}, "验证码类型无效"},
      {{}, "缺少字段 phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.body));
    auto r = client_.post("/api/auth/send-code", c.body);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.detail(), c.detail);
  }
}

TEST_F(AccountsTest, RegistrationWithInvitationGivesItsRoleAndUsesItUp) {
  // "guest" differs from the default role "user", so the role in the answer can only come from the
  // invitation.
  std::string code_of_invitation = invite("guest");
  auto verify = client_.get("/api/users/invite/verify?code=" + code_of_invitation);
  ASSERT_EQ(verify.obj().at("valid"), true);
  EXPECT_EQ(verify.obj().at("info").as_object().at("inviter_name"), "超级管理员");

  const std::string phone = "13900006666";
  ASSERT_EQ(send_code(phone, "register").status, 200u);
  auto r = register_phone(phone, server_.latest_code(phone), code_of_invitation);
  ASSERT_EQ(r.status, 200u) << r.raw;
  EXPECT_EQ(r.obj().at("user").as_object().at("role"), "guest");
  EXPECT_EQ(r.obj().at("user").as_object().at("nickname"), "小王");
  std::string token(r.obj().at("access_token").as_string());
  EXPECT_EQ(client_.get("/api/auth/me", token).status, 200u);

  auto used = client_.get("/api/users/invite/verify?code=" + code_of_invitation);
  EXPECT_EQ(used.obj().at("valid"), false);
  EXPECT_EQ(used.obj().at("message"), "邀请码已使用");
}

TEST_F(AccountsTest, RegistrationRefusals) {
  std::string used_invitation = invite();
  {
    send_code("13900007000", "register");
    // This one registration prepares two cases: it spends used_invitation and makes 13900007000 a
    // registered phone.
    ASSERT_EQ(
        register_phone("13900007000", server_.latest_code("13900007000"), used_invitation).status,
        200u);
  }
  // One hour, so the case at 3601 seconds finds it expired while the 72-hour ones are still good.
  std::string expiring = invite("user", 1);
  std::string valid = invite();

  struct Case {
    const char* name;
    std::string phone;
    std::string invitation;
    double clock;
    bool right_code;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"used invitation", "13900007001", used_invitation, 0, true, "邀请码已使用"},
      {"expired invitation", "13900007002", expiring, 3601, true, "邀请码已过期"},
      {"missing invitation", "13900007003", "nosuchcode", 0, true, "邀请码不存在"},
      {"empty invitation", "13900007004", "", 0, true, "缺少邀请码"},
      {"phone already registered", "13900007000", valid, 61, true, "该手机号已注册，请直接登录"},
      {"wrong code", "13900007005", valid, 0, false, "验证码错误或已过期"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_clock_offset(0);
    // Codes for a registered phone are refused at sending; use a login code then.
    bool registered = c.phone == "13900007000";
    if (!registered) send_code(c.phone, "register");
    // At 3601 seconds the phone code has expired as well, yet the expected answer names the
    // invitation, so the invitation is checked before the code.
    server_.set_clock_offset(c.clock);
    // Nothing was sent to the registered phone in this loop, so a made-up code is submitted. The
    // answer still names the phone, which shows that this check also comes before the code check.
    std::string code = registered ? "000000" : server_.latest_code(c.phone);
    auto r = register_phone(c.phone, c.right_code ? code : other_code(code), c.invitation);
    EXPECT_EQ(r.status, 400u) << r.raw;
    EXPECT_EQ(r.detail(), c.detail);
  }
  server_.set_clock_offset(0);
  // The refusals used up no invitation and no code of the invited phone.
  EXPECT_EQ(client_.get("/api/users/invite/verify?code=" + valid).obj().at("valid"), true);
  // The first case left this code unused, and with the clock back at zero it is still fresh. It is
  // paired with the invitation that two refused cases had submitted.
  auto ok = register_phone("13900007001", server_.latest_code("13900007001"), valid);
  EXPECT_EQ(ok.status, 200u) << ok.raw;
}

TEST_F(AccountsTest, SignInHonoursInvitedBy) {
  std::string invitation = invite("guest");
  // A user id in invited_by is recorded; the role stays "user".
  auto plain = server_.sign_in_result("13900008001", 1);
  EXPECT_EQ(plain.at("user").as_object().at("role"), "user");

  // An invitation code in invited_by gives its role to a new phone.
  const std::string phone = "13900008002";
  send_code(phone);
  auto r =
      client_.post("/api/auth/login-by-phone", json::object{{"phone", phone},
                                                            {"code", server_.latest_code(phone)},
                                                            {"invited_by", invitation}});
  ASSERT_EQ(r.status, 200u) << r.raw;
  EXPECT_EQ(r.obj().at("user").as_object().at("role"), "guest");
  EXPECT_EQ(client_.get("/api/users/invite/verify?code=" + invitation).obj().at("valid"), false);

  // A wrong type is refused before the code is used.
  const std::string other = "13900008003";
  send_code(other);
  auto bad =
      client_.post("/api/auth/login-by-phone", json::object{{"phone", other},
                                                            {"code", server_.latest_code(other)},
                                                            {"invited_by", json::array{}}});
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(login(other, server_.latest_code(other)).status, 200u);
}

TEST_F(AccountsTest, PasswordSignIn) {
  std::string admin = server_.admin_token();
  auto created = client_.post(
      "/api/users",
      json::object{{"username", "zhang"}, {"password", "s3cret-pw"}, {"role", "admin"}}, admin);
  ASSERT_EQ(created.status, 201u) << created.raw;

  struct Case {
    std::string username;
    std::string password;
    unsigned status;
  };
  // An unknown name and a wrong password must give the same status and text, so the answer does
  // not tell whether a name exists.
  const std::vector<Case> cases = {
      {"zhang", "s3cret-pw", 200},
      {"zhang", "wrong-pw", 401},
      {"nobody", "s3cret-pw", 401},
      {"super_admin", "", 401},  // phone-only account has no password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + "/" + c.password);
    auto r = client_.post("/api/auth/login",
                          json::object{{"username", c.username}, {"password", c.password}});
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 200) {
      EXPECT_EQ(r.obj().at("user").as_object().at("role"), "admin");
    }
    if (c.status == 401) {
      EXPECT_EQ(r.detail(), "用户名或密码错误");
    }
  }

  // The password is stored only as a salted hash.
  for (const char* file : {"/platform.db", "/platform.db-wal"}) {
    // Read as raw bytes. The "-wal" file is the write-ahead log, which can hold a recent row
    // before it reaches the main file, so both are searched.
    std::ifstream db(server_.data_dir() + file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cret-pw"), std::string::npos) << file;
  }
}

}  // namespace
// Needs its own server because the interface origin is a start-up option. The redirect happens for
// each query here; only a code of the accepted form is copied into the target.
TEST(InvitationLink, LeadsOnToTheInterfacesRegistrationWithOnlyAWellFormedCode) {
  PlatformServer server({"--interface-origin", "http://127.0.0.1:9999"});
  auto c = server.client();
  // The accepted code has 24 hexadecimal characters. The others decode to markup, a path that
  // climbs upwards, and a CR LF with a header line; these are dropped whole, not trimmed to a good
  // part such as "ab".
  const struct {
    std::string query;
    std::string location;
  } cases[] = {
      {"?code=0a1b2c3d4e5f60718293a4b5",
       "http://127.0.0.1:9999/register?code=0a1b2c3d4e5f60718293a4b5"},
      {"", "http://127.0.0.1:9999/register"},
      {"?code=%3Cscript%3E", "http://127.0.0.1:9999/register"},
      {"?code=..%2F..%2Fx", "http://127.0.0.1:9999/register"},
      {"?code=ab%0D%0ASet-Cookie:%20x=1", "http://127.0.0.1:9999/register"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    auto r = c.get("/register" + k.query);
    EXPECT_EQ(r.status, 302u) << r.raw;
    EXPECT_EQ(r.header("location"), k.location);
    // If the decoded CR LF reached the Location header, the rest would become a header of its own.
    EXPECT_TRUE(r.header("set-cookie").empty());
  }
}

TEST(InvitationLink, InterfaceOriginMustBeAnOrigin) {
  // An origin is a scheme, a host and an optional port. The refused values lack the scheme, add a
  // path or query, use a scheme other than http or https, or are empty.
  const struct {
    std::string value;
    bool accepted;
  } cases[] = {{"https://app.example:8443", true},
               {"127.0.0.1:9999", false},
               {"http://h/x", false},
               {"ftp://h", false},
               {"http://h?x", false},
               {"", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const auto options = parse_args({"--interface-origin", k.value}).options;
    EXPECT_EQ(options.has_value(), k.accepted);
    if (options) {
      EXPECT_EQ(options->interface_origin, k.value);
    }
  }
}

}  // namespace orvanta::test
