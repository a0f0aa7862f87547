// Group spending: the usage on replies, the ledger against the route
// records, a group's limit in yuan (chat refusals, concurrent windows, the
// workflow pausing and going on), the hand-off cap and a user's monthly limit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>

#include "chat_support.h"
#include "harness.h"
#include "workflow_support.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

// gpt-4o costs 18 and 72 yuan per million input and output tokens: the
// stub's 1000 + 500 tokens cost 0.018 + 0.036.
constexpr const char* kPriced = "gpt-4o";
// Limits below are multiples of this, and the refusal texts show the products: 1.2 calls are
// ¥0.0648 and 2.5 calls are ¥0.135.
constexpr double kCallYuan = 0.054;

// Runs chats and workflows against one platform server whose model calls go to a scripted upstream
// with known token counts, so costs can be worked out in advance. Server and upstream are shared
// by the whole suite; tests stay apart by using their own phone numbers and groups, and by
// comparing upstream call counts with a count taken earlier in the same test. The usual path is to
// make a group, set its budget, chat, then compare the events, the route records and the usage
// answers.
class BudgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new PlatformServer(
        {"--demo", "--gateway-listen", "127.0.0.1:0", "--gateway-stream-interval", "0"});
    // Every model reports its usage but gpt-4o-mini; "held" answers once the
    // test opens the gate.
    upstream = new FakeUpstream([](const UpstreamCall& call, UpstreamPeer& peer) {
      // The model name alone selects the behaviour, so a test changes how a member answers by
      // changing that member's model.
      const auto model = text_of(call.json().as_object(), "model");
      const bool priced = model != "gpt-4o-mini";
      // Waits before the first byte of the answer, so the call stays in flight with no usage
      // reported. The 10 s bound keeps a test that fails before opening the gate from hanging the
      // suite.
      if (model == "held") hold_gate->wait(10s);
      peer.begin_sse();
      peer.delta("好的，已完成。");
      if (priced) peer.usage(1000, 500);
      peer.done();
    });
  }
  static void TearDownTestSuite() {
    // The server goes first, because it is the one that calls the upstream.
    delete server;
    delete upstream;
    server = nullptr;
    upstream = nullptr;
  }

  // A new user's group of direct members (product manager, data analyst,
  // writer, reviewer) on the stub, all with `model`; the user's token and the
  // group id.
  static std::pair<std::string, std::string> priced_group(const std::string& phone,
                                                          const std::string& model = kPriced) {
    const auto token = server->sign_in(phone);
    return {token, group_of(token, phone, model)};
  }
  // Separate from priced_group so that a user who already has a token can get a second group, as
  // the monthly budget test needs.
  static std::string group_of(const std::string& token, const std::string& name,
                              const std::string& model = kPriced) {
    ChatSetup s{server->port(), token};
    // All three models are configured from the start, so a test can later move a member to another
    // one by changing its model_config_id alone.
    s.config("直连", upstream->url(), {kPriced, "gpt-4o-mini", "held"});
    json::array members;
    struct Role {
      const char *id, *key, *name;
    };
    // Tests address members by these ids and also by position: members[1] is m2 and members[3] is
    // m4.
    const Role roles[] = {{"m1", "product", "产品经理"},
                          {"m2", "analyst", "数据分析师"},
                          {"m3", "writer", "文案撰写师"},
                          {"m4", "reviewer", "审核校对员"}};
    for (const auto& r : roles) members.push_back(chat_member(r.id, r.name, r.key, "", model));
    return s.group("预算群 " + name, members);
  }

  static HttpResult set_budget(const std::string& token, const std::string& group,
                               const json::object& body) {
    return server->client().put("/api/groups/" + group + "/budget", body, token);
  }

  // Runs one chat request to its end and returns its events. Fields in extra are added to the body
  // or replace what is there, which is how tests pass mode and over_budget.
  static std::vector<StreamEvent> chat(const std::string& token, const std::string& group,
                                       const std::vector<std::string>& members,
                                       json::object extra = {}) {
    auto body = chat_body("你好", members);
    for (const auto& [k, v] : extra) body[k] = v;
    EventStream s(server->port(), "/api/chat/groups/" + group + "/chat/stream", body, token);
    return s.rest();
  }

  // Counts the group's rows straight from the database, for chat and workflow calls alike, without
  // going through the usage endpoint under test.
  static std::size_t group_records(const std::string& group) {
    return static_cast<std::size_t>(
        sql_int(server->data_dir(), "SELECT COUNT(*) FROM route_records WHERE group_id = " + group)
            .value_or(0));
  }

  static PlatformServer* server;
  static FakeUpstream* upstream;
  static Gate* hold_gate;
};

PlatformServer* BudgetTest::server = nullptr;
FakeUpstream* BudgetTest::upstream = nullptr;
// Created during static initialisation, so it exists before the upstream's handler can run.
Gate* BudgetTest::hold_gate = new Gate;

TEST_F(BudgetTest, ReplyCarriesItsUsageInTheStreamAndTheStoredMessage) {
  const auto [token, group] = priced_group("13900004001");
  const auto c = server->client();
  const auto events = chat(token, group, {"m1"});
  ASSERT_EQ(events.back().name, "member_done");
  const auto& done = events.back().data;
  const auto message_id = text_of(done, "message_id");
  // The first event already names the id the reply will have, so a window can store the message
  // under it.
  EXPECT_EQ(text_of(events.front().data, "message_id"), message_id);
  ASSERT_FALSE(message_id.empty());
  const auto& usage = done.at("usage").as_object();
  EXPECT_EQ(usage.at("input_tokens").as_int64(), 1000);
  EXPECT_EQ(usage.at("output_tokens").as_int64(), 500);
  // Costs are floating-point sums, so they are compared within a tolerance; token counts are
  // compared exactly.
  EXPECT_NEAR(usage.at("cost_yuan").to_number<double>(), kCallYuan, 1e-9);
  EXPECT_EQ(usage.at("estimated"), false);

  // The window stores the reply under that id, with a made-up usage that the
  // server does not take; a later write of it changes the text only.
  json::object reply{{"id", message_id},
                     {"senderId", "m1"},
                     {"content", "好的"},
                     {"timestamp", "2027-01-05T01:00:00Z"},
                     {"usage", {{"cost_yuan", 0}}}};
  ASSERT_EQ(c.put("/api/groups/" + group, {{"messages", json::array{reply}}}, token).status, 200u);
  // The second write changes both the text and the claimed cost, from 0 to 99, under the same id.
  // Only the text may get through.
  reply["content"] = "好的，已完成。";
  reply["usage"] = json::object{{"cost_yuan", 99}};
  ASSERT_EQ(c.put("/api/groups/" + group, {{"messages", json::array{reply}}}, token).status, 200u);
  const auto stored = c.get("/api/groups/" + group, token).obj().at("messages").as_array();
  // One message, not two: writing the same id again updates the stored message.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("content"), "好的，已完成。");
  // Compared with the usage from the stream, so neither the claimed 0 nor the claimed 99 was kept.
  EXPECT_EQ(stored[0].at("usage"), usage);

  // A message nobody asked a model for cannot be given a usage.
  json::object typed{{"id", "typed-1"},
                     {"senderId", "user"},
                     {"content", "手写"},
                     {"timestamp", "2027-01-05T01:01:00Z"},
                     {"usage", {{"cost_yuan", 1}}}};
  c.put("/api/groups/" + group, {{"messages", json::array{typed}}}, token);
  const auto after = c.get("/api/groups/" + group, token).obj().at("messages").as_array();
  // Found by id, so the check does not depend on where the message stands in the list.
  for (const auto& m : after) {
    if (m.at("id") == "typed-1") {
      EXPECT_FALSE(m.as_object().contains("usage"));
    }
  }

  // Without usage from the upstream the tokens are estimated.
  const auto [token2, group2] = priced_group("13900004002", "gpt-4o-mini");
  const auto estimated = chat(token2, group2, {"m1"});
  ASSERT_EQ(estimated.back().name, "member_done");
  EXPECT_EQ(estimated.back().data.at("usage").at("estimated"), true);
  // The estimate's exact value is left open; it only has to be above zero and marked as estimated.
  EXPECT_GT(estimated.back().data.at("usage").at("output_tokens").as_int64(), 0);
}

// The sums of the group's route records by one column, from the database.
std::map<std::string, std::pair<std::int64_t, double>> record_sums(const std::string& data_dir,
                                                                   const std::string& group,
                                                                   const std::string& source,
                                                                   const std::string& column) {
  sqlite3* db = nullptr;
  // A second, read-only connection to the database of the running server. The timeout set next
  // lets a read wait up to 2 s for a lock instead of failing at once.
  sqlite3_open_v2((data_dir + "/platform.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  // GROUP BY 1 groups by the first selected column, the one passed in. The source condition keeps
  // chat calls apart from workflow calls, as the usage answer does.
  const auto sql = "SELECT " + column +
                   ", SUM(input_tokens + output_tokens), SUM(cost_yuan) FROM route_records "
                   "WHERE group_id = " +
                   group + " AND source = '" + source + "' GROUP BY 1";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::map<std::string, std::pair<std::int64_t, double>> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // SQLite owns the text and may free it at the next step, so it is copied into the map's key
    // here.
    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {sqlite3_column_int64(st, 1),
                                                                      sqlite3_column_double(st, 2)};
  }
  // The statement has to be finalized first, as sqlite3_close refuses to close a connection with
  // open statements.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Brings the endpoint's list into the same shape as record_sums: key, then input plus output
// tokens, then yuan. The key argument names the field that holds the key, such as member_id or
// model.
std::map<std::string, std::pair<std::int64_t, double>> ledger_sums(const json::array& entries,
                                                                   const char* key) {
  std::map<std::string, std::pair<std::int64_t, double>> out;
  for (const auto& v : entries) {
    const auto& e = v.as_object();
    out[text_of(e, key)] = {e.at("input_tokens").as_int64() + e.at("output_tokens").as_int64(),
                            e.at("cost_yuan").to_number<double>()};
  }
  return out;
}

// Equal sizes plus every record key found in the ledger mean that both hold the same keys. The
// assertions return from this helper only, so the calling test goes on to its next comparison.
void expect_same(const std::map<std::string, std::pair<std::int64_t, double>>& ledger,
                 const std::map<std::string, std::pair<std::int64_t, double>>& records,
                 const std::string& what) {
  ASSERT_EQ(ledger.size(), records.size()) << what;
  for (const auto& [key, sums] : records) {
    ASSERT_TRUE(ledger.contains(key)) << what << " " << key;
    EXPECT_EQ(ledger.at(key).first, sums.first) << what << " " << key;
    EXPECT_NEAR(ledger.at(key).second, sums.second, 1e-6) << what << " " << key;
  }
}

TEST_F(BudgetTest, LedgerTotalsEqualTheGroupsRouteRecords) {
  const auto [token, group] = priced_group("13900004003");
  // Members on two models, in free mode and one by one.
  auto c = server->client();
  auto members = c.get("/api/groups/" + group, token).obj().at("members").as_array();
  // Moves m2 to the model that reports no usage, so the sums mix estimated and reported tokens and
  // by_model has two entries to tell apart.
  members[1].as_object()["model_config_id"] = "gpt-4o-mini";
  ASSERT_EQ(c.put("/api/groups/" + group, {{"members", members}}, token).status, 200u);
  chat(token, group, {"m1", "m2", "m3"}, {{"mode", "free"}});
  chat(token, group, {"m2", "m1"});

  const auto usage = c.get("/api/groups/" + group + "/usage", token);
  ASSERT_EQ(usage.status, 200u) << usage.raw;
  const auto& ledger = usage.obj().at("chat").as_object();
  // Three calls from the free round and two from the second chat.
  EXPECT_EQ(ledger.at("calls").as_int64(), 5);
  expect_same(ledger_sums(ledger.at("by_member").as_array(), "member_id"),
              record_sums(server->data_dir(), group, "chat", "member_id"), "by member");
  expect_same(ledger_sums(ledger.at("by_model").as_array(), "model"),
              record_sums(server->data_dir(), group, "chat", "model"), "by model");
  // Every row has the same group_id, so this grouping yields a single entry that holds the group's
  // total.
  const auto all = record_sums(server->data_dir(), group, "chat", "group_id");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(ledger.at("cost_yuan").to_number<double>(), all.begin()->second.second, 1e-6);
  // The group is new and has run no workflow, so its overall total and today's total both equal
  // the chat sum.
  EXPECT_NEAR(usage.obj().at("total_yuan").to_number<double>(), all.begin()->second.second, 1e-6);
  EXPECT_NEAR(usage.obj().at("today_yuan").to_number<double>(), all.begin()->second.second, 1e-6);
  EXPECT_EQ(usage.obj().at("workflow").at("calls").as_int64(), 0);
  EXPECT_EQ(ledger.at("by_day").as_array().size(), 1u);

  // Another user's group is not there for them.
  const auto stranger = server->sign_in("13900004004");
  // The answer is 404 and not a refusal of access, so it does not reveal that the group exists.
  EXPECT_EQ(c.get("/api/groups/" + group + "/usage", stranger).status, 404u);
  EXPECT_EQ(set_budget(stranger, group, {{"limit_yuan", 100}}).status, 404u);
}

TEST_F(BudgetTest, BudgetAnswersAndRefusesBadValues) {
  const auto [token, group] = priced_group("13900004005");
  // An empty change is accepted and returns the values in force, here the defaults of a new group.
  const auto fresh = set_budget(token, group, {});
  ASSERT_EQ(fresh.status, 200u) << fresh.raw;
  EXPECT_EQ(fresh.obj(),
            (json::object{{"handoff_limit", 20}, {"reached", false}, {"limit_yuan", nullptr}}));
  const auto set = set_budget(token, group, {{"limit_yuan", 2.5}, {"handoff_limit", 3}});
  EXPECT_EQ(set.obj().at("limit_yuan").to_number<double>(), 2.5);
  EXPECT_EQ(set.obj().at("handoff_limit").as_int64(), 3);
  struct Bad {
    json::object body;
    const char* detail;
  };
  // The values sit just outside the rules: 0 and 1001 around the range 1 to 1000, 2.5 for a whole
  // number, and "5" to show that a string is not converted.
  const Bad cases[] = {
      {{{"limit_yuan", -1}}, "预算上限需要是不小于 0 的数字（元），或留空表示不限"},
      {{{"limit_yuan", "5"}}, "预算上限需要是不小于 0 的数字（元），或留空表示不限"},
      {{{"handoff_limit", 0}}, "自动流转次数上限需要是 1 到 1000 之间的整数"},
      {{{"handoff_limit", 1001}}, "自动流转次数上限需要是 1 到 1000 之间的整数"},
      {{{"handoff_limit", 2.5}}, "自动流转次数上限需要是 1 到 1000 之间的整数"},
  };
  for (const auto& k : cases) {
    const auto r = set_budget(token, group, k.body);
    EXPECT_EQ(r.status, 400u) << json::serialize(k.body);
    EXPECT_EQ(r.detail(), k.detail) << json::serialize(k.body);
  }
  // Nothing of a refused change was kept; null clears the limit.
  const auto cleared = set_budget(token, group, {{"limit_yuan", nullptr}});
  EXPECT_TRUE(cleared.obj().at("limit_yuan").is_null());
  // Still the 3 set before the refused requests. It also shows that clearing one field leaves the
  // other alone.
  EXPECT_EQ(cleared.obj().at("handoff_limit").as_int64(), 3);
}

TEST_F(BudgetTest, ChatAtTheLimitIsRefusedUnlessConfirmedAndWindowsCannotBothPass) {
  const auto [token, group] = priced_group("13900004006");
  auto c = server->client();
  auto members = c.get("/api/groups/" + group, token).obj().at("members").as_array();
  members[3].as_object()["model_config_id"] = "held";  // m4: answers when the test says
  ASSERT_EQ(c.put("/api/groups/" + group, {{"members", members}}, token).status, 200u);
  // 1.2 calls' worth; one call spent.
  set_budget(token, group, {{"limit_yuan", 1.2 * kCallYuan}});
  // Spends 0.054 of 0.0648, so the group is still under its limit and one more call may start.
  ASSERT_EQ(chat(token, group, {"m1"}).back().name, "member_done");
  // The upstream is shared with the other tests, so calls are counted from here.
  const auto calls = upstream->calls().size();

  // One window's call is in flight: the other's request finds the limit taken.
  auto first =
      std::make_unique<EventStream>(server->port(), "/api/chat/groups/" + group + "/chat/stream",
                                    chat_body("你好", {"m4"}), token);
  // The first window's call must have reached the upstream before the second request is sent;
  // otherwise either of the two could be the one that gets through.
  ASSERT_TRUE(upstream->wait_calls(calls + 1));
  EventStream second(server->port(), "/api/chat/groups/" + group + "/chat/stream",
                     chat_body("你好", {"m1"}), token);
  // Only 0.054 is spent at this point, so the refusal comes from the call in flight, which counts
  // although its usage is not known yet.
  EXPECT_EQ(second.status(), 409u);
  // Opened only after the second status is in. Opened earlier, the first call could finish and the
  // second request would be refused for money already spent, a different case.
  hold_gate->open();
  EXPECT_EQ(first->rest().back().name, "member_done");
  first.reset();

  // Over the limit now: refused before any call, in both endpoints.
  const auto one_shot =
      c.post("/api/chat/groups/" + group + "/chat", chat_body("你好", {"m1"}), token);
  EXPECT_EQ(one_shot.status, 409u);
  EXPECT_EQ(one_shot.detail(), "本群已达到预算上限（¥0.0648）");
  EXPECT_EQ(text_of(one_shot.obj(), "code"), "budget_reached");
  // Only the held call was added: neither the second window nor the one-shot request reached the
  // upstream.
  EXPECT_EQ(upstream->calls().size(), calls + 1);
  EXPECT_EQ(c.get("/api/groups/" + group + "/usage", token).obj().at("budget").at("reached"), true);

  // The user confirmed: the reply comes.
  EXPECT_EQ(chat(token, group, {"m1"}, {{"over_budget", true}}).back().name, "member_done");
  EXPECT_EQ(upstream->calls().size(), calls + 2);
}

TEST_F(BudgetTest, FreeModeCountsEveryMembersCall) {
  const auto [token, group] = priced_group("13900004007");
  // One call spent, 2.5 calls' worth: of four members asked at once two get
  // their call (the second crosses the limit), the others are refused.
  set_budget(token, group, {{"limit_yuan", 2.5 * kCallYuan}});
  ASSERT_EQ(chat(token, group, {"m1"}).back().name, "member_done");
  // At 0.054 spent, the first call brings the sum to 0.108, still under 0.135, and the second to
  // 0.162. The members run at once, so which two are served is not fixed and only the numbers are
  // checked.
  const auto events = chat(token, group, {"m1", "m2", "m3", "m4"}, {{"mode", "free"}});
  int done = 0;
  std::vector<std::string> errors;
  for (const auto& e : events) {
    if (e.name == "member_done") ++done;
    if (e.name == "error") errors.push_back(text_of(e.data, "error"));
  }
  EXPECT_EQ(done, 2);
  EXPECT_EQ(errors, (std::vector<std::string>(2, "本群已达到预算上限（¥0.135）")));
  // The earlier call plus the two served here; a refused member leaves no route record.
  EXPECT_EQ(group_records(group), 3u);
}

TEST_F(BudgetTest, WorkflowStopsAtTheLimitAndGoesOnWhenRaised) {
  const auto [token, group] = priced_group("13900004008");
  // Room for three stages: the third starts at 0.108, under 0.135, and ends at 0.162, so the
  // fourth is refused.
  set_budget(token, group, {{"limit_yuan", 2.5 * kCallYuan}});
  const auto c = server->client();
  const auto calls = upstream->calls().size();
  const auto started =
      c.post(wf_path(group, "start"), json::object{{"user_input", "销售分析"}}, token);
  ASSERT_EQ(success_of(started), "ok");
  // The counts below hold for this template, whose fourth and last stage is the review.
  ASSERT_EQ(started.obj().at("template_name"), "数据分析");
  // The first stage is the user's message in the chat; then the server hands off.
  ASSERT_EQ(chat(token, group, {text_of(started.obj(), "actor_id")}).back().name, "member_done");
  auto status = wait_status(c, token, group, blocked_in("review"));
  EXPECT_EQ(text_of(status, "blocked_reason"), "已达到预算上限（¥0.135），请提高预算或手动继续");
  // The review was blocked before its model was asked.
  EXPECT_EQ(upstream->calls().size(), calls + 3);
  EXPECT_EQ(group_records(group), 3u);

  // A stage's reply carries its cost.
  const auto messages = c.get("/api/groups/" + group, token).obj().at("messages").as_array();
  ASSERT_FALSE(messages.empty());
  EXPECT_NEAR(messages.back().at("usage").at("cost_yuan").to_number<double>(), kCallYuan, 1e-9);

  // Retrying at the limit blocks again without a call; raised, the run ends.
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{}, token)), "ok");
  wait_status(c, token, group, blocked_in("review"));
  // The retry itself is answered ok; the limit shows in the status afterwards, and no call was
  // made.
  EXPECT_EQ(upstream->calls().size(), calls + 3);
  // Well above the 0.216 that all four stages cost.
  set_budget(token, group, {{"limit_yuan", 1}});
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{}, token)), "ok");
  status = wait_status(c, token, group,
                       [](const json::object& s) { return text_of(s, "status") == "completed"; });
  EXPECT_EQ(upstream->calls().size(), calls + 4);
  const auto usage = c.get("/api/groups/" + group + "/usage", token).obj();
  // The first stage came in as the user's chat message and counts as chat; the three stages the
  // server handed off count as workflow.
  EXPECT_EQ(usage.at("chat").at("calls").as_int64(), 1);
  EXPECT_EQ(usage.at("workflow").at("calls").as_int64(), 3);
}

TEST_F(BudgetTest, HandoffLimitStopsTheRunAfterItsThirdHandoff) {
  // The demo members on the demo gateway: design, development and testing
  // are the run's three hand-offs; a retry of development would be a fourth.
  const auto admin = server->admin_token();
  const auto c = server->client();
  // Copies the members of the demo group into a new group, so the cap and the run do not touch the
  // demo group itself.
  json::array members;
  const auto groups = c.get("/api/groups", admin);
  for (const auto& g : groups.arr()) {
    if (g.at("name") == "演示协作群") members = g.at("members").as_array();
  }
  ASSERT_FALSE(members.empty());
  const auto group = ChatSetup{server->port(), admin}.group("流转上限群", members);
  set_budget(admin, group, {{"handoff_limit", 3}});
  const auto started = c.post(wf_path(group, "start"), json::object{{"user_input", "待办"}}, admin);
  ASSERT_EQ(success_of(started), "ok");
  std::string name;
  // The start answer gives only the actor's id, while the chat message mentions the member by
  // name.
  for (const auto& m : members) {
    if (m.at("id") == started.obj().at("actor_id")) name = m.at("name").as_string();
  }
  EventStream s(server->port(), "/api/chat/groups/" + group + "/chat/stream",
                chat_body("@" + name + " " + text_of(started.obj(), "prompt"),
                          {text_of(started.obj(), "actor_id")}),
                admin);
  s.rest();
  // Reaching testing uses up the cap of 3. The run must be waiting there before the retry is sent,
  // or the retry would meet it at another stage.
  wait_status(c, admin, group, waiting_in("testing"));
  const json::object again{{"output", "development"}};
  // The retry is accepted as a request; the cap then shows as a blocked stage, not as an error
  // answer.
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), again, admin)), "ok");
  const auto status = wait_status(c, admin, group, blocked_in("development"));
  EXPECT_EQ(text_of(status, "blocked_reason"), "自动流转次数已达上限（3 次）");

  // A higher cap lets the retry go on, and the retries count: two more
  // hand-offs (development, testing) fit into five.
  set_budget(admin, group, {{"handoff_limit", 5}});
  // This retry names no stage and resumes the blocked development: hand-off 4, then testing as
  // hand-off 5.
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), json::object{}, admin)), "ok");
  wait_status(c, admin, group, waiting_in("testing"));
  EXPECT_EQ(success_of(c.post(wf_path(group, "retry"), again, admin)), "ok");
  // Going back to development again would be hand-off 6, one more than the cap of 5.
  EXPECT_EQ(text_of(wait_status(c, admin, group, blocked_in("development")), "blocked_reason"),
            "自动流转次数已达上限（5 次）");
}

TEST_F(BudgetTest, MonthlyUserBudgetPausesEveryGroupOfTheUser) {
  const auto [token, group] = priced_group("13900004009");
  const auto admin = server->admin_token();
  const auto c = server->client();
  // The users endpoint takes the account's id, so it is looked up by phone number in the admin's
  // list.
  std::string user_id;
  const auto users = c.get("/api/users", admin);
  for (const auto& u : users.arr()) {
    if (u.at("phone") == "13900004009") user_id = std::to_string(u.at("id").as_int64());
  }
  ASSERT_FALSE(user_id.empty());
  const auto bad = c.put("/api/users/" + user_id, {{"monthly_budget_yuan", -2}}, admin);
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.detail(), "每月预算需要是不小于 0 的数字（元），或留空表示不限");
  // The limit is exactly one call's cost, so spending equal to the limit already counts as
  // reached.
  const auto set = c.put("/api/users/" + user_id, {{"monthly_budget_yuan", kCallYuan}}, admin);
  ASSERT_EQ(set.status, 200u) << set.raw;
  EXPECT_NEAR(set.obj().at("monthly_budget_yuan").to_number<double>(), kCallYuan, 1e-12);

  // One call spends the month's budget; every group of the user stops, and
  // confirming does not override the user's limit.
  ASSERT_EQ(chat(token, group, {"m1"}).back().name, "member_done");
  // This group has spent nothing and has no limit of its own, so its refusal can only come from
  // the user's budget.
  const auto second = group_of(token, "第二个");
  for (const auto& g : {group, second}) {
    const auto r = c.post(
        "/api/chat/groups/" + g + "/chat",
        [] {
          auto b = chat_body("你好", {"m1"});
          // The same flag lets a chat pass a group's own limit; here it must change nothing.
          b["over_budget"] = true;
          return b;
        }(),
        token);
    EXPECT_EQ(r.status, 409u) << g;
    EXPECT_EQ(r.detail(), "已达到用户每月预算上限（¥0.054），请联系管理员提高预算");
    // A different code from the group's budget_reached, so a client can tell which limit was hit
    // without reading the text.
    EXPECT_EQ(text_of(r.obj(), "code"), "user_budget_reached");
  }
  // Cleared, the user may chat again; the list shows the field.
  c.put("/api/users/" + user_id, {{"monthly_budget_yuan", nullptr}}, admin);
  EXPECT_EQ(chat(token, group, {"m1"}).back().name, "member_done");
  const auto listed = c.get("/api/users", admin);
  for (const auto& u : listed.arr()) {
    // The field is present for every listed user, including those without a budget.
    EXPECT_TRUE(u.as_object().contains("monthly_budget_yuan"));
  }
}

}  // namespace
