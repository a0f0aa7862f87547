// Route records and their statistics, model prices, and what routing reads
// from storage.
#include "agents/route_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agents/prices.h"
#include "agents/route_context.h"
#include "app.h"
#include "auth/users.h"
#include "storage/message_log.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace orvanta::agents;

// Tests route records, model prices and the input for routing against real databases kept in
// temporary directories. RouteLogTest writes four records around the edges of a seven-day period
// and reads them back through the overview, daily, member and recent queries, with a fixed "now"
// so every figure can be worked out by hand. RouteContextTest builds a whole App with two users
// and checks which instance and configurations load_route_input gives to one of them. The price
// tests need no storage. In both fixtures the directory is the first member, so it is removed only
// after the database that lives in it is gone.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string of its own;
    // path then copies the result.
    std::string tmpl = (fs::temp_directory_path() / "orvanta-agents-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A date that does not parse throws from value(), so a typing slip ends the test instead of
// shifting a period.
std::int64_t ms(const char* iso) { return orvanta::history::parse_iso_ms(iso).value(); }

// User, group and reason are the same in every record; only what the statistics group, count or
// add up varies. The time of the record is no part of it and goes to write_route_record
// separately.
RouteRecord record(std::string member, std::string type, std::string route, double cost,
                   std::int64_t time_ms, bool success = true) {
  RouteRecord r;
  r.user_id = 1;
  r.group_id = 2;
  r.group_name = "演示协作群";
  r.member_name = std::move(member);
  r.member_type = std::move(type);
  r.route = std::move(route);
  r.reason = "理由";
  r.cost_yuan = cost;
  r.response_time_ms = time_ms;
  r.success = success;
  return r;
}

class RouteLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  orvanta::db::Database db{(dir.path / "t.db").string()};
  // Three hours into 15 December UTC. A seven-day period counts today as a whole day and so starts
  // at 2026-12-09T00:00Z.
  const std::int64_t now = ms("2026-12-15T03:00:00Z");

  void SetUp() override {
    install_route_log(db);
    db.run([&](orvanta::db::Connection& c) {
      // One millisecond before the seven-day period. Its cost of 5 is far above the others, so
      // counting it by mistake would upset the totals at once.
      write_route_record(c, record("小云", "advisor", "openclaw", 5, 1),
                         ms("2026-12-08T23:59:59.999Z"));
      // Exactly the first moment of the period, which belongs to it.
      write_route_record(c, record("小云", "advisor", "direct", 0.01, 100),
                         ms("2026-12-09T00:00:00Z"));
      // A failed request. It still counts in the number of requests, the cost and the average
      // time.
      write_route_record(c, record("小峰", "executor", "openclaw", 0.02, 300, false),
                         ms("2026-12-15T00:30:00Z"));
      // The latest record, with a new member type for 小云, which the member list has to pick up.
      write_route_record(c, record("小云", "hybrid", "openclaw", 0, 200),
                         ms("2026-12-15T02:00:00Z"));
    });
  }
};

TEST_F(RouteLogTest, OverviewOfThePeriodStartingAtUtcMidnight) {
  // The last argument is the price of one gateway request, against which the saving is measured.
  const auto o = db.run([&](auto& c) { return route_overview(c, now, 7, 0.05); });
  EXPECT_EQ(o.at("total_requests"), 3);
  EXPECT_EQ(o.at("openclaw_count"), 2);
  EXPECT_EQ(o.at("direct_count"), 1);
  // 0.01 + 0.02 + 0; the record of 5 yuan lies outside the period.
  EXPECT_DOUBLE_EQ(o.at("total_cost").as_double(), 0.03);
  EXPECT_DOUBLE_EQ(o.at("saved_cost").as_double(), 0.12);  // 3 × 0.05 − 0.03
  // 0.12 saved of the 0.15 that three gateway requests would cost, as a percentage.
  EXPECT_DOUBLE_EQ(o.at("cost_saving_rate").as_double(), 80);
  // (100 + 300 + 200) / 3, the failed request included.
  EXPECT_DOUBLE_EQ(o.at("avg_response_time_ms").as_double(), 200);

  const auto today = db.run([&](auto& c) { return route_overview(c, now, 1, 0.05); });
  EXPECT_EQ(today.at("total_requests"), 2);  // 00:30 UTC belongs to today

  // Thirty days take in the record of 5 yuan: 4 × 0.05 − 5.03 is below zero, so both the saving
  // and its rate are given as 0.
  const auto costly = db.run([&](auto& c) { return route_overview(c, now, 30, 0.05); });
  EXPECT_DOUBLE_EQ(costly.at("saved_cost").as_double(), 0);  // never negative
  EXPECT_DOUBLE_EQ(costly.at("cost_saving_rate").as_double(), 0);
}

TEST_F(RouteLogTest, DailyListsEveryDateOfThePeriod) {
  // One entry for each date, oldest first and today last, so a chart can use the list without
  // filling gaps.
  const auto days = db.run([&](auto& c) { return route_daily(c, now, 7); });
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days.front().at("date"), "2026-12-09");
  EXPECT_EQ(days.front().at("direct_count"), 1);
  EXPECT_EQ(days.back().at("date"), "2026-12-15");
  EXPECT_EQ(days.back().at("openclaw_count"), 2);
  EXPECT_EQ(days.back().at("direct_count"), 0);
  // 12 December has no record and still gets an entry with zeros.
  EXPECT_EQ(days[3].at("openclaw_count"), 0);
}

TEST_F(RouteLogTest, MembersAndRecent) {
  // 小云 has two records in the period and comes before 小峰 with one. The record of 8 December is
  // left out here too.
  const auto members = db.run([&](auto& c) { return route_members(c, now, 7); });
  ASSERT_EQ(members.size(), 2u);
  const auto& yun = members[0].as_object();
  EXPECT_EQ(yun.at("member_name"), "小云");
  EXPECT_EQ(yun.at("member_type"), "hybrid");  // of the latest record
  EXPECT_EQ(yun.at("total_requests"), 2);
  // One of the two requests went through openclaw, and the times 100 and 200 average to 150.
  EXPECT_DOUBLE_EQ(yun.at("openclaw_ratio").as_double(), 50);
  EXPECT_DOUBLE_EQ(yun.at("avg_response_time_ms").as_double(), 150);
  EXPECT_EQ(members[1].at("member_name"), "小峰");

  // This query takes a limit and no period. The two newest are the records of 02:00 and 00:30 on
  // 15 December, the second being the failed one.
  const auto recent = db.run([&](auto& c) { return route_recent(c, 2); });
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].at("member_name"), "小云");
  EXPECT_EQ(recent[0].at("created_at"), "2026-12-15T02:00:00.000Z");
  EXPECT_EQ(recent[1].at("success"), false);
  EXPECT_EQ(recent[1].at("route_decision"), "openclaw");

  // Records stored out of time order (as a seed writes them) come back newest first.
  db.run([&](orvanta::db::Connection& c) {
    // Written last but dated 10 December, so an order by insertion would put it first.
    write_route_record(c, record("小海", "executor", "direct", 0, 50), ms("2026-12-10T00:00:00Z"));
  });
  const auto by_time = db.run([&](auto& c) { return route_recent(c, 2); });
  EXPECT_EQ(by_time[0].at("created_at"), "2026-12-15T02:00:00.000Z");
  EXPECT_EQ(by_time[1].at("created_at"), "2026-12-15T00:30:00.000Z");
}

TEST(Prices, BuiltInTableAndLookups) {
  const auto& t = PriceTable::builtin();
  EXPECT_DOUBLE_EQ(t.gateway_request_yuan(), 0.05);
  // The amount is not fixed here, so the built-in prices can change without touching this test.
  EXPECT_GT(t.price("openai", "gpt-4o").output, 0);
  // The provider decides before the model: gpt-4o has a price under openai but costs nothing under
  // ollama.
  EXPECT_DOUBLE_EQ(t.cost_yuan("ollama", "gpt-4o", {1000, 1000}), 0);  // local: free
  const auto table = PriceTable::parse(
      R"({"gateway_request_yuan":0.05,"default":{"input":1,"output":2},"models":{"m":{"input":10,"output":20}}})");
  // Prices are per million tokens: 1 × 10 for the input plus 0.5 × 20 for the output gives 20.
  EXPECT_DOUBLE_EQ(table.cost_yuan("openai", "m", {1'000'000, 500'000}), 20);
  // A model missing from the table takes the default price, here 1 for a million input tokens.
  EXPECT_DOUBLE_EQ(table.cost_yuan("openai", "unknown", {1'000'000, 0}), 1);
  // Not an object, no default price, a negative price, and text as a price within a model. One bad
  // entry refuses the whole table.
  for (
      const char* bad :
      {"[]", R"({"gateway_request_yuan":0.05})",
       R"({"gateway_request_yuan":0.05,"default":{"input":-1,"output":2}})",
       R"({"gateway_request_yuan":0.05,"default":{"input":1,"output":2},"models":{"m":{"input":"x","output":1}}})"}) {
    EXPECT_THROW(PriceTable::parse(bad), std::invalid_argument) << bad;
  }
}

// The owner's stored instances and configurations as routing reads them.
class RouteContextTest : public ::testing::Test {
 protected:
  // Declared before app, so the App is destroyed before its data directory is deleted.
  TempDir dir;
  std::unique_ptr<orvanta::App> app;
  orvanta::http::AuthUser owner;
  std::int64_t own_instance = 0, foreign_instance = 0;
  std::int64_t own_config = 0, bound_config = 0, platform_config = 0, shared_config = 0;

  std::int64_t add_user(orvanta::db::Connection& c, const std::string& name) {
    orvanta::auth::NewUser u;
    u.username = name;
    return orvanta::auth::insert_user(c, u, app->clock).id;
  }
  // A user of nullopt stores NULL as the owner, which makes a platform configuration. The models
  // argument is JSON text, either a list of names or a list of objects with an id.
  std::int64_t add_config(orvanta::db::Connection& c, std::optional<std::int64_t> user,
                          const std::string& key, const std::string& models, bool is_public) {
    c.execute(
        "INSERT INTO model_configs (user_id, name, provider, api_key, base_url, models, "
        "default_model, is_public, created_at, updated_at) VALUES (?, ?, 'openai', ?, "
        "'https://api.example.com/v1', ?, '', ?, 'now', 'now')",
        user, "配置-" + key, key, models, is_public);
    // Has to follow the insert on the same connection, before another insert replaces the id.
    return c.last_insert_id();
  }
  // Both bound and listed are stored as JSON text: bound as one quoted id or nothing, listed as an
  // array of ids.
  std::int64_t add_instance(orvanta::db::Connection& c, std::int64_t user, const std::string& token,
                            const std::string& bound, const std::string& listed) {
    c.execute(
        "INSERT INTO instances (owner_id, name, host, port, token, status, bound_model_config_id, "
        "model_config_ids, created_at, updated_at) VALUES (?, '实例', '127.0.0.1', 18789, ?, "
        "'online', ?, ?, 'now', 'now')",
        user, token, bound, listed);
    return c.last_insert_id();
  }

  void SetUp() override {
    orvanta::Options options;
    options.data_dir = dir.path.string();
    app = std::make_unique<orvanta::App>(options);
    orvanta::install_modules(*app);
    // The order matters: users come before the configurations they own, and configurations before
    // the instance that names their ids.
    app->db.transaction([&](orvanta::db::Connection& c) {
      owner = {add_user(c, "owner"), "owner", "user", {}};
      const auto other = add_user(c, "other");
      own_config = add_config(c, owner.id, "own-key", R"(["gpt-4o"])", false);
      bound_config =
          add_config(c, owner.id, "bound-key", R"([{"id":"deepseek-chat","name":"DS"}])", false);
      platform_config = add_config(c, std::nullopt, "platform-key", R"(["glm-4"])", false);
      // Its id is not kept. The test compares the full list of ids, so this configuration turning
      // up there would fail it.
      add_config(c, other, "private-key", R"(["gpt-4o"])", false);
      shared_config = add_config(c, other, "shared-key", R"(["gpt-4o"])", true);
      // The bound id is stored in quotes and the listed one as a bare number, so reading has to
      // cope with both forms.
      own_instance =
          add_instance(c, owner.id, "own-token", "\"" + std::to_string(bound_config) + "\"",
                       "[" + std::to_string(platform_config) + "]");
      foreign_instance = add_instance(c, other, "foreign-token", "", "[]");
    });
  }

  RouteInput load(const json::object& member) {
    return app->db.run([&](auto& c) { return load_route_input(c, owner, member); });
  }
};

TEST_F(RouteContextTest, InstanceAndConfigurationsInPreferenceOrder) {
  // The member's model_config_id holds a model name here, and it arrives as the model of the
  // input.
  const auto in = load(json::object{{"id", "m1"},
                                    {"name", "小云"},
                                    {"role", "product"},
                                    {"roleName", "产品经理"},
                                    {"model_config_id", "gpt-4o"},
                                    {"instance_id", std::to_string(own_instance)}});
  EXPECT_EQ(in.member_name, "小云");
  EXPECT_EQ(in.model, "gpt-4o");
  ASSERT_TRUE(in.instance && in.instance->address);
  EXPECT_EQ(in.instance->status, "online");
  EXPECT_EQ(in.instance->address->token, "own-token");
  EXPECT_EQ(in.instance->bound_config_id, bound_config);
  // The configurations were created as own, bound, platform, private, shared, so the expected
  // order cannot come from sorting by id.
  std::vector<std::int64_t> ids;
  for (const auto& c : in.configs) ids.push_back(c.id);
  // Bound, listed, the owner's own, then what others share; never another's private one.
  EXPECT_EQ(ids,
            (std::vector<std::int64_t>{bound_config, platform_config, own_config, shared_config}));
  EXPECT_EQ(in.configs[0].api_key, "bound-key");
  // Stored as an object with id and name; only the id is kept as the model name.
  EXPECT_EQ(in.configs[0].models, std::vector<std::string>{"deepseek-chat"});
  // The first configuration that offers gpt-4o wins. The bound one has only deepseek-chat and the
  // platform one only glm-4, so the choice falls on the owner's own, ahead of the shared one.
  EXPECT_EQ(decide_route(in).direct->config.id, own_config);
}

TEST_F(RouteContextTest, AnotherUsersInstanceIsNeverUsed) {
  // Another user's id as text and as a number, text that is no number, and null: each gives an
  // input without an instance rather than an error.
  for (const json::value& id :
       {json::value(std::to_string(foreign_instance)), json::value(foreign_instance),
        json::value("not-a-number"), json::value(nullptr)}) {
    const auto in = load(json::object{{"id", "m2"}, {"role", "backend"}, {"instance_id", id}});
    EXPECT_FALSE(in.instance) << json::serialize(id);
  }
  // The counter-check: the owner's own id as a number is found, so the misses above are not due to
  // the form of the id.
  EXPECT_TRUE(load(json::object{{"instance_id", own_instance}}).instance);
}

}  // namespace
