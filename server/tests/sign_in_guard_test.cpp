// Limits against guessing on the sign-in routes: the per-code and per-phone
// limits of codes, the growing delay of password sign-in per name, the
// per-address rate and the timing of password sign-in. None of them locks an
// owner out for longer than a code lives or a minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "harness.h"

namespace orvanta::test {
namespace {

std::string other_code(const std::string& code) {
  std::string c = code;
  c[0] = c[0] == '9' ? '0' : char(c[0] + 1);
  return c;
}

TEST(SignInGuardTest, TenWrongCodesAcrossCodesLockThePhoneAlsoAfterRestart) {
  PlatformServer server;
  const std::string phone = "13800000000";  // the seeded super administrator
  auto c = server.client();
  double offset = 0;
  auto login = [&](const std::string& code) {
    return c.post("/api/auth/login-by-phone", json::object{{"phone", phone}, {"code", code}});
  };
  auto fresh_code = [&] {
    offset += 61;  // past the resend interval
    server.set_clock_offset(offset);
    auto sent = c.post("/api/auth/send-code", json::object{{"phone", phone}});
    EXPECT_EQ(sent.status, 200u) << sent.raw;
    return server.latest_code(phone);
  };

  // Five wrong tries use up one code; a new code does not reset the count.
  std::string code = fresh_code();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(other_code(code)).status, 400u);
  code = fresh_code();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(other_code(code)).status, 400u);
  code = fresh_code();
  auto tenth = login(other_code(code));
  EXPECT_EQ(tenth.status, 429u) << tenth.raw;
  EXPECT_NE(tenth.detail().find("锁定"), std::string::npos) << tenth.detail();

  // Locked: the right code, a new code and a restart change nothing.
  auto right = login(code);
  EXPECT_EQ(right.status, 429u) << right.raw;
  EXPECT_EQ(right.detail(), tenth.detail());
  EXPECT_EQ(c.post("/api/auth/send-code", json::object{{"phone", phone}}).status, 429u);
  server.restart();
  c = server.client();
  EXPECT_EQ(login(code).status, 429u);
  EXPECT_EQ(server.sign_in_result("13900000077").count("access_token"), 1u)
      << "other phones are not locked";

  // The lock lasts no longer than a code lives (five minutes).
  EXPECT_NE(tenth.detail().find("5 分钟"), std::string::npos) << tenth.detail();
  offset += 5 * 60 + 1;
  server.set_clock_offset(offset);
  EXPECT_EQ(login(fresh_code()).status, 200u);
}

// Guesses that find no live code count nothing: nobody locks a phone whose
// owner has not asked for a code, however often they try, and such a guess is
// answered exactly as a wrong one. A code dies after five wrong guesses.
TEST(SignInGuardTest, GuessesWithoutALiveCodeCountNothingAndACodeDiesOfFive) {
  PlatformServer server({"--auth-rate", "10000"});
  auto c = server.client();
  const std::string phone = "13800000000";  // the seeded super administrator, no password
  auto login = [&](const std::string& code) {
    return c.post("/api/auth/login-by-phone", json::object{{"phone", phone}, {"code", code}});
  };
  double offset = 0;
  auto fresh_code = [&] {
    offset += 61;  // past the resend interval
    server.set_clock_offset(offset);
    EXPECT_EQ(c.post("/api/auth/send-code", json::object{{"phone", phone}}).status, 200u);
    return server.latest_code(phone);
  };

  // Before any code, after one was used, and after one expired.
  for (int i = 0; i < 30; ++i) {
    auto r = login("123456");
    ASSERT_EQ(r.status, 400u) << "guess " << i << ": " << r.raw;
    ASSERT_EQ(r.detail(), "验证码错误或已过期");
  }
  const std::string used = fresh_code();
  ASSERT_EQ(login(used).status, 200u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(login(used).status, 400u);
  const std::string expired = fresh_code();
  offset += 5 * 60 + 1;
  server.set_clock_offset(offset);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(login(other_code(expired)).status, 400u);
  EXPECT_EQ(login(expired).status, 400u);
  EXPECT_EQ(sql_int(server.data_dir(), "SELECT COUNT(*) FROM sign_in_failures"), 0)
      << "nothing was counted against the phone";

  // Five wrong guesses kill the code, the right one after them too; a new
  // code works at once.
  const std::string code = fresh_code();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(other_code(code)).status, 400u);
  auto dead = login(code);
  EXPECT_EQ(dead.status, 400u) << dead.raw;
  EXPECT_EQ(dead.detail(), "验证码错误或已过期");
  EXPECT_EQ(login(fresh_code()).status, 200u);
}

// A wrong password makes the next try of that name wait, 1 s doubling up to a
// minute, whoever tries and from wherever; other names and the name after its
// wait go on. Never a lock-out: the right password works once the wait is over.
TEST(SignInGuardTest, WrongPasswordsDelayTheNameByAGrowingWaitNotALock) {
  // Callers come through a proxy on 127.0.0.1 that names their addresses.
  PlatformServer server({"--auth-rate", "10000", "--trusted-proxy", "127.0.0.1"});
  auto c = server.client();
  for (const char* name : {"zhang", "li"}) {
    ASSERT_EQ(c.post("/api/users", json::object{{"username", name}, {"password", "right-pw"}},
                     server.admin_token())
                  .status,
              201u);
  }
  auto login = [&](const std::string& address, const char* name, const char* password) {
    return c.request("POST", "/api/auth/login",
                     json::serialize(json::object{{"username", name}, {"password", password}}), "",
                     {{"X-Forwarded-For", address}});
  };
  double offset = 0;
  for (int wait : {1, 2, 4, 8, 16, 32, 60, 60}) {
    SCOPED_TRACE("wait " + std::to_string(wait));
    ASSERT_EQ(login("198.51.100.7", "zhang", "wrong-pw").status, 401u);
    struct Attempt {
      const char* caller;
      std::string address;
      const char* name;
      const char* password;
      unsigned status;
    };
    const std::vector<Attempt> attempts = {
        {"the same caller", "198.51.100.7", "zhang", "wrong-pw", 429},
        {"the right password", "198.51.100.7", "zhang", "right-pw", 429},
        {"another address", "192.0.2.1", "zhang", "wrong-pw", 429},
        {"the name in capitals", "192.0.2.1", "ZHANG", "wrong-pw", 429},
        {"another name", "198.51.100.7", "li", "right-pw", 200},
    };
    for (const auto& a : attempts) {
      SCOPED_TRACE(a.caller);
      auto r = login(a.address, a.name, a.password);
      EXPECT_EQ(r.status, a.status) << r.raw;
      if (a.status != 429) continue;
      EXPECT_EQ(r.detail(), "密码错误次数过多，请 " + std::to_string(wait) + " 秒后再试");
      EXPECT_EQ(r.header("retry-after"), std::to_string(wait));
    }
    offset += wait + 0.2;
    server.set_clock_offset(offset);
  }
  // After the longest wait the right password works and clears the delay.
  EXPECT_EQ(login("198.51.100.7", "zhang", "right-pw").status, 200u);
  EXPECT_EQ(login("198.51.100.7", "zhang", "wrong-pw").status, 401u);
  auto again = login("198.51.100.7", "zhang", "wrong-pw");
  EXPECT_EQ(again.header("retry-after"), "1") << again.raw;
}

TEST(SignInGuardTest, OneAddressIsLimitedOnEverySignInRoute) {
  PlatformServer server({"--auth-rate", "5"});
  auto c = server.client();
  const std::string token = server.sign_in("13900000078");  // two requests
  for (const char* name : {"x0", "x1", "x2"}) {             // names of their own: no delay per name
    EXPECT_EQ(c.post("/api/auth/login", json::object{{"username", name}, {"password", "y"}}).status,
              401u);
  }
  struct Case {
    const char* path;
    json::object body;
  };
  const std::vector<Case> cases = {
      {"/api/auth/send-code", {{"phone", "13900000079"}}},
      {"/api/auth/login-by-phone", {{"phone", "13900000079"}, {"code", "123456"}}},
      {"/api/auth/register-by-phone",
       {{"phone", "13900000079"}, {"code", "123456"}, {"invited_by", "abc"}}},
      {"/api/auth/login", {{"username", "x"}, {"password", "y"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto r = c.post(k.path, k.body);
    EXPECT_EQ(r.status, 429u) << r.raw;
    EXPECT_NE(r.detail().find("请求过于频繁"), std::string::npos) << r.detail();
  }
  EXPECT_EQ(server.outbox_count("13900000079"), 0u) << "a refused request does nothing";
  EXPECT_EQ(c.get("/api/auth/me", token).status, 200u) << "signed-in routes are not limited";

  server.set_clock_offset(61);
  EXPECT_EQ(c.post("/api/auth/send-code", json::object{{"phone", "13900000079"}}).status, 200u);
}

// Known accounts with and without a password and unknown names must cost the
// same: compares the medians of interleaved attempts.
TEST(SignInGuardTest, PasswordSignInTakesAsLongForUnknownNames) {
  PlatformServer server;
  auto c = server.client();
  ASSERT_EQ(c.post("/api/users", json::object{{"username", "zhang"}, {"password", "s3cret-pw"}},
                   server.admin_token())
                .status,
            201u);
  const std::vector<std::string> names = {"zhang", "super_admin", "nobody"};
  std::vector<std::vector<double>> ms(names.size());
  for (int round = 0; round < 3; ++round) {
    server.set_clock_offset(61.0 * round);  // past each name's delay after a wrong password
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto r =
          c.post("/api/auth/login", json::object{{"username", names[i]}, {"password", "wrong-pw"}});
      ms[i].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      EXPECT_EQ(r.status, 401u);
      EXPECT_EQ(r.detail(), "用户名或密码错误");
    }
  }
  std::vector<double> medians;
  for (auto& m : ms) {
    std::sort(m.begin(), m.end());
    medians.push_back(m[1]);
  }
  const double slowest = *std::max_element(medians.begin(), medians.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_GT(medians[i], slowest * 0.3)
        << names[i] << " answered in " << medians[i] << " ms, the slowest in " << slowest << " ms";
  }
}

}  // namespace
}  // namespace orvanta::test
