// Managed instances end to end: creation on the port pool until "running",
// ownership, the administrator's view, stop/start/delete, a server restart,
// the owner's account deleted and the usage counts kept.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "harness.h"

namespace {

namespace json = boost::json;
namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using orvanta::test::PlatformServer;
using orvanta::test::sql_int;
using Clock = std::chrono::steady_clock;

// Opens and binds an acceptor without listening, which is enough to learn whether the port is
// taken. The acceptor closes on return, so the answer holds only for that moment. An error from
// open is overwritten by bind, but bind fails on an unopened socket too, so the result is still
// false.
bool port_free(std::uint16_t port) {
  net::io_context io;
  net::ip::tcp::acceptor a(io);
  boost::system::error_code ec;
  a.open(net::ip::tcp::v4(), ec);
  a.bind({net::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// The kernel completes a handshake for a listening socket before the program accepts it. True
// therefore means that something listens on the port, not that it would answer an HTTP request.
bool answers(std::uint16_t port) {
  net::io_context io;
  net::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Two consecutive free loopback ports below the ephemeral range, so that
// test processes running side by side get pools of their own.
std::uint16_t free_pool_start() {
  std::mt19937 rng(std::random_device{}());
  // Both ends are inclusive: the largest pick is 31000, so the second port of a pair is at most
  // 31001.
  std::uniform_int_distribution<int> pick(20000, 31000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto p = static_cast<std::uint16_t>(pick(rng));
    // Both ports must be free at the same try; if only one is, the pair is dropped and a new
    // random start is picked. Ports are passed on as numbers, not as open sockets, because the
    // server has to bind them itself.
    if (port_free(p) && port_free(p + 1)) return p;
  }
  throw std::runtime_error("no free port pair");
}

// A complete, valid creation body for an instance that uses the caller's own model key. Tests that
// need a bad body copy it and spoil one field, so a refusal can be traced to that field.
json::object own_key(const std::string& name) {
  return {{"name", name},
          {"model_provider", "deepseek"},
          {"api_key", "sk-test"},
          {"base_url", "https://api.example.com/v1"},
          {"models", json::array{"m1", "m2"}},
          {"default_model", "m1"}};
}

std::vector<std::string> with_pool(std::uint16_t pool, std::vector<std::string> args) {
  // The range is written with both ends included: a pool of 20500 becomes "20500-20501", two
  // ports. The arguments were taken by value, so the caller's list stays as it was.
  args.insert(args.end(), {"--port-pool", std::to_string(pool) + "-" + std::to_string(pool + 1)});
  return args;
}

// Gives each test its own server process state and a pool of exactly two ports. Many expectations
// below count on that size: two instances fill the pool, and a third creation is refused.
class PlatformInstancesTest : public ::testing::Test {
 protected:
  // Derived fixtures pass further server options here; the port pool is appended to them, so they
  // need not know which ports were picked.
  explicit PlatformInstancesTest(std::vector<std::string> extra_args = {})
      : pool(free_pool_start()), server(with_pool(pool, std::move(extra_args))) {}

  // A running instance of a fresh user: its id and the owner's token.
  std::pair<std::int64_t, std::string> running_instance(const std::string& phone) {
    const auto owner = server.sign_in(phone);
    const auto created = server.client().post("/api/platform-instances", own_key("流式"), owner);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one. If creation failed, the at("id") below throws and ends
    // the test.
    EXPECT_EQ(created.status, 201u) << created.raw;
    const auto id = created.obj().at("id").as_int64();
    // Creation may be answered while the instance is still being brought up, so the status is
    // awaited here. Callers can use the instance straight away.
    EXPECT_EQ(settled(id, owner).at("status"), "running");
    return {id, owner};
  }

  // Polls the record until its status leaves "creating".
  json::object settled(std::int64_t id, const std::string& token) {
    const auto path = "/api/platform-instances/" + std::to_string(id);
    // At most 100 polls with 50 ms between them, so about five seconds plus the time of the
    // requests themselves.
    for (int i = 0; i < 100; ++i) {
      auto r = server.client().get(path, token);
      EXPECT_EQ(r.status, 200u);
      // Any status other than "creating" ends the wait, including "error". The caller has to check
      // which one it got.
      if (r.obj().at("status") != "creating") return r.obj();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The empty object returned after this failure makes a caller's at("status") throw, so the
    // test stops there instead of going on with a half-made instance.
    ADD_FAILURE() << "still creating";
    return {};
  }

  std::uint16_t pool;
  PlatformServer server;
};

// One user cannot take the whole pool: beyond the quota a 409 says so, while
// other users still get ports and a deleted instance frees a place.
TEST(PlatformInstanceQuotaTest, EachUserHoldsAtMostTheQuota) {
  // Two ports with a quota of one keep the two limits apart: the owner's second request is refused
  // while a port is still free.
  const auto pool = free_pool_start();
  PlatformServer server({"--port-pool", std::to_string(pool) + "-" + std::to_string(pool + 1),
                         "--instance-quota", "1"});
  const auto c = server.client();
  const auto owner = server.sign_in("13900000311");
  const auto other = server.sign_in("13900000312");
  const auto first = c.post("/api/platform-instances", own_key("第一个"), owner);
  ASSERT_EQ(first.status, 201u) << first.raw;
  const auto over = c.post("/api/platform-instances", own_key("第二个"), owner);
  EXPECT_EQ(over.status, 409u) << over.raw;
  // The text is compared as well as the status, since a full pool also answers 409. The number in
  // the message is the quota given on the command line.
  EXPECT_NE(over.detail().find("最多可创建 1 个平台实例"), std::string::npos) << over.detail();
  // The refused request must leave no record behind.
  EXPECT_EQ(c.get("/api/platform-instances", owner).arr().size(), 1u);
  EXPECT_EQ(c.post("/api/platform-instances", own_key("别人的"), other).status, 201u);
  const auto id = first.obj().at("id").as_int64();
  ASSERT_EQ(c.del("/api/platform-instances/" + std::to_string(id), owner).status, 200u);
  // By now the other user holds one of the two ports. This creation succeeds only if the deletion
  // gave back both the owner's quota place and the port.
  EXPECT_EQ(c.post("/api/platform-instances", own_key("又一个"), owner).status, 201u);
}

TEST_F(PlatformInstancesTest, CreationValidatesItsBody) {
  const auto token = server.sign_in("13900000301");
  struct Case {
    const char* name;
    json::object body;
  };
  // Each call of own_key returns a fresh object, so erasing the key here does not touch the body
  // spoiled next.
  auto no_key = own_key("x");
  no_key.erase("api_key");
  auto bad_url = own_key("x");
  bad_url["base_url"] = "ftp://x";
  const Case cases[] = {
      {"no name", {{"model_provider", "openai"}}},
      {"no provider", {{"name", "x"}}},
      {"no key", no_key},
      {"bad base url", bad_url},
      {"shared without config", {{"name", "x"}, {"model_provider", "shared"}}},
      {"shared with unknown config",
       {{"name", "x"}, {"model_provider", "shared"}, {"model_config_id", 424242}}},
  };
  // The case name is streamed into each expectation, because all cases fail on the same lines and
  // could not be told apart otherwise.
  for (const auto& k : cases) {
    const auto r = server.client().post("/api/platform-instances", k.body, token);
    EXPECT_EQ(r.status, 400u) << k.name;
    EXPECT_FALSE(r.detail().empty()) << k.name;
  }
  // Six refused bodies must not have reserved a port: validation has to come before allocation, or
  // bad requests would use up the pool.
  EXPECT_EQ(server.client().get("/api/platform-instances/port-status", token).obj().at("allocated"),
            0);
}

// A shared model configuration makes a managed instance only for a caller to
// whom the model list shows it: one whose allowed_roles leave out the caller's
// role answers exactly as a configuration that does not exist, and gives away
// neither its address nor its models.
TEST_F(PlatformInstancesTest, SharedConfigurationsHoldTheirAllowedRoles) {
  const auto c = server.client();
  const auto admin = server.admin_token();
  const auto user = server.sign_in("13900000304");
  const auto owner = server.sign_in("13900000305");
  const auto ops = server.account_token("ops", "admin");

  // Creates a model configuration as the given user and returns its id. The address doubles as the
  // name, and every configuration offers the same recognisable model, so a leak of either is easy
  // to search for.
  const auto config = [&](const std::string& token, const std::string& base_url,
                          json::object extra) {
    json::object body{{"name", base_url},
                      {"provider", "openai"},
                      {"api_key", "sk-config"},
                      {"base_url", base_url},
                      {"models", json::array{"secret-model"}},
                      {"default_model", "secret-model"}};
    // Entries in extra are assigned last, so they add to the defaults and would replace one with
    // the same key.
    for (auto& kv : extra) body[kv.key()] = kv.value();
    const auto r = c.post("/api/model-configs", body, token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.obj().at("id").as_int64();
  };
  const auto open = config(admin, "https://open.example/v1", {{"is_platform", true}});
  const auto restricted = config(admin, "https://restricted.example/v1",
                                 {{"is_platform", true}, {"allowed_roles", json::array{"admin"}}});
  const auto switched_off =
      config(admin, "https://off.example/v1", {{"is_platform", true}, {"is_active", false}});
  const auto private_one = config(owner, "https://private.example/v1", {});
  const auto shared_narrow = config(owner, "https://narrow.example/v1",
                                    {{"is_public", true}, {"allowed_roles", json::array{"admin"}}});

  // The answer for an id that does not exist is the yardstick. Every refused case below must match
  // its status and its message, so a caller cannot learn from the difference that a configuration
  // exists.
  const auto unknown = c.post(
      "/api/platform-instances",
      json::object{{"name", "x"}, {"model_provider", "shared"}, {"model_config_id", 424242}}, user);
  ASSERT_EQ(unknown.status, 400u);
  // One caller, one configuration and whether that caller may build an instance on it.
  struct Case {
    const char* name;
    std::string token;
    std::int64_t config;
    bool allowed;
  };
  const Case cases[] = {
      {"user, open platform config", user, open, true},
      {"user, platform config for admins", user, restricted, false},
      {"user, platform config for admins, id as text", user, restricted, false},
      {"admin, platform config for admins", ops, restricted, true},
      {"user, switched-off config", user, switched_off, false},
      {"user, another user's private config", user, private_one, false},
      {"user, another user's shared config for admins", user, shared_narrow, false},
      {"owner, own shared config for admins", owner, shared_narrow, true},
  };
  for (const auto& k : cases) {
    json::value id = k.config;
    // The ending of the case name decides that the id is sent as a string instead of a number.
    // Renaming that case would quietly turn it into a copy of the one before it.
    if (std::string_view(k.name).ends_with("as text")) id = std::to_string(k.config);
    const auto r = c.post(
        "/api/platform-instances",
        json::object{{"name", "共享实例"}, {"model_provider", "shared"}, {"model_config_id", id}},
        k.token);
    if (k.allowed) {
      EXPECT_EQ(r.status, 201u) << k.name << r.raw;
      // EXPECT does not stop the loop, so the status is asked again before reading fields that a
      // refusal would not have.
      if (r.status == 201u) {
        EXPECT_EQ(r.obj().at("default_model"), "secret-model") << k.name;
        // Three cases are allowed but the pool has two ports. Without this deletion the third
        // would be refused for want of a port, and the last check of the test would find the
        // user's instance.
        c.del("/api/platform-instances/" + std::to_string(r.obj().at("id").as_int64()), k.token);
      }
      continue;
    }
    EXPECT_EQ(r.status, unknown.status) << k.name << r.raw;
    EXPECT_EQ(r.detail(), unknown.detail()) << k.name;
    // Every address used above contains ".example", so this one search covers all configurations.
    // It looks at the raw answer to catch a leak in any field, not only in the message.
    EXPECT_EQ(r.raw.find(".example"), std::string::npos) << k.name << r.raw;
    EXPECT_EQ(r.raw.find("secret-model"), std::string::npos) << k.name << r.raw;
  }
  // The user's one permitted instance was deleted in the loop, so anything listed here would have
  // been left by a refused request.
  EXPECT_TRUE(c.get("/api/platform-instances", user).arr().empty());
}

TEST_F(PlatformInstancesTest, LifecycleOnTheBoundedPool) {
  const auto c = server.client();
  const auto owner = server.sign_in("13900000302");
  const auto other = server.sign_in("13900000303");
  const auto admin = server.admin_token();

  const auto created = c.post("/api/platform-instances", own_key("我的专属实例"), owner);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto id = created.obj().at("id").as_int64();
  const auto path = "/api/platform-instances/" + std::to_string(id);
  auto record = settled(id, owner);
  // The instance's own error message is printed on failure, since the status alone would not tell
  // why it did not come up.
  EXPECT_EQ(record.at("status"), "running") << record.at("error_message");
  const auto port = static_cast<std::uint16_t>(record.at("port").as_int64());
  EXPECT_GE(port, pool);
  EXPECT_LE(port, pool + 1);
  EXPECT_TRUE(answers(port));
  // The model list is asked for under the instance's path on the platform, with the owner's
  // platform token, not at the instance's port.
  const auto models = c.get(path + "/v1/models", owner);
  EXPECT_EQ(models.status, 200u);
  EXPECT_FALSE(models.obj().at("data").as_array().empty());
  const auto chat = c.post(
      path + "/v1/chat/completions",
      json::object{
          {"model", "default"},
          {"messages", json::array{json::object{{"role", "system"}, {"content", "你是产品经理"}},
                                   json::object{{"role", "user"}, {"content", "你好"}}}},
          {"stream", false}},
      owner);
  ASSERT_EQ(chat.status, 200u) << chat.raw;
  const std::string reply(
      chat.obj().at("choices").as_array()[0].at("message").at("content").as_string());
  // The reply has to mention the role named in the system message, which shows that the whole
  // conversation reached the instance and not just the last question.
  EXPECT_NE(reply.find("产品经理"), std::string::npos);
  // The body is valid JSON but an array, not an object, so this exercises the check of the shape
  // and not the parser. It goes through request because the text must be sent as it stands.
  EXPECT_EQ(c.request("POST", path + "/v1/chat/completions", std::string("[1]"), owner).status,
            400u);

  // The second fills the pool; a third is refused.
  const auto second = c.post("/api/platform-instances", own_key("第二个"), other);
  ASSERT_EQ(second.status, 201u);
  const auto full = c.post("/api/platform-instances", own_key("第三个"), other);
  EXPECT_EQ(full.status, 409u);
  EXPECT_FALSE(full.detail().empty());
  const auto ports = c.get("/api/platform-instances/port-status", owner);
  EXPECT_EQ(ports.obj().at("total"), 2);
  EXPECT_EQ(ports.obj().at("allocated"), 2);
  EXPECT_EQ(ports.obj().at("available"), 0);
  // The comparison is of whole arrays, so the ports must be listed in ascending order. For a pool
  // starting at 25000 the expected value is [25000, 25001].
  EXPECT_EQ(ports.obj().at("used_ports"),
            (json::array{std::int64_t{pool}, std::int64_t{pool} + 1}));

  // Each user sees their own; the administrator sees all, with owner names.
  EXPECT_EQ(c.get("/api/platform-instances", owner).arr().size(), 1u);
  EXPECT_EQ(c.get("/api/platform-instances", other).arr().size(), 1u);
  const auto all = c.get("/api/platform-instances", admin);
  ASSERT_EQ(all.arr().size(), 2u);
  for (const auto& i : all.arr()) EXPECT_FALSE(i.at("user_name").as_string().empty());
  // A stranger gets 404, the same as for an instance that is not there, instead of an answer that
  // would confirm the id. The list includes stop and DELETE, so the steps that follow also show
  // that none of them took effect.
  for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"PUT", ""}, {"POST", "/stop"}, {"POST", "/start"}, {"DELETE", ""}}) {
    const auto r = c.request(method, path + suffix, std::string("{}"), other);
    EXPECT_EQ(r.status, 404u) << method << suffix;
  }

  // Stop closes the port, start opens it again.
  EXPECT_EQ(c.post(path + "/stop", json::object{}, owner).status, 200u);
  EXPECT_EQ(c.get(path, owner).obj().at("status"), "stopped");
  // There is no waiting loop here: the listener must be closed by the time the stop request is
  // answered. The same holds for the open port after start.
  EXPECT_FALSE(answers(port));
  // Stopping what is already stopped is a conflict, not a silent success. The test with racing
  // stops builds on this to find the one that won.
  EXPECT_EQ(c.post(path + "/stop", json::object{}, owner).status, 409u);
  EXPECT_EQ(c.post(path + "/start", json::object{}, owner).status, 200u);
  EXPECT_EQ(c.get(path, owner).obj().at("status"), "running");
  EXPECT_TRUE(answers(port));

  // A restart of the server serves it again.
  server.restart();
  // The instance is found under its old id and is polled again, because the server may still be
  // bringing it up after the restart.
  EXPECT_EQ(settled(id, owner).at("status"), "running");
  EXPECT_TRUE(answers(port));

  // The administrator may delete any; the port returns to the pool.
  const auto del = server.client().del(path, admin);
  EXPECT_EQ(del.status, 200u);
  EXPECT_TRUE(del.is_json());
  EXPECT_FALSE(answers(port));
  // One of the two ports is free again; the other user's instance still holds the second.
  EXPECT_EQ(server.client().get("/api/platform-instances/port-status", owner).obj().at("available"),
            1);
}

// The smallest chat request the tests use: no system message and no streaming, so one call gives
// one complete answer to count.
json::object one_question() {
  return {{"model", "default"},
          {"messages", json::array{json::object{{"role", "user"}, {"content", "你好"}}}},
          {"stream", false}};
}

// Deleting an account takes what it owned with it: its instance's listener
// stops, the port goes back to the pool and a new instance there answers with
// its own token; its files' bytes leave the disk.
TEST_F(PlatformInstancesTest, DeletingTheOwnerFreesItsPortAndItsFiles) {
  const auto [id, owner] = running_instance("13900000331");
  const auto c = server.client();
  const auto port = static_cast<std::uint16_t>(
      c.get("/api/platform-instances/" + std::to_string(id), owner).obj().at("port").as_int64());
  // Stores a small file on the account, so that there is something on disk for the deletion to
  // remove.
  const auto pasted =
      c.post("/api/files/paste", json::object{{"data", "data:text/plain;base64,aGVsbG8="}}, owner);
  ASSERT_EQ(pasted.status, 200u) << pasted.raw;
  // The path is read while the owner still exists. The test looks at the disk itself, since the
  // account's token can hardly be used to ask about the file afterwards.
  const std::string bytes(pasted.obj().at("local_path").as_string());
  ASSERT_TRUE(std::filesystem::exists(bytes));
  const auto user = c.get("/api/auth/me", owner).obj().at("id").as_int64();

  ASSERT_EQ(c.del("/api/users/" + std::to_string(user), server.admin_token()).status, 200u);
  // File, listener and record are checked directly after the answer, without polling, so the
  // clean-up has to be finished before the deletion is reported as done.
  EXPECT_FALSE(std::filesystem::exists(bytes));
  EXPECT_FALSE(answers(port));
  EXPECT_TRUE(c.get("/api/platform-instances", server.admin_token()).arr().empty());

  // Both pool ports are free again; one of the new instances gets the old port.
  const auto other = server.sign_in("13900000332");
  // Neither instance is deleted between the rounds. Holding both ports at once makes sure the old
  // one is in use again, whichever port the pool hands out first.
  for (const auto* name : {"接手一", "接手二"}) {
    const auto created = c.post("/api/platform-instances", own_key(name), other);
    ASSERT_EQ(created.status, 201u) << created.raw;
    const auto again = created.obj().at("id").as_int64();
    EXPECT_EQ(settled(again, other).at("status"), "running");
    const auto path = "/api/platform-instances/" + std::to_string(again);
    // A listener left over from the deleted account would still expect its own token, so a 200
    // shows that the new instance is the one answering.
    EXPECT_EQ(c.post(path + "/v1/chat/completions", one_question(), other).status, 200u) << name;
  }
}

// Usage counts reach the database while the instance runs (every 30 s of the
// server's clock), at a clean stop of the server and at the instance's stop,
// once even for stops that race.
TEST_F(PlatformInstancesTest, UsageCountsSurviveKillsRestartsAndRacingStops) {
  const auto [id, owner] = running_instance("13900000333");
  const auto path = "/api/platform-instances/" + std::to_string(id);
  // Reads the row directly from the database, past anything the server holds in memory. A missing
  // row gives -1, which no expected count can equal.
  const auto stored = [&] {
    return sql_int(server.data_dir(),
                   "SELECT total_messages FROM platform_instances WHERE id = " + std::to_string(id))
        .value_or(-1);
  };
  // ASSERT inside a lambda leaves only the lambda. A failed request ends the asking, and the
  // counts checked afterwards then fail as well.
  const auto ask = [&](int times) {
    for (int i = 0; i < times; ++i)
      ASSERT_EQ(server.client().post(path + "/v1/chat/completions", one_question(), owner).status,
                200u);
  };
  // The count as the owner sees it through the server. It must be right at once, even while the
  // database still lags behind.
  const auto total = [&] {
    return server.client().get(path, owner).obj().at("total_messages").as_int64();
  };

  ask(2);
  EXPECT_EQ(total(), 2);
  // Moves the server's clock just past the 30 second mark, so the periodic save falls due without
  // the test having to wait for it.
  server.set_clock_offset(31);
  // The save happens in the background; up to 250 looks 20 ms apart allow it about five seconds.
  for (int i = 0; i < 250 && stored() != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(total(), 2);  // saved counts are not added twice

  // A hard kill leaves no chance to save on the way out, so the two messages seen after the start
  // can only come from the periodic save.
  server.kill_hard();
  server.start();
  EXPECT_EQ(settled(id, owner).at("status"), "running");
  EXPECT_EQ(total(), 2);

  ask(1);
  server.restart();  // a clean stop saves what the 30 s have not
  EXPECT_EQ(settled(id, owner).at("status"), "running");
  EXPECT_EQ(total(), 3);

  // The count stands at 3 and one more message makes 4, not yet saved when the stops begin. A
  // second save of the same message would show as 5.
  ask(1);
  std::vector<std::thread> stops;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 4; ++i) {
    stops.emplace_back([&] {
      // The threads only count successes and leave the expectations to the main thread. The
      // counter is atomic because several of them may raise it at the same time.
      if (server.client().post(path + "/stop", json::object{}, owner).status == 200u) ++accepted;
    });
  }
  // The threads use the test's local variables by reference, so all must have ended before the
  // results are read or the test returns.
  for (auto& t : stops) t.join();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(total(), 4);
  EXPECT_EQ(stored(), 4);
}

// A storage failure while an instance is brought up in the background does
// not take the server down: the instance shows an error and starts once
// storage works again.
TEST_F(PlatformInstancesTest, StorageFailureWhileBringingUpShowsAnError) {
  const auto c = server.client();
  const auto owner = server.sign_in("13900000334");
  // The trigger rejects every UPDATE of the table but no INSERT. The record can be created and
  // answered with 201, and the failure comes only when the background work tries to change it.
  orvanta::test::sql_exec(server.data_dir(),
                          "CREATE TRIGGER full_disk BEFORE UPDATE ON platform_instances BEGIN "
                          "SELECT RAISE(ABORT, 'database or disk is full'); END;");
  const auto created = c.post("/api/platform-instances", own_key("写不进"), owner);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto id = created.obj().at("id").as_int64();
  const auto record = settled(id, owner);
  // While the trigger is in place, no UPDATE can have written this status to the row, so the
  // server must be able to show the error without storing it that way.
  EXPECT_EQ(record.at("status"), "error");
  EXPECT_FALSE(record.at("error_message").as_string().empty());
  // The record keeps its port even in the error state, but nothing may be listening there.
  EXPECT_FALSE(answers(static_cast<std::uint16_t>(record.at("port").as_int64())));

  orvanta::test::sql_exec(server.data_dir(), "DROP TRIGGER full_disk;");
  const auto path = "/api/platform-instances/" + std::to_string(id);
  // Start is accepted from "error" as well as from "stopped", so the owner need not create the
  // instance anew.
  EXPECT_EQ(c.post(path + "/start", json::object{}, owner).status, 200u);
  EXPECT_EQ(c.get(path, owner).obj().at("status"), "running");
  EXPECT_EQ(c.post(path + "/v1/chat/completions", one_question(), owner).status, 200u);
}

// A POST whose answer is read piece by piece, as a streaming client does.
class StreamedPost {
 public:
  // Sends the request and returns as soon as the header of the answer is in, leaving the body for
  // next_piece. The calls without an error code throw, so a failed connection ends the test.
  StreamedPost(std::uint16_t port, const std::string& target, const json::value& body,
               const std::string& token)
      : socket_(io_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(bhttp::field::authorization, "Bearer " + token);
    req.set(bhttp::field::content_type, "application/json");
    req.body() = json::serialize(body);
    // Fills in Content-Length from the body, so the body must be set before this.
    req.prepare_payload();
    bhttp::write(socket_, req);
    // This read may already take in part of the body. Those bytes stay in buffer_, which is why
    // the later reads must go on with the same buffer and parser.
    bhttp::read_header(socket_, buffer_, parser_);
  }

  unsigned status() const { return parser_.get().result_int(); }
  std::string content_type() const {
    return std::string(parser_.get()[bhttp::field::content_type]);
  }

  // The next piece of the body as it arrives; nullopt once the answer is complete.
  std::optional<std::string> next_piece() {
    // A read may finish part of the chunk framing without yielding any body bytes; the loop then
    // reads again, so an empty piece is never returned.
    while (!parser_.is_done()) {
      char data[4096];
      // The parser writes straight into this local array, so pointer and size have to be set anew
      // before every read.
      parser_.get().body().data = data;
      parser_.get().body().size = sizeof data;
      boost::system::error_code ec;
      bhttp::read_some(socket_, buffer_, parser_, ec);
      // need_buffer only says that the array is full and is no failure. Other errors are thrown,
      // including a connection that closes before the body is complete.
      if (ec && ec != bhttp::error::need_buffer) throw boost::system::system_error(ec);
      // The parser lowers size to the space still free: if 4000 of the 4096 bytes remain, 96 were
      // received.
      const auto n = sizeof data - parser_.get().body().size;
      if (n > 0) return std::string(data, n);
    }
    return std::nullopt;
  }

  // The caller goes away.
  void close() { socket_.close(); }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  net::io_context io_;
  net::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  bhttp::response_parser<bhttp::buffer_body> parser_;
};

// Open TCP connections (either end) on a loopback port, from /proc/net/tcp.
int established_on(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      // Addresses are written as hexadecimal address and port: from "0100007F:1F90" the part after
      // the colon gives 8080.
      return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    // State 01 is an established connection; the listener itself has another state and is not
    // counted. With both ends on this machine one connection fills two rows, so the result is
    // useful as zero or not zero, not as an exact number.
    if (state == "01" && (port_of(local) == port || port_of(remote) == port)) ++count;
  }
  return count;
}

json::object streamed_chat() {
  return {{"model", "default"},
          {"messages", json::array{json::object{{"role", "system"}, {"content", "你是测试工程师"}},
                                   json::object{{"role", "user"}, {"content", "请制定测试计划"}}}},
          {"stream", true}};
}

// The instances' gateway paces streamed replies at one event per interval.
class StreamedRelayTest : public PlatformInstancesTest {
 protected:
  // Long enough for separate events to be told apart by their arrival times, and for a test to act
  // while a reply is still running.
  static constexpr std::chrono::milliseconds kInterval{200};
  StreamedRelayTest()
      : PlatformInstancesTest({"--gateway-stream-interval", std::to_string(kInterval.count())}) {}

  StreamedPost chat(std::int64_t id, const std::string& token) {
    // Returned as a temporary so that it is built in place at the caller; its io_context can be
    // neither copied nor moved.
    return StreamedPost(server.port(),
                        "/api/platform-instances/" + std::to_string(id) + "/v1/chat/completions",
                        streamed_chat(), token);
  }
};

TEST_F(StreamedRelayTest, StreamedCompletionIsRelayedAsItArrives) {
  const auto [id, owner] = running_instance("13900000321");
  auto answer = chat(id, owner);
  ASSERT_EQ(answer.status(), 200u);
  // Finding the text at position 0 means "starts with", so a charset after the media type is
  // allowed.
  EXPECT_EQ(answer.content_type().rfind("text/event-stream", 0), 0u) << answer.content_type();
  std::string body;
  std::vector<Clock::time_point> arrivals;
  while (const auto piece = answer.next_piece()) {
    // The time is taken when a piece is handed over. Pieces follow the network reads and need not
    // match events, so events are counted later in the joined body.
    arrivals.push_back(Clock::now());
    body += *piece;
  }
  EXPECT_NE(body.find("data: [DONE]"), std::string::npos) << body;
  EXPECT_NE(body.find("测试"), std::string::npos) << body;
  std::size_t events = 0;
  for (auto at = body.find("data: "); at != std::string::npos; at = body.find("data: ", at + 1)) {
    ++events;
  }
  ASSERT_GE(events, 6u) << body;
  // The instance spaced its events one interval apart; a relay that waited
  // for the whole answer would hand them over at once.
  const auto spread = arrivals.back() - arrivals.front();
  // Half the ideal time is asked for, to leave room for an uneven schedule. Six events have five
  // gaps of 200 ms, 1000 ms in all, so at least 500 ms must lie between first and last piece.
  EXPECT_GE(spread, kInterval * static_cast<int>(events - 1) / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(spread).count() << " ms for "
      << events << " events";
}

TEST_F(StreamedRelayTest, CallerLeavingMidStreamCancelsTheInstanceCall) {
  const auto [id, owner] = running_instance("13900000322");
  const auto port =
      static_cast<std::uint16_t>(server.client()
                                     .get("/api/platform-instances/" + std::to_string(id), owner)
                                     .obj()
                                     .at("port")
                                     .as_int64());
  auto answer = chat(id, owner);
  ASSERT_EQ(answer.status(), 200u);
  ASSERT_TRUE(answer.next_piece());
  // Without this check the final expectation of zero would also pass if the connection had never
  // been noticed. The port is the instance's own, so the test's connection to the platform is not
  // counted.
  ASSERT_GT(established_on(port), 0) << "the relayed call is not seen";
  answer.close();
  // The reply has over three seconds to run; the instance's connection goes at once.
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  // Looks every 20 ms and gives up after 1.5 seconds, well before the reply would have ended by
  // itself and closed the connection anyway.
  while (established_on(port) > 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(established_on(port), 0);
}

TEST_F(StreamedRelayTest, InstanceFailingMidStreamEndsTheAnswerWithAnError) {
  const auto [id, owner] = running_instance("13900000323");
  auto answer = chat(id, owner);
  ASSERT_EQ(answer.status(), 200u);
  // Waiting for a first piece makes sure the stream is under way when the instance is stopped.
  std::string body = answer.next_piece().value_or("");
  // Stopping the instance closes its open connections.
  ASSERT_EQ(
      server.client()
          .post("/api/platform-instances/" + std::to_string(id) + "/stop", json::object{}, owner)
          .status,
      200u);
  while (const auto piece = answer.next_piece()) body += *piece;
  // The 200 header was sent long before the failure, so only the body can report it. The loop
  // above also proves that the answer was ended properly, as next_piece throws on a cut
  // connection.
  EXPECT_EQ(body.find("[DONE]"), std::string::npos) << body;
  const auto last = body.rfind("data: ");
  ASSERT_NE(last, std::string::npos);
  // Skips the six characters of "data: ". The parser accepts the line breaks that follow the
  // event, but anything else after it would make it throw.
  const auto event = json::parse(body.substr(last + 6));
  EXPECT_EQ(event.at("error").at("type"), "upstream_error") << body;
}

}  // namespace
