// Conventions every route shares: JSON errors, authentication, body limits,
// path checks, CORS, token expiry and persistence across restarts.
#include <gtest/gtest.h>
#include <orvanta/build_config.h>
#include <sys/wait.h>

#include <cstdio>

#include "harness.h"

namespace orvanta::test {
namespace {

// Each test builds its own fixture, and with it a new server process on an empty data directory,
// so the exact row and account counts below hold whatever order the tests run in. Members are
// built in declaration order: server_ must stay above client_, whose initialiser calls it.
class FrameworkTest : public ::testing::Test {
 protected:
  PlatformServer server_;
  HttpClient client_ = server_.client();
};

// One config the checks below can try to damage.
std::int64_t create_config(const HttpClient& c, const std::string& token) {
  auto r =
      c.post("/api/model-configs",
             json::object{{"name", "主账号"}, {"provider", "openai"}, {"api_key", "sk-a"}}, token);
  // ASSERT_* needs a function that returns void, so a wrong status is only recorded here and the
  // id is still read from the answer.
  EXPECT_EQ(r.status, 201u) << r.raw;
  return r.obj().at("id").as_int64();
}

TEST_F(FrameworkTest, ErrorsAreJsonWithDetail) {
  std::string token = server_.sign_in("13900000001");
  // The PUT cases need a configuration that exists and belongs to the caller; otherwise a 404
  // could hide the 400 that the body check should give.
  std::int64_t id = create_config(client_, token);
  std::string path = "/api/model-configs/" + std::to_string(id);

  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::optional<std::string> body;
    std::string token;
    unsigned status;
    std::string detail;  // "" = any non-empty detail
  };
  // Targets go out exactly as written, so %2F and %27 reach the server still escaped. An unknown
  // token gets the same text that TokenExpiresAfterSevenDays expects for an expired one, so a
  // client handles both alike. Cases with an empty detail leave the wording open but still need
  // some text.
  const std::vector<Case> cases = {
      {"unknown route", "GET", "/api/no-such-thing", {}, token, 404, "接口不存在"},
      {"no token", "GET", "/api/model-configs", {}, "", 401, "未登录"},
      {"unknown token",
       "GET",
       "/api/model-configs",
       {},
       std::string(64, 'a'),
       401,
       "登录已过期，请重新登录"},
      {"malformed JSON", "PUT", path, std::string("{\"name\": "), token, 400,
       "请求体不是有效的 JSON"},
      {"body not an object", "PUT", path, std::string("[1,2]"), token, 400,
       "请求体必须是 JSON 对象"},
      {"wrong field type", "PUT", path, std::string(R"({"name": 5})"), token, 400,
       "字段 name 必须是文本"},
      {"wrong boolean type", "PUT", path, std::string(R"({"is_public": "yes"})"), token, 400,
       "字段 is_public 必须是布尔值"},
      {"wrong list type", "PUT", path, std::string(R"({"models": "gpt"})"), token, 400,
       "字段 models 必须是列表"},
      {"method not allowed", "PATCH", "/api/auth/me", {}, token, 405, ""},
      {"id with ../",
       "DELETE",
       "/api/model-configs/..%2F..%2Fusers%2F1",
       {},
       token,
       404,
       "资源不存在"},
      {"id with quote",
       "DELETE",
       "/api/model-configs/1%27%20OR%20%271%27=%271",
       {},
       token,
       404,
       "资源不存在"},
      {"id with quote (share)", "POST", "/api/model-share/1%22;DROP%20TABLE%20users/share",
       std::string("{}"), token, 404, "资源不存在"},
      {"literal ../ in path", "DELETE", "/api/model-configs/../users/1", {}, token, 404, ""},
      {"broken escape", "GET", "/api/model-configs/%zz", {}, token, 400, ""},
      {"broken escape in the query",
       "GET",
       "/api/model-configs?x=%4",
       {},
       token,
       400,
       "查询参数无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client_.request(c.method, c.target, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << r.raw;
    // Stops the whole test, not just this case: without a JSON body the detail checks below would
    // have nothing to read.
    ASSERT_TRUE(r.is_json()) << r.raw;
    EXPECT_FALSE(r.detail().empty()) << r.raw;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.detail(), c.detail);
    }
  }

  // Nothing above changed the configuration or the accounts.
  auto list = client_.get("/api/model-configs", token);
  ASSERT_EQ(list.arr().size(), 1u);
  EXPECT_EQ(list.arr()[0].as_object().at("name"), "主账号");
  // Two accounts are the seeded super administrator and the one signed in above. A path case that
  // slipped through to /api/users/1 would lower the count.
  EXPECT_EQ(client_.get("/api/users", server_.admin_token()).arr().size(), 2u);
}

TEST_F(FrameworkTest, OversizedBodyIs413AndChangesNothing) {
  std::string token = server_.sign_in("13900000002");
  // The filler alone is 10 * 1024 * 1024 = 10485760 bytes and the JSON around it adds a few more,
  // so the body is just over 10 MiB. It is well formed, which leaves its size as the reason for
  // refusal.
  std::string big = R"({"name": ")" + std::string(10 * 1024 * 1024, 'x') + R"(", "provider": "p"})";
  auto r = client_.request("POST", "/api/model-configs", big, token);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.detail(), "请求体过大");
  EXPECT_TRUE(client_.get("/api/model-configs", token).arr().empty());
  // The server keeps serving.
  EXPECT_EQ(client_.get("/api/auth/me", token).status, 200u);
}

TEST_F(FrameworkTest, ActionAnswersAreJson) {
  std::string token = server_.sign_in("13900000003");
  std::int64_t id = create_config(client_, token);
  auto r = client_.del("/api/model-configs/" + std::to_string(id), token);
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(r.is_json()) << r.raw;
}

TEST_F(FrameworkTest, CorsAllowsConfiguredOriginsOnly) {
  auto preflight = [&](const std::string& origin) {
    return client_.request("OPTIONS", "/api/groups", std::nullopt, "",
                           {{"Origin", origin},
                            {"Access-Control-Request-Method", "PUT"},
                            {"Access-Control-Request-Headers", "authorization,content-type"}});
  };
  for (std::string origin : {"orvanta://app", "http://127.0.0.1:8730", "http://localhost:5173"}) {
    SCOPED_TRACE(origin);
    auto r = preflight(origin);
    EXPECT_EQ(r.status, 204u);
    EXPECT_EQ(r.header("access-control-allow-origin"), origin);
    EXPECT_NE(r.header("access-control-allow-methods").find("DELETE"), std::string::npos);
    EXPECT_NE(r.header("access-control-allow-headers").find("Authorization"), std::string::npos);
  }
  auto refused = preflight("http://evil.example");
  EXPECT_EQ(refused.status, 403u);
  // header() gives "" for a header that is absent, so this checks that a refused origin is not
  // echoed back.
  EXPECT_EQ(refused.header("access-control-allow-origin"), "");

  auto r = client_.request("GET", "/api/auth/me", std::nullopt, "",
                           {{"Origin", "http://localhost:8730"}});
  // The call fails for want of a token, yet the origin header must still be there: a browser hides
  // the answer from the page without it, and the client could not show the error.
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(r.header("access-control-allow-origin"), "http://localhost:8730");
}

TEST(FrameworkOptions, ExtraAllowedOrigin) {
  PlatformServer server({"--allow-origin", "http://127.0.0.1:9999"});
  auto r = server.client().request("OPTIONS", "/api/auth/me", std::nullopt, "",
                                   {{"Origin", "http://127.0.0.1:9999"}});
  EXPECT_EQ(r.status, 204u);
  EXPECT_EQ(r.header("access-control-allow-origin"), "http://127.0.0.1:9999");
}

// The executable answers --version as the desktop host does and starts nothing.
TEST(FrameworkOptions, VersionIsPrintedAndTheProcessEnds) {
  // The listen address is deliberately unusable, so the run can end with 0 only if --version is
  // answered before the address matters. Mode "r" captures standard output alone.
  FILE* p = ::popen((std::string(ORVANTA_PLATFORM_EXE) + " --version --listen bad").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns a wait status, not an exit code, hence the macros below.
  const int status = ::pclose(p);
  EXPECT_EQ(out, std::string(build::kProductName) + " " + build::kVersion + "\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FrameworkTest, TokenExpiresAfterSevenDays) {
  std::string token = server_.sign_in("13900000004");
  server_.set_clock_offset(6 * 24 * 3600);
  EXPECT_EQ(client_.get("/api/auth/me", token).status, 200u);
  // Offsets replace one another rather than add up: 6 days is 518400 s, and this one is 604810 s,
  // ten seconds past the seven-day limit. The token was issued at offset 0.
  server_.set_clock_offset(7 * 24 * 3600 + 10);
  auto r = client_.get("/api/auth/me", token);
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(r.detail(), "登录已过期，请重新登录");
}

TEST_F(FrameworkTest, DataSurvivesRestart) {
  std::string token = server_.sign_in("13900000005");
  std::int64_t id = create_config(client_, token);
  server_.restart();
  // The server listens on port 0 and may get another port at each start, so a new client is taken
  // instead of client_, which dates from before the restart.
  auto c = server_.client();
  auto me = c.get("/api/auth/me", token);
  ASSERT_EQ(me.status, 200u) << me.raw;
  EXPECT_EQ(me.obj().at("username"), "13900000005");
  auto list = c.get("/api/model-configs", token);
  ASSERT_EQ(list.arr().size(), 1u);
  EXPECT_EQ(list.arr()[0].as_object().at("id").as_int64(), id);
  // The super administrator is seeded once, not again on restart.
  EXPECT_EQ(c.get("/api/users", server_.admin_token()).arr().size(), 2u);
  // start() empties the captured output, so a match must come from the new process. The reader
  // thread may still be behind, which is why this waits instead of looking once.
  EXPECT_TRUE(server_.wait_output("super administrator: super_admin"));
}

}  // namespace
}  // namespace orvanta::test
