// The instance hub page: its cookie session, the requests it refuses and what
// it lists.
#include "instance_hub/hub.h"

#include <gtest/gtest.h>

#include "auth/crypto.h"
#include "harness.h"

namespace orvanta::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each test drives a fresh server process over HTTP with its own data directory and a clock it can
// push forward. A hub sign-in runs from send_code through the outbox to hub_login, and the token
// in the returned cookie then feeds hub_get and hub_logout. The tests check statuses, headers and
// listed names, and one reads the database directly. Asking for a second code for the same phone
// needs next_minute first. The link builder is tested by plain calls, and a derived fixture
// repeats the sign-in under tight limits.
class HubTest : public ::testing::Test {
 protected:
  // A derived fixture's list replaces this default as a whole, so its server is started without
  // --port-pool unless it passes one.
  explicit HubTest(std::vector<std::string> extra_args = {"--port-pool", "29911-29914"})
      : server_(std::move(extra_args)) {}

  // Built on each call because the server listens on a port picked at start, so the origin can't
  // be a constant.
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // Codes are requested through the API even for a hub sign-in, so this request counts towards the
  // address's rate limit too.
  HttpResult send_code(const std::string& phone) {
    return client_.post("/api/auth/send-code", json::object{{"phone", phone}, {"type", "login"}});
  }

  // An empty origin sends no Origin header at all. The answer is returned unchecked, since callers
  // expect refusals as well as successes.
  HttpResult hub_login(const std::string& phone, const std::string& code,
                       const std::string& origin) {
    return client_.request("POST", "/hub/api/login",
                           json::serialize(json::object{{"phone", phone}, {"code", code}}), {},
                           {{"Origin", origin}});
  }

  // Moves the server's clock a minute on, so that a phone may get a new code.
  void next_minute() {
    // The offset is absolute, so a running total is kept: two calls set 61 and then 122. Passing a
    // bare 61 each time would leave the clock where it was on the second call.
    clock_ += 61;
    server_.set_clock_offset(clock_);
  }

  // Signs in on the hub; returns the cookie's token.
  std::string hub_sign_in(const std::string& phone) {
    // Done first so that a phone that has just signed in elsewhere in the test can be sent another
    // code.
    next_minute();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and don't
    // compile in a function that returns a string.
    EXPECT_EQ(send_code(phone).status, 200u);
    const auto r = hub_login(phone, server_.latest_code(phone), own_origin());
    EXPECT_EQ(r.status, 200u) << r.raw;
    const auto set = r.header("set-cookie");
    // Cutting at the first ';' leaves "orvanta_hub=<token>", the form a browser sends back in its
    // Cookie header, which is what cookie_value is given here.
    return std::string(hub::cookie_value(set.substr(0, set.find(';')), "orvanta_hub"));
  }

  // An empty cookie means a signed-out request without a Cookie header. The extra headers are
  // taken by value so the cookie can be appended to them.
  HttpResult hub_get(const std::string& target, const std::string& cookie,
                     Headers extra = {}) const {
    if (!cookie.empty()) extra.emplace_back("Cookie", "orvanta_hub=" + cookie);
    return client_.request("GET", target, std::nullopt, {}, extra);
  }

  HttpResult hub_logout(const std::string& cookie, const std::string& origin) const {
    return client_.request("POST", "/hub/api/logout", std::nullopt, {},
                           {{"Cookie", "orvanta_hub=" + cookie}, {"Origin", origin}});
  }

  // Keeps the order of the list, so comparing the result checks the order too. An entry without a
  // string name throws and fails the test.
  static std::vector<std::string> names(const json::value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.emplace_back(v.at("name").as_string());
    return out;
  }

  PlatformServer server_;
  // Must stay declared after server_, from which it is initialised. It holds a copy of the port,
  // so a test that restarts the server needs a new client.
  HttpClient client_ = server_.client();
  // Seconds the server's clock is ahead of real time, summed over the next_minute calls.
  double clock_ = 0;
};

TEST_F(HubTest, SignInGivesAStrictHttpOnlyCookieOnlyForTheHub) {
  const auto sent = send_code("13900000001");
  ASSERT_EQ(sent.status, 200u);
  const auto r = hub_login("13900000001", server_.latest_code("13900000001"), own_origin());
  ASSERT_EQ(r.status, 200u) << r.raw;
  const auto cookie = r.header("set-cookie");
  EXPECT_EQ(cookie.rfind("orvanta_hub=", 0), 0u) << cookie;
  // The closing ';' in the path entry pins the value: "/hub2" or "/hub/api" would not match.
  for (const char* flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/hub;"})
    EXPECT_NE(cookie.find(flag), std::string::npos) << flag << " in " << cookie;

  const std::string token(hub::cookie_value(cookie.substr(0, cookie.find(';')), "orvanta_hub"));
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(hub_get("/hub/api/instances", token).status, 200u);
  // Stored as a hash, as a session of the hub's own kind.
  EXPECT_EQ(sql_int(server_.data_dir(), "SELECT COUNT(*) FROM auth_tokens WHERE token_hash = '" +
                                            auth::sha256_hex(token) + "' AND kind = 'hub'"),
            1);
  // The same column searched for the token itself finds nothing, so the row above matched by its
  // hash alone.
  EXPECT_EQ(sql_int(server_.data_dir(),
                    "SELECT COUNT(*) FROM auth_tokens WHERE token_hash = '" + token + "'"),
            0);
}

// The cookie opens the hub's list and nothing of the API; a bearer token is no
// cookie.
TEST_F(HubTest, CookieAndBearerTokenEachOpenOnlyTheirOwnSide) {
  const auto cookie = hub_sign_in("13900000002");
  const auto bearer = server_.sign_in("13900000003");
  // An empty cookie would turn the hub-cookie cases below into requests without credentials, which
  // would get their 401 for the wrong reason.
  ASSERT_EQ(cookie.size(), 64u);

  struct Case {
    const char* name;
    std::string target, cookie, bearer;
    unsigned status;
  };
  // The last two rows are the controls: both credentials work on their own side, so the 401s above
  // them come from using them on the wrong side.
  const Case cases[] = {
      {"hub without a cookie", "/hub/api/instances", "", "", 401},
      {"hub with an unknown cookie", "/hub/api/instances", std::string(64, 'a'), "", 401},
      {"hub with a bearer token as cookie", "/hub/api/instances", bearer, "", 401},
      {"hub with a bearer header", "/hub/api/instances", "", bearer, 401},
      {"API with the hub cookie", "/api/instances", cookie, "", 401},
      {"API with the cookie as bearer", "/api/auth/me", "", cookie, 401},
      {"hub with its cookie", "/hub/api/instances", cookie, "", 200},
      {"API with its bearer", "/api/auth/me", "", bearer, 200},
  };
  for (const auto& k : cases) {
    Headers extra;
    // Another cookie comes first, so the server has to find its own by name and not at the start
    // of the header.
    if (!k.cookie.empty()) extra.emplace_back("Cookie", "theme=dark; orvanta_hub=" + k.cookie);
    const auto r = client_.request("GET", k.target, std::nullopt, k.bearer, extra);
    EXPECT_EQ(r.status, k.status) << k.name << ": " << r.raw;
  }
}

TEST_F(HubTest, SignOutEndsTheSessionAndClearsTheCookie) {
  // Signed in before the hub because hub_sign_in moves the clock on, which lets the same phone get
  // its second code.
  const auto other = server_.sign_in("13900000004");  // the same user's API session
  const auto cookie = hub_sign_in("13900000004");
  const auto out = hub_logout(cookie, own_origin());
  ASSERT_EQ(out.status, 200u) << out.raw;
  const auto cleared = out.header("set-cookie");
  EXPECT_EQ(cleared.rfind("orvanta_hub=;", 0), 0u) << cleared;
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;

  // Sending the old cookie again shows that the session ended on the server, not just that the
  // browser was told to drop it.
  EXPECT_EQ(hub_get("/hub/api/instances", cookie).status, 401u);
  EXPECT_EQ(client_.get("/api/auth/me", other).status, 200u) << "only the hub's session ends";
}

// A POST from a page of another origin (or from none) changes nothing.
TEST_F(HubTest, PostsFromAnotherOriginAreRefused) {
  const auto cookie = hub_sign_in("13900000005");
  const std::string port = std::to_string(server_.port());
  // The sign-in above used this phone's last code, and a new one needs a minute's wait.
  next_minute();
  ASSERT_EQ(send_code("13900000005").status, 200u);
  const auto code = server_.latest_code("13900000005");
  // Between them these miss the hub's origin in scheme, host and port: the last has the right host
  // and port but https, the one before it the right host but port 1. "null" is what browsers send
  // for an opaque origin.
  for (const std::string& origin :
       {std::string(""), std::string("null"), std::string("http://evil.example"),
        "http://evil.example:" + port, std::string("http://127.0.0.1:1"),
        "https://127.0.0.1:" + port}) {
    const auto login = hub_login("13900000005", code, origin);
    EXPECT_EQ(login.status, 403u) << "login from '" << origin << "': " << login.raw;
    EXPECT_TRUE(login.header("set-cookie").empty()) << origin;
    // The cookie is still valid here, so the 403 comes from the origin and not from a missing
    // session.
    EXPECT_EQ(hub_logout(cookie, origin).status, 403u) << "logout from '" << origin << "'";
  }
  EXPECT_EQ(hub_get("/hub/api/instances", cookie).status, 200u) << "still signed in";
  // The code was not used up by the refused attempts.
  EXPECT_EQ(hub_login("13900000005", code, own_origin()).status, 200u);
}

TEST_F(HubTest, ForeignHostNamesAreRefused) {
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string host;
    unsigned status;
  };
  // Two refused names begin with an accepted one, so comparing only the start of the host would
  // fail this test.
  const Case cases[] = {
      {"evil.example", 421},
      {"evil.example:" + port, 421},
      {"127.0.0.1.evil.example:" + port, 421},
      {"localhost.evil.example", 421},
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
  };
  for (const auto& k : cases) {
    for (const char* target : {"/hub/", "/hub/hub.js"}) {
      const auto r = hub_get(target, "", {{"Host", k.host}});
      EXPECT_EQ(r.status, k.status) << k.host << " " << target;
      if (k.status == 421) {
        EXPECT_EQ(r.detail(), "主机名不被允许") << k.host;
      }
    }
  }
}

TEST_F(HubTest, PageAndItsFilesForbidFramingSniffingAndForeignScripts) {
  struct Case {
    const char* target;
    const char* type;
  };
  // The empty type marks the list request, which is sent without a cookie and so refused. Its
  // content type is not checked, but the protective headers must be on that answer as well.
  for (const auto& k : {Case{"/hub/", "text/html"}, Case{"/hub/hub.js", "text/javascript"},
                        Case{"/hub/hub.css", "text/css"}, Case{"/hub/api/instances", ""}}) {
    const auto r = hub_get(k.target, "");
    if (*k.type) {
      EXPECT_EQ(r.status, 200u) << k.target;
      EXPECT_EQ(r.header("content-type").rfind(k.type, 0), 0u) << k.target;
    }
    const auto policy = r.header("content-security-policy");
    for (const char* part : {"default-src 'none'", "script-src 'self'", "frame-ancestors 'none'"})
      EXPECT_NE(policy.find(part), std::string::npos) << k.target << ": " << part;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << k.target;
    EXPECT_EQ(r.header("x-frame-options"), "DENY") << k.target;
  }
  const auto page = hub_get("/hub/", "").raw;
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/hub/hub.js\""), std::string::npos);
  // Under script-src 'self' a browser would not run an inline script, so the page has to load its
  // code from hub.js.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "no inline script";

  const auto moved = hub_get("/hub", "");
  EXPECT_EQ(moved.status, 308u);
  EXPECT_EQ(moved.header("location"), "/hub/");
}

// Each user sees their own instances only: an administrator, who sees every
// managed instance through the API, sees here only the ones they own.
TEST_F(HubTest, ListsOnlyTheUsersOwnInstancesWithConsoleLinks) {
  const auto alice = server_.sign_in("13900000006");
  const auto bob = server_.sign_in("13900000007");
  const auto admin = server_.admin_token();
  // A failed ASSERT leaves just this lambda, and the test carries on after it.
  auto add = [&](const std::string& token, json::object body) {
    const auto r = client_.post("/api/instances", body, token);
    ASSERT_EQ(r.status, 201u) << r.raw;
  };
  add(alice, {{"name", "甲一"}, {"host", "10.0.0.2"}, {"port", 19000}, {"token", "a&b c"}});
  add(alice, {{"name", "<b>甲二</b>"},
              {"connection_mode", "url"},
              {"instance_url", "https://x.test/?token=t"}});
  add(bob, {{"name", "乙一"}, {"host", "10.0.0.3"}, {"port", 19001}});
  // Returns the port the server gave the new instance, or 0 when the answer is not JSON.
  auto managed = [&](const std::string& token, const std::string& name) -> std::int64_t {
    const auto r = client_.post("/api/platform-instances",
                                json::object{{"name", name},
                                             {"model_provider", "deepseek"},
                                             {"api_key", "sk-test"},
                                             {"base_url", "https://api.example.com/v1"},
                                             {"models", json::array{"m1"}},
                                             {"default_model", "m1"}},
                                token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.is_json() ? r.obj().at("port").as_int64() : 0;
  };
  const auto alice_port = managed(alice, "甲托管");
  managed(admin, "管理员托管");
  // Confirms that the administrator sees both managed instances through the API, so the shorter
  // list further down is the hub's own filtering.
  ASSERT_EQ(client_.get("/api/platform-instances", admin).arr().size(), 2u);

  const auto list = hub_get("/hub/api/instances", hub_sign_in("13900000006"));
  ASSERT_EQ(list.status, 200u) << list.raw;
  EXPECT_EQ(names(list.obj().at("instances")), (std::vector<std::string>{"甲一", "<b>甲二</b>"}));
  EXPECT_EQ(names(list.obj().at("managed")), std::vector<std::string>{"甲托管"});
  const auto& own = list.obj().at("instances").as_array();
  // In the token "a&b c" the ampersand becomes %26 and the space %20; left raw, the ampersand
  // would end the token parameter early.
  EXPECT_EQ(own[0].at("console_url"), "http://10.0.0.2:19000/?token=a%26b%20c");
  EXPECT_EQ(own[1].at("console_url"), "https://x.test/?token=t");
  EXPECT_TRUE(own[0].as_object().contains("status"));
  const auto& mine = list.obj().at("managed").as_array()[0];
  EXPECT_EQ(mine.at("console_url"), json::value("http://127.0.0.1:" + std::to_string(alice_port)));
  // Searches the raw body, so the model key would be caught under whatever field it appeared.
  EXPECT_EQ(list.raw.find("sk-test"), std::string::npos);

  const auto admins = hub_get("/hub/api/instances", hub_sign_in("13800000000"));
  ASSERT_EQ(admins.status, 200u) << admins.raw;
  EXPECT_TRUE(admins.obj().at("instances").as_array().empty());
  EXPECT_EQ(names(admins.obj().at("managed")), std::vector<std::string>{"管理员托管"});
}

// Calls the link builder directly and needs no server.
TEST(HubConsoleUrlTest, BuiltAsTheInterfaceBuildsThem) {
  struct Case {
    const char* name;
    const char *mode, *url, *host;
    std::int64_t port;
    const char* token;
    // nullopt means that no link is offered.
    std::optional<std::string> expected;
  };
  // An empty URL in url mode falls back to host and port, but a URL with a refused scheme gives no
  // link even though host "h" and port 1 are there. The scheme is matched in either case and the
  // address returned unchanged. 密 is three bytes in UTF-8, hence %E5%AF%86.
  const Case cases[] = {
      {"token with ampersand", "host-port", "", "10.0.0.2", 19000, "a&b c",
       "http://10.0.0.2:19000/?token=a%26b%20c"},
      {"token with unicode", "host-port", "", "h", 1, "密", "http://h:1/?token=%E5%AF%86"},
      {"no token", "host-port", "", "10.0.0.2", 19000, "", "http://10.0.0.2:19000"},
      {"URL mode", "url", "https://x.test/?token=t", "", 0, "", "https://x.test/?token=t"},
      {"URL mode without an address", "url", "", "10.0.0.2", 19000, "t",
       "http://10.0.0.2:19000/?token=t"},
      {"URL mode with a script address", "url", "javascript:alert(1)", "h", 1, "", std::nullopt},
      {"URL mode in capitals", "url", "HTTP://X.TEST/", "", 0, "", "HTTP://X.TEST/"},
      {"no address at all", "host-port", "", "", 0, "", std::nullopt},
  };
  for (const auto& k : cases)
    EXPECT_EQ(hub::console_url(k.mode, k.url, k.host, k.port, k.token), k.expected) << k.name;
}

// The hub's sign-in counts against the same limits as the API's.
class HubLimitsTest : public HubTest {
 protected:
  // Small enough for a few calls to reach both limits: a fourth request from the address, or a
  // second wrong code for the phone.
  HubLimitsTest() : HubTest({"--auth-rate", "3", "--sign-in-failures", "2"}) {}
};

TEST_F(HubLimitsTest, SharesTheRateLimitAndTheFailureCountWithTheApi) {
  ASSERT_EQ(send_code("13900000008").status, 200u);  // request 1 of the address
  const auto code = server_.latest_code("13900000008");
  std::string wrong = code;
  // Changes the first digit to one that surely differs, 4 to 5 or 9 to 0, so the guess keeps its
  // length and is still all digits.
  wrong[0] = wrong[0] == '9' ? '0' : char(wrong[0] + 1);
  EXPECT_EQ(hub_login("13900000008", wrong, own_origin()).status, 400u);  // 2; failure 1
  // Request 3, failure 2 of the phone: it counts the hub's failure and locks.
  const auto api = client_.post("/api/auth/login-by-phone",
                                json::object{{"phone", "13900000008"}, {"code", wrong}});
  EXPECT_EQ(api.status, 429u) << api.raw;
  EXPECT_NE(api.detail().find("锁定"), std::string::npos) << api.detail();
  // Even the right code is refused here, and the text tells this 429 from the lock's: the rate
  // limit answers before the phone's lock does.
  const auto rate = hub_login("13900000008", code, own_origin());  // request 4
  EXPECT_EQ(rate.status, 429u) << rate.raw;
  EXPECT_NE(rate.detail().find("请求过于频繁"), std::string::npos) << rate.detail();

  next_minute();  // the address may ask again; the phone stays locked, the right code too
  // The minute clears the rate limit but not the lock, so the failures counted by the hub and the
  // API together still hold on the hub.
  const auto locked = hub_login("13900000008", code, own_origin());
  EXPECT_EQ(locked.status, 429u) << locked.raw;
  EXPECT_NE(locked.detail().find("锁定"), std::string::npos) << locked.detail();
}

}  // namespace
}  // namespace orvanta::test
