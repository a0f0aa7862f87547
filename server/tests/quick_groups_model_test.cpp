// POST /api/quick-groups with a usable model: the task is analysed by the
// model (the demo gateway, or a fake upstream the test scripts), a valid plan
// is used, and anything else falls back to the keyword rules.
#include <gtest/gtest.h>

#include "chat_support.h"
#include "harness.h"
#include "quick_groups_support.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

constexpr const char* kSoftwareTask =
    "开发一个完整的软件项目，包括：需求分析、架构设计、前端开发、后端开发、数据库设计、API开发、"
    "单元测试、集成测试、部署上线。团队成员需要有清晰的技术分工和协作流程。";

// The text is captured by value because the script runs later, once per call, after the argument
// is gone. The request is ignored and the whole answer goes out as one delta.
FakeUpstream::Script answering(std::string text) {
  return [text](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta(text);
    peer.done();
  };
}

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
// The prompt is built from the member name, so 阿数 gets 你是阿数, which a later test looks up.
std::string model_role(const std::string& role, const std::string& member) {
  return R"({"role_name":")" + role + R"(","member_name":")" + member +
         R"(","responsibilities":"职责","system_prompt":"你是)" + member + R"("})";
}

TEST(QuickGroupsModel, TheDemoGatewayAnalysesTheTaskAndItsTeamAnswersAtOnce) {
  // Port 0 lets the system choose a free port for the gateway, so runs side by side do not
  // collide.
  PlatformServer server(
      {"--demo", "--gateway-listen", "127.0.0.1:0", "--gateway-stream-interval", "0"});
  const auto token = server.admin_token();
  const auto r = server.client().post("/api/quick-groups",
                                      json::object{{"task_description", kSoftwareTask}}, token);
  ASSERT_EQ(r.status, 201u) << r.raw;
  const auto& members = r.obj().at("members");
  // These names tell the two paths apart: the keyword rules pick five roles for this same task, so
  // four members with these names can only come from the gateway's plan.
  EXPECT_EQ(texts(members, "name"),
            (std::vector<std::string>{"演示统筹", "演示产品", "演示开发", "演示测试"}));
  // One item per member, in member order.
  EXPECT_EQ(texts(r.obj().at("taskBreakdown"), "assignee"), texts(members, "name"));
  for (const auto& instance : texts(members, "instanceName")) {
    EXPECT_NE(instance, "产品经理助手") << "an instance of the control group was used";
  }

  bool analysed = false;
  // The flag starts false and is set from the analyst's own records only, so a missing record
  // fails the test just as an unsuccessful one does.
  for (const auto& rec : route_records(server.data_dir())) {
    if (text_of(rec, "member_id") != "quick-group-analyst") continue;
    analysed = rec.at("success").as_bool();
    // Route statistics show the analysis under this name, outside any group.
    EXPECT_EQ(text_of(rec, "group_name"), "一键创建");
    EXPECT_EQ(rec.at("group_id").as_int64(), 0);
  }
  EXPECT_TRUE(analysed) << "no successful analysis call was recorded";

  // The members are bound to something that answers.
  std::vector<std::string> ids = texts(members, "id");
  const auto id = std::to_string(r.obj().at("group").at("id").as_int64());
  const auto chat =
      server.client().post("/api/chat/groups/" + id + "/chat", chat_body("大家好", ids), token);
  ASSERT_EQ(chat.status, 200u) << chat.raw;
  // The status alone does not prove that the members answered: a reply starting with the cross
  // counts as a failure even in a 200 response.
  for (const auto& reply : texts(chat.obj().at("responses"), "content")) {
    EXPECT_FALSE(reply.starts_with("❌")) << reply;
  }
}

// One server is shared by the suite to avoid a start per test. Tests stay apart by signing in with
// different phone numbers, so each sees only its own instances and groups.
class QuickGroupsModelFallback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new PlatformServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // A user whose only instance is online at the upstream; its configuration
  // has no key, so the analysis goes through the instance.
  Builder user_at(const std::string& phone, const FakeUpstream& upstream) {
    // The configuration and the instance both point at the given upstream, which must therefore
    // outlive every build. The teams built here have three members on these two models, so a model
    // has to be shared.
    Builder b{*server, server->sign_in(phone)};
    b.instance("在线机", {b.config({"m1", "m2"}, upstream.url() + "/v1")}, "online", "开发环境",
               upstream.port());
    return b;
  }

  static PlatformServer* server;
};

PlatformServer* QuickGroupsModelFallback::server = nullptr;

TEST_F(QuickGroupsModelFallback, InvalidAnswersFallBackToTheRules) {
  // Each answer fails at a different stage: no JSON, a role outside the catalogue, a wrong type,
  // an HTTP error. In the second, the valid 项目经理 does not save the plan; 甲 is dropped with 乙.
  const std::pair<const char*, FakeUpstream::Script> cases[] = {
      {"prose", answering("我建议组建一个由产品经理和工程师组成的团队。")},
      {"unknown role", answering(R"({"roles":[)" + model_role("项目经理", "甲") + "," +
                                 model_role("魔法师", "乙") + "]}")},
      {"roles not a list", answering(R"({"roles":"项目经理"})")},
      {"upstream failure",
       [](const UpstreamCall&, UpstreamPeer& peer) { peer.reply(503, R"({"error":"busy"})"); }},
  };
  long long phone = 13900001301LL;
  // A new user and upstream per case keep the call count at this case's own calls, and leave no
  // instance pointing at an upstream already destroyed.
  for (const auto& [what, script] : cases) {
    FakeUpstream upstream(script);
    const auto b = user_at(std::to_string(phone++), upstream);
    const auto r = b.build({{"task_description", "撰写一份市场调研报告"}});
    ASSERT_EQ(r.status, 201u) << what << ": " << r.raw;
    // Exactly one call also means that a refused answer or a 503 is not tried again before the
    // rules take over.
    EXPECT_EQ(upstream.calls().size(), 1u) << what;
    EXPECT_EQ(texts(r.obj().at("members"), "name"),
              (std::vector<std::string>{"统筹小项", "研究小研", "文案小文"}))
        << what;
  }
}

TEST_F(QuickGroupsModelFallback, AValidAnswerIsUsedAndCompletedWithThePreferredRoles) {
  const auto plan =
      R"({"roles":[)" + model_role("项目经理", "阿统") + "," + model_role("数据分析师", "阿数") +
      R"(],"task_breakdown":[{"name":"清洗数据","description":"去重","assignee":"阿数"}]})";
  // The fence around the JSON must be stripped before parsing, or this valid plan would fall back
  // to the rules.
  FakeUpstream upstream(answering("```json\n" + plan + "\n```"));
  const auto b = user_at("13900001310", upstream);
  const auto r = b.build(
      {{"task_description", "分析上季度的销售数据"}, {"preferred_roles", json::array{"designer"}}});
  ASSERT_EQ(r.status, 201u) << r.raw;
  // The model's two roles keep their order and the preferred one is appended, making three. The
  // model named no designer, so that member gets a preset name.
  EXPECT_EQ(texts(r.obj().at("members"), "name"),
            (std::vector<std::string>{"阿统", "阿数", "设计小美"}));
  EXPECT_EQ(texts(r.obj().at("taskBreakdown"), "assignee"), (std::vector<std::string>{"阿数"}));
  // The prompt is read from the stored group, which shows that the model's text was saved with the
  // member. Index 1 is 阿数.
  const auto group = b.group(r.obj().at("group").at("id").as_int64());
  EXPECT_EQ(texts(group.at("members"), "system_prompt")[1], "你是阿数");

  // The model was asked with the task and the preferred role, for JSON.
  ASSERT_EQ(upstream.calls().size(), 1u);
  // Searching the whole serialized body keeps the checks independent of which message carries
  // what. The client sent the key designer, yet the prompt must hold the Chinese role name.
  const auto sent = json::serialize(upstream.calls()[0].json());
  EXPECT_NE(sent.find("分析上季度的销售数据"), std::string::npos);
  EXPECT_NE(sent.find("设计师"), std::string::npos);
  EXPECT_NE(sent.find("task_breakdown"), std::string::npos);
}

TEST_F(QuickGroupsModelFallback, AClientThatLeavesDuringTheAnalysisGetsNoGroup) {
  // Nothing opens this gate, so the analysis stays unanswered. It is declared before the upstream
  // whose script refers to it, and so is destroyed after it.
  Gate never;
  FakeUpstream upstream([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.hold(never, 10s);
  });
  const auto b = user_at("13900001320", upstream);
  {
    EventStream leaving(server->port(), "/api/quick-groups",
                        json::object{{"task_description", "撰写一份市场调研报告"}}, b.token,
                        /*wait_for_head=*/false);
    // Closing before the call has reached the upstream would test a client that left before the
    // analysis, not during it.
    ASSERT_TRUE(upstream.wait_calls(1));
    leaving.close();
  }
  EXPECT_TRUE(upstream.wait_closed(1)) << "the analysis call was not cancelled";
  // Neither the model's plan nor the rules build a group for nobody.
  std::this_thread::sleep_for(300ms);
  // A group that is never made gives no event to wait for, so the pause above leaves a wrongly
  // continued build time to show itself.
  EXPECT_TRUE(b.groups().empty());
}

}  // namespace
