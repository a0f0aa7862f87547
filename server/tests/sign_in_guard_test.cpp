// Limits against guessing on the sign-in routes: the per-phone lock across
// codes, the per-address rate and the timing of password sign-in.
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

  // A day later the phone signs in again.
  offset += 24 * 3600 + 61;
  server.set_clock_offset(offset);
  EXPECT_EQ(login(fresh_code()).status, 200u);
}

TEST(SignInGuardTest, OneAddressIsLimitedOnEverySignInRoute) {
  PlatformServer server({"--auth-rate", "5"});
  auto c = server.client();
  const std::string token = server.sign_in("13900000078");  // two requests
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.post("/api/auth/login", json::object{{"username", "x"}, {"password", "y"}}).status,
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
