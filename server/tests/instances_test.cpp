// Instances end to end: ownership, status probes (on request and in the
// background), diagnosis, maintenance and the message log, against the real
// server and its demo gateway.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

namespace json = boost::json;
namespace net = boost::asio;
using orvanta::test::PlatformServer;

// Exercises the instance routes of a live server, then the status probes it runs by itself. The
// InstancesTest tests share one demo server and read the gateway's port from its output and its
// token from a seeded instance. The instances they create can thus point at a live gateway, at the
// gateway with a wrong token, or at a port nobody listens on. The first test restarts that server,
// so the port is looked up at each use and never kept. The others sign in under numbers of their
// own, which keeps their list lengths exact. The BackgroundStatusTest tests start their own
// servers.
std::uint16_t closed_port() {
  net::io_context io;
  // Binding to port 0 makes the system choose a free port. The acceptor closes when the function
  // returns, which leaves a port that was just free and has no listener.
  net::ip::tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

class InstancesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new PlatformServer({"--demo", "--gateway-listen", "127.0.0.1:0"});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  std::uint16_t gateway_port() const {
    static const std::regex re(R"(demo gateway listening on http://127\.0\.0\.1:(\d+))");
    // The latest start's line.
    const auto out = server->output();
    std::string port;
    // Each match overwrites the one before, so after a restart, with two such lines in the output,
    // the second port wins. The iterator points into `out`, which is why the output is held in a
    // named variable.
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) {
      port = (*it)[1];
    }
    // std::stoi throws on an empty string, so this records beforehand that the gateway's line was
    // missing.
    EXPECT_FALSE(port.empty());
    return static_cast<std::uint16_t>(std::stoi(port));
  }

  // The demo gateway's token, as the seeded instances carry it.
  std::string gateway_token() {
    const auto list = server->client().get("/api/instances", server->admin_token());
    return std::string(list.arr().at(0).at("token").as_string());
  }

  // Returns the new instance's id. The body is taken by value as an object, so tests can write it
  // as a plain brace list.
  std::int64_t create(const std::string& token, json::object body) {
    const auto r = server->client().post("/api/instances", body, token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.obj().at("id").as_int64();
  }

  static PlatformServer* server;
};

PlatformServer* InstancesTest::server = nullptr;

TEST_F(InstancesTest, DemoSeedGivesOnlineInstancesInSeveralGroups) {
  const auto c = server->client();
  const auto token = server->admin_token();
  const auto list = c.get("/api/instances", token);
  ASSERT_EQ(list.status, 200u);
  std::set<std::string> groups;
  for (const auto& i : list.arr()) {
    groups.insert(std::string(i.at("group").as_string()));
    EXPECT_EQ(i.at("port").as_int64(), gateway_port());
  }
  EXPECT_GE(list.arr().size(), 3u);
  EXPECT_GE(groups.size(), 2u);
  const auto all = c.post("/api/instances/check-all-status", json::object{}, token);
  ASSERT_EQ(all.status, 200u);
  for (const auto& r : all.obj().at("results").as_array()) EXPECT_EQ(r.at("status"), "online");
  const auto configs = c.get("/api/model-configs", token);
  // One config pointing at the gateway is enough; the others may point elsewhere.
  bool points_at_gateway = false;
  for (const auto& m : configs.arr()) {
    points_at_gateway |= m.at("base_url") ==
                         json::value("http://127.0.0.1:" + std::to_string(gateway_port()) + "/v1");
  }
  EXPECT_TRUE(points_at_gateway);

  // The seed is idempotent: a restart (on another gateway port) points the
  // seeded instances at the new port and does not bring back a deleted one.
  const auto before = list.arr().size();
  // Deletes the last of the list, so the first seeded instance stays for gateway_token(), which
  // reads entry 0.
  const auto deleted = list.arr().back().at("id").as_int64();
  ASSERT_EQ(c.del("/api/instances/" + std::to_string(deleted), token).status, 200u);
  server->restart();
  const auto again = server->client().get("/api/instances", token);
  // Exactly one fewer: the deleted instance has not come back, and the remaining ones were not
  // seeded a second time.
  ASSERT_EQ(again.arr().size(), before - 1);
  // gateway_port() now finds the line printed by the restart, so this compares with the new port.
  for (const auto& i : again.arr()) EXPECT_EQ(i.at("port").as_int64(), gateway_port());
  const auto checked =
      server->client().post("/api/instances/check-all-status", json::object{}, token);
  // The stored ports match the gateway's, and this shows that the gateway really answers there.
  for (const auto& r : checked.obj().at("results").as_array()) EXPECT_EQ(r.at("status"), "online");
}

TEST_F(InstancesTest, OtherUsersGet404) {
  const auto c = server->client();
  const auto owner = server->sign_in("13900000101");
  const auto other = server->sign_in("13900000102");
  const auto id = create(owner, {{"name", "mine"}, {"host", "127.0.0.1"}, {"port", 1}});
  const auto path = "/api/instances/" + std::to_string(id);
  struct Case {
    std::string method, path;
    // Without a value the request is sent with no body at all.
    std::optional<json::value> body;
  };
  const Case cases[] = {
      {"GET", path, std::nullopt},
      {"PUT", path, json::object{{"name", "stolen"}}},
      {"DELETE", path, std::nullopt},
      {"PUT", path + "/status?status=online", std::nullopt},
      {"POST", path + "/check-status", std::nullopt},
      {"GET", path + "/messages", std::nullopt},
      {"POST", path + "/diagnose", std::nullopt},
      {"POST", path + "/restart", std::nullopt},
      {"POST", path + "/clear-cache", std::nullopt},
  };
  for (const auto& k : cases) {
    const auto body = k.body ? std::optional(json::serialize(*k.body)) : std::nullopt;
    const auto r = c.request(k.method, k.path, body, other);
    EXPECT_EQ(r.status, 404u) << k.method << " " << k.path;
  }
  EXPECT_TRUE(c.get("/api/instances", other).arr().empty());
  // The 404s alone do not show that nothing happened. The owner still finds the instance under its
  // old name, so neither the PUT nor the DELETE took effect.
  EXPECT_EQ(c.get(path, owner).obj().at("name"), "mine");
}

TEST_F(InstancesTest, CreateAndUpdateValidateAndKeepAbsentFields) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000103");
  struct Case {
    const char* name;
    json::object body;
  };
  // Each case has one fault, and apart from the first all carry a name, so the missing name cannot
  // be what refuses them. 70000 is above 65535, the largest TCP port.
  const Case bad[] = {
      {"no name", {{"host", "h"}}},
      {"port as text", {{"name", "a"}, {"port", "80"}}},
      {"port out of range", {{"name", "a"}, {"port", 70000}}},
      {"unknown mode", {{"name", "a"}, {"connection_mode", "ssh"}}},
      {"tasks not a list", {{"name", "a"}, {"tasks", "x"}}},
  };
  for (const auto& k : bad) {
    const auto r = c.post("/api/instances", k.body, token);
    EXPECT_EQ(r.status, 400u) << k.name;
    EXPECT_FALSE(r.detail().empty()) << k.name;
  }
  // This user has created nothing else, so an empty list proves that no refused request left an
  // instance behind.
  EXPECT_TRUE(c.get("/api/instances", token).arr().empty());

  const auto id = create(token, {{"name", "box"},
                                 {"host", "127.0.0.1"},
                                 {"port", 19000},
                                 {"token", "t1"},
                                 {"group", "开发环境"},
                                 {"tasks", json::array{"a"}}});
  const auto path = "/api/instances/" + std::to_string(id);
  // The update names two fields. The token, group and tasks set at creation are absent from it and
  // must keep their values, while an explicit null is accepted for the model binding.
  const auto r =
      c.put(path, json::object{{"name", "box2"}, {"bound_model_config_id", nullptr}}, token);
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.obj().at("name"), "box2");
  EXPECT_EQ(r.obj().at("token"), "t1");
  EXPECT_EQ(r.obj().at("group"), "开发环境");
  EXPECT_EQ(r.obj().at("tasks"), (json::array{"a"}));
  EXPECT_EQ(r.obj().at("status"), "offline");
  const auto status = c.request("PUT", path + "/status?status=busy", std::nullopt, token);
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(c.request("PUT", path + "/status?status=evil", std::nullopt, token).status, 400u);
  // Read after the refused "evil", so it shows both that "busy" was stored and that a refused
  // value leaves it alone.
  EXPECT_EQ(c.get(path, token).obj().at("status"), "busy");
  const auto del = c.del(path, token);
  EXPECT_EQ(del.status, 200u);
  EXPECT_TRUE(del.is_json());
  EXPECT_EQ(c.get(path, token).status, 404u);
}

TEST_F(InstancesTest, StatusProbesListeningAndClosedPorts) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000104");
  const auto up = create(token, {{"name", "up"}, {"host", "127.0.0.1"}, {"port", gateway_port()}});
  const auto down =
      create(token, {{"name", "down"}, {"host", "127.0.0.1"}, {"port", closed_port()}});
  // In "url" mode the address comes from `instance_url`, here with a host name and a trailing
  // slash, and no host or port is given.
  const auto by_url =
      create(token, {{"name", "url"},
                     {"connection_mode", "url"},
                     {"instance_url", "http://localhost:" + std::to_string(gateway_port()) + "/"}});
  // With neither host, port nor URL there is nothing to connect to; the probe reports "offline"
  // and does not fail.
  const auto no_address = create(token, {{"name", "none"}});
  struct Case {
    std::int64_t id;
    const char* status;
  };
  // Listed in the order of creation, because the loop over the check-all results compares entry i
  // with case i.
  const Case cases[] = {
      {up, "online"}, {down, "offline"}, {by_url, "online"}, {no_address, "offline"}};
  for (const auto& k : cases) {
    const auto r =
        c.post("/api/instances/" + std::to_string(k.id) + "/check-status", json::object{}, token);
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.obj().at("status"), k.status) << k.id;
  }
  const auto all = c.post("/api/instances/check-all-status", json::object{}, token);
  ASSERT_EQ(all.status, 200u);
  const auto& results = all.obj().at("results").as_array();
  // The fixed count holds because this user owns just these four; it also guards the indexing
  // below.
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].at("instance_id").as_int64(), cases[i].id);
    EXPECT_EQ(results[i].at("status"), cases[i].status);
  }
  // An online probe records the time of activity.
  EXPECT_FALSE(
      c.get("/api/instances/" + std::to_string(up), token).obj().at("last_active").is_null());
}

TEST_F(InstancesTest, DiagnosisAndMaintenance) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000105");
  const auto good = create(token, {{"name", "good"},
                                   {"host", "127.0.0.1"},
                                   {"port", gateway_port()},
                                   {"token", gateway_token()}});
  const auto bad_token = create(
      token, {{"name", "bad"}, {"host", "127.0.0.1"}, {"port", gateway_port()}, {"token", "nope"}});
  const auto closed =
      create(token, {{"name", "closed"}, {"host", "127.0.0.1"}, {"port", closed_port()}});
  struct Case {
    std::int64_t id;
    const char* status;
    // The checks build on each other: without a connection there is no auth, and without auth no
    // models.
    bool connection, auth, models;
    unsigned restart;  // answer of restart and clear-cache
  };
  // "degraded" is the instance that can be reached but refuses the token. Maintenance works on the
  // fully working instance alone; the other two answer 409.
  const Case cases[] = {
      {good, "online", true, true, true, 200},
      {bad_token, "degraded", true, false, false, 409},
      {closed, "offline", false, false, false, 409},
  };
  for (const auto& k : cases) {
    const auto base = "/api/instances/" + std::to_string(k.id);
    const auto d = c.post(base + "/diagnose", json::object{}, token);
    ASSERT_EQ(d.status, 200u);
    EXPECT_EQ(d.obj().at("status"), k.status) << k.id;
    const auto& checks = d.obj().at("checks").as_object();
    EXPECT_EQ(checks.at("connection").as_bool(), k.connection) << k.id;
    EXPECT_EQ(checks.at("auth").as_bool(), k.auth) << k.id;
    EXPECT_EQ(checks.at("models").as_bool(), k.models) << k.id;
    // `status` is a C string, so one side is made a std::string to compare the text and not the
    // pointers. Issues are empty exactly when the instance is online.
    EXPECT_EQ(d.obj().at("issues").as_array().empty(), k.status == std::string("online"));
    EXPECT_FALSE(d.obj().at("fixed").as_bool());
    // The restart goes first, so for the working instance clear-cache must already succeed right
    // after it.
    for (const char* action : {"/restart", "/clear-cache"}) {
      const auto r = c.post(base + action, json::object{}, token);
      EXPECT_EQ(r.status, k.restart) << k.id << action;
      if (r.status == 200) {
        EXPECT_FALSE(std::string(r.obj().at("message").as_string()).empty());
      } else {
        EXPECT_FALSE(r.detail().empty());
      }
    }
  }
  // After the restart the gateway answers again.
  const auto again =
      c.post("/api/instances/" + std::to_string(good) + "/diagnose", json::object{}, token);
  EXPECT_EQ(again.obj().at("status"), "online");
}

// The caller gives the time, so the order and the matches between entries are fixed and do not
// depend on the clock.
json::object log_entry(const std::string& content, const std::string& ts) {
  return {{"role", "user"}, {"content", content}, {"timestamp", ts}};
}

TEST_F(InstancesTest, MessageLogKeepsOlderHistory) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000106");
  const auto id = create(token, {{"name", "chat"}});
  const auto path = "/api/instances/" + std::to_string(id);
  json::array first{log_entry("m1", "2026-01-01T10:00:00.000Z"),
                    log_entry("m2", "2026-01-01T10:01:00.000Z"),
                    log_entry("m3", "2026-01-01T10:02:00.000Z")};
  ASSERT_EQ(c.put(path, json::object{{"messages", first}}, token).status, 200u);
  // A later write carries only its window: m3 edited and m4 added.
  json::array window{log_entry("m3 edited", "2026-01-01T10:02:00.000Z"),
                     log_entry("m4", "2026-01-01T10:03:00.000Z")};
  const auto w = c.put(path, json::object{{"messages", window}}, token);
  ASSERT_EQ(w.status, 200u);
  // The update answers with the two messages it was given, while the log read next holds four.
  EXPECT_EQ(w.obj().at("messages").as_array().size(), 2u);
  const auto all = c.get(path + "/messages?limit=10", token);
  ASSERT_EQ(all.status, 200u);
  std::vector<std::string> contents;
  for (const auto& m : all.obj().at("messages").as_array()) {
    contents.emplace_back(m.at("content").as_string());
  }
  // m1 and m2 are older than the window and stay. The edited entry has m3's time, 10:02, and takes
  // its place; m4 has a new time and is added.
  EXPECT_EQ(contents, (std::vector<std::string>{"m1", "m2", "m3 edited", "m4"}));
  // "%3A" is an encoded colon. `before` excludes its own time, so m1 and m2 qualify for 10:02; a
  // limit of 1 picks the newer, m2, and `has_more` is true because m1 remains.
  const auto page = c.get(path + "/messages?before=2026-01-01T10%3A02%3A00.000Z&limit=1", token);
  ASSERT_EQ(page.status, 200u);
  ASSERT_EQ(page.obj().at("messages").as_array().size(), 1u);
  EXPECT_EQ(page.obj().at("messages").as_array()[0].at("content"), "m2");
  EXPECT_TRUE(page.obj().at("has_more").as_bool());
  // A bad entry changes nothing.
  const auto bad =
      c.put(path, json::object{{"messages", json::array{json::object{{"role", "user"}}}}}, token);
  EXPECT_EQ(bad.status, 400u);
  // The refused entry had a role but no content or time. The log still has the four messages from
  // before.
  EXPECT_EQ(c.get(path + "/messages", token).obj().at("messages").as_array().size(), 4u);
}

// Background status probes: no check-status call anywhere below.
json::array instances_of(const PlatformServer& server, const std::string& token) {
  const auto r = server.client().get("/api/instances", token);
  EXPECT_EQ(r.status, 200u) << r.raw;
  return r.arr();
}

// Polls the user's instances until `done` holds for the list, up to `seconds`.
bool eventually(const PlatformServer& server, const std::string& token, double seconds,
                const std::function<bool(const json::array&)>& done) {
  // A steady clock, so a change of the system time cannot shorten or stretch the wait. When the
  // condition never holds, the full time is spent, so a test that expects false always takes that
  // long.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done(instances_of(server, token))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool all_have(const json::array& list, const char* status) {
  // std::all_of is true for an empty list, so without the first check a user with no instances
  // would count as having the status.
  return !list.empty() && std::all_of(list.begin(), list.end(), [&](const json::value& i) {
    return i.at("status") == status;
  });
}

TEST(BackgroundStatusTest, DemoInstancesAreOnlineSoonAfterStart) {
  PlatformServer server({"--demo", "--gateway-listen", "127.0.0.1:0"});
  auto token = server.admin_token();
  // No probe interval is given, so the server's default schedule has to bring the instances online
  // within ten seconds. The list after `<<` is fetched only if the expectation fails.
  EXPECT_TRUE(eventually(server, token, 10, [](const json::array& l) {
    return all_have(l, "online");
  })) << json::serialize(instances_of(server, token));
  for (const auto& i : instances_of(server, token)) EXPECT_FALSE(i.at("last_active").is_null());
}

TEST(BackgroundStatusTest, FollowsAnInstanceOnlyWhileSomeoneSignedInWithinTheHour) {
  // With a round every second, the five-second waits below leave room for several.
  PlatformServer server({"--status-probe-interval", "1"});
  auto token = server.sign_in("13900000105");
  auto listener = std::make_unique<net::io_context>();
  // The io_context is never run and nothing accepts: the system completes connections to a
  // listening socket by itself, which is enough for a probe to succeed.
  auto acceptor = std::make_unique<net::ip::tcp::acceptor>(
      *listener, net::ip::tcp::endpoint{net::ip::make_address("127.0.0.1"), 0});
  const auto created = server.client().post(
      "/api/instances",
      json::object{
          {"name", "watched"}, {"host", "127.0.0.1"}, {"port", acceptor->local_endpoint().port()}},
      token);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto path = "/api/instances/" + std::to_string(created.obj().at("id").as_int64());
  EXPECT_TRUE(eventually(server, token, 5, [](const json::array& l) {
    // all_have() is false for an empty list, so `l[0]` is read only when there is an entry.
    return all_have(l, "online") && !l[0].at("last_active").is_null();
  }));
  // Destroying the acceptor closes the socket, so later connections to the port are refused.
  acceptor.reset();
  EXPECT_TRUE(
      eventually(server, token, 5, [](const json::array& l) { return all_have(l, "offline"); }));

  // Two hours on, with no sign-in since, nothing is probed.
  server.set_clock_offset(2 * 3600);
  // The new listener may get another port, so the instance is updated to it. It can then be
  // reached again, and staying "offline" can only mean that no probe looked.
  acceptor = std::make_unique<net::ip::tcp::acceptor>(
      *listener, net::ip::tcp::endpoint{net::ip::make_address("127.0.0.1"), 0});
  ASSERT_EQ(server.client()
                .put(path, json::object{{"port", acceptor->local_endpoint().port()}}, token)
                .status,
            200u);
  // Three seconds cover about three rounds at this interval, and all of them must leave the status
  // alone.
  EXPECT_FALSE(
      eventually(server, token, 3, [](const json::array& l) { return all_have(l, "online"); }));
  // A sign-in wakes the probes again.
  server.sign_in("13900000106");
  // The sign-in came from a different user than the owner, and still the owner's instance is
  // probed again: a recent sign-in by anyone is enough.
  EXPECT_TRUE(
      eventually(server, token, 5, [](const json::array& l) { return all_have(l, "online"); }));
}

}  // namespace
