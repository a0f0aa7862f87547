// POST /api/quick-groups without a model: checked bodies, presets used as
// given, roles by the keyword rules, the binding to the user's own instances
// and models, and a group that is stored whole or not at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>

#include "chat_support.h"
#include "harness.h"
#include "quick_groups_support.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

// The list after the marker has seven items across the two joined literals. The slash in CI/CD流程搭建
// must not split it, which the third item's name is checked for.
constexpr const char* kDeployTask =
    "负责云服务部署和运维，包括：服务器配置、容器化部署、CI/CD流程搭建、监控告警配置、日志分析、"
    "安全加固、性能优化。";
// Configurations with this base URL are created without a key, and their instances are offline
// unless a test says otherwise.
constexpr const char* kKeyless = "http://127.0.0.1:9/v1";

class QuickGroupsTest : public ::testing::Test {
 protected:
  // All tests of the suite share this server and its database, so each one signs in its own users.
  // Whatever a test changes in the database itself stays in force for the tests after it.
  static void SetUpTestSuite() { server = new PlatformServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // A user with one offline instance whose configuration cannot be called
  // directly: every build takes the rules.
  Builder user_without_model(const std::string& phone, const std::vector<std::string>& models) {
    Builder b{*server, server->sign_in(phone)};
    // Status, group and port are left at their defaults: offline, 开发环境 and 9. The group matters,
    // because instances in a control group are not used for members.
    b.instance("开发机", {b.config(models, kKeyless)});
    return b;
  }

  static PlatformServer* server;
};

PlatformServer* QuickGroupsTest::server = nullptr;

TEST_F(QuickGroupsTest, RejectsBadBodiesWithADetail) {
  const auto b = user_without_model("13900001201", {"m1", "m2"});
  // Apart from the cases about the task itself, each body has a valid task and one wrong field, so
  // the refusal can be traced to that field. The lengths 5001 and 101 test the upper limits.
  const std::pair<const char*, json::object> cases[] = {
      {"no task", {}},
      {"blank task", {{"task_description", " \n "}}},
      {"task not text", {{"task_description", 5}}},
      {"task too long", {{"task_description", std::string(5001, 'x')}}},
      {"name too long", {{"task_description", "任务"}, {"group_name", std::string(101, 'n')}}},
      {"reuse not boolean", {{"task_description", "任务"}, {"allow_model_reuse", "no"}}},
      {"presets not a list", {{"task_description", "任务"}, {"preset_members", "产品经理"}}},
      {"preset without roleName",
       {{"task_description", "任务"}, {"preset_members", json::array{{{"memberName", "小明"}}}}}},
      {"preset without memberName",
       {{"task_description", "任务"},
        {"preset_members", json::array{{{"roleName", "产品经理"}, {"memberName", " "}}}}}},
      {"preset not an object", {{"task_description", "任务"}, {"preset_members", json::array{1}}}},
      {"unknown preferred role",
       {{"task_description", "任务"}, {"preferred_roles", json::array{"wizard"}}}},
  };
  // The count is taken before the loop and compared after it, so a body that was answered with 400
  // but still left a group behind would be noticed.
  const auto before = b.groups().size();
  for (const auto& [what, body] : cases) {
    const auto r = b.build(body);
    EXPECT_EQ(r.status, 400u) << what << ": " << r.raw;
    EXPECT_FALSE(r.detail().empty()) << what;
  }
  EXPECT_EQ(b.groups().size(), before);
  // The body is valid but no token is sent, so the answer must be 401.
  EXPECT_EQ(
      server->client().post("/api/quick-groups", json::object{{"task_description", "x"}}).status,
      401u);
  // 5000 characters are allowed.
  std::string longest;
  // The character takes three bytes in UTF-8, so this task is 15000 bytes long. Its acceptance
  // shows that the limit counts characters, not bytes.
  for (int i = 0; i < 5000; ++i) longest += "任";
  EXPECT_EQ(b.build({{"task_description", longest}}).status, 201u);
}

TEST_F(QuickGroupsTest, PresetsAreUsedAsGiven) {
  // The instance is online and the configuration callable: a model could
  // analyse the task, but presets are never sent to one.
  FakeUpstream upstream([](const UpstreamCall&, UpstreamPeer& peer) { peer.reply(500, "{}"); });
  Builder b{*server, server->sign_in("13900001202")};
  // The id is kept because the stored members must all point to this instance, the only one the
  // user has.
  const auto instance =
      b.instance("运维机", {b.config({"m1", "m2"}, upstream.url() + "/v1", "sk-x")}, "online",
                 "开发环境", upstream.port());
  const json::array presets{
      preset("运维工程师", "运维小运", "负责服务器运维、系统部署、性能监控", "你是运维工程师。"),
      preset("DevOps工程师", "DevOps小D", "负责CI/CD流程、自动化部署、容器化",
             "你是DevOps工程师。"),
      preset("安全工程师", "安全小安", "负责安全加固、漏洞修复、权限管理", "你是安全工程师。")};
  // The icon is added to a copy because the helper does not set that field. Only the first preset
  // gets one, so only that icon is checked.
  auto with_icon = presets;
  with_icon[0].as_object()["roleIcon"] = "☁️";

  const auto r = b.build({{"task_description", kDeployTask},
                          {"group_name", "运维部署组"},
                          {"allow_model_reuse", true},
                          {"preset_members", with_icon}});
  ASSERT_EQ(r.status, 201u) << r.raw;
  EXPECT_EQ(r.obj().at("group").at("name"), "运维部署组");
  const auto& members = r.obj().at("members");
  EXPECT_EQ(texts(members, "name"),
            (std::vector<std::string>{"运维小运", "DevOps小D", "安全小安"}));
  EXPECT_EQ(texts(members, "roleName"),
            (std::vector<std::string>{"运维工程师", "DevOps工程师", "安全工程师"}));
  EXPECT_EQ(texts(members, "roleIcon")[0], "☁️");
  for (const auto& name : texts(members, "modelConfigName")) EXPECT_FALSE(name.empty());

  // The stored members carry the presets' duties and prompts and the binding.
  const auto group = b.group(r.obj().at("group").at("id").as_int64());
  const auto& stored = group.at("members");
  // The ids in the answer are those of the stored members and in the same order, so a client can
  // use them without reading the group again.
  EXPECT_EQ(texts(stored, "id"), texts(members, "id"));
  EXPECT_EQ(
      texts(stored, "system_prompt"),
      (std::vector<std::string>{"你是运维工程师。", "你是DevOps工程师。", "你是安全工程师。"}));
  EXPECT_EQ(texts(stored, "responsibilities")[1], "负责CI/CD流程、自动化部署、容器化");
  for (const auto& id : texts(stored, "instance_id")) EXPECT_EQ(id, std::to_string(instance));
  const auto models = texts(stored, "model_config_id");
  // Three members share two models. Both must be in use, so a model is repeated only after the
  // other has been taken.
  EXPECT_EQ(std::set<std::string>(models.begin(), models.end()),
            (std::set<std::string>{"m1", "m2"}));
  EXPECT_EQ(group.at("description"), kDeployTask);

  // The task's seven items, each led by the preset that fits it.
  const auto& items = r.obj().at("taskBreakdown");
  // This stops the test on a wrong count, since the checks below read the list at positions 2 and
  // 5.
  ASSERT_EQ(items.as_array().size(), 7u) << items;
  EXPECT_EQ(texts(items, "name")[2], "CI/CD流程搭建");
  // Both the 运维 and the DevOps preset mention deployment, but only the DevOps duties contain
  // CI/CD流程, which decides this item.
  EXPECT_EQ(texts(items, "assignee")[2], "DevOps小D");
  EXPECT_EQ(texts(items, "assignee")[5], "安全小安");  // 安全加固
  // The upstream would have answered 500 and still been counted, so zero calls proves that no
  // model was asked, not merely that its answer was ignored.
  EXPECT_EQ(upstream.calls().size(), 0u);
}

TEST_F(QuickGroupsTest, RulesPickRolesFromAChineseTaskUnderAUniqueName) {
  // One model has to serve four members. The body does not mention model reuse, so the build
  // succeeds only because reuse is allowed by default.
  const auto b = user_without_model("13900001203", {"m1"});
  const json::object body{
      {"task_description", "撰写一份市场调研报告，包括：行业规模、竞品分析、报告撰写"},
      {"preferred_roles", json::array{"reviewer"}}};
  const auto first = b.build(body);
  ASSERT_EQ(first.status, 201u) << first.raw;
  // The keywords give the first three roles, and the preferred reviewer is added at the end.
  EXPECT_EQ(texts(first.obj().at("members"), "roleName"),
            (std::vector<std::string>{"项目经理", "市场研究员", "文案撰写师", "审核校对员"}));
  // No name is given, so it is taken from the task up to the first comma. The second build derives
  // the same text and gets the suffix (2).
  EXPECT_EQ(first.obj().at("group").at("name"), "撰写一份市场调研报告");
  const auto& items = first.obj().at("taskBreakdown");
  EXPECT_EQ(texts(items, "name"), (std::vector<std::string>{"行业规模", "竞品分析", "报告撰写"}));
  EXPECT_EQ(texts(items, "assignee")[1], "研究小研");
  EXPECT_EQ(texts(items, "assignee")[2], "文案小文");

  const auto second = b.build(body);
  ASSERT_EQ(second.status, 201u) << second.raw;
  EXPECT_EQ(second.obj().at("group").at("name"), "撰写一份市场调研报告 (2)");
  // The member ids are fresh for every group.
  EXPECT_NE(texts(first.obj().at("members"), "id"), texts(second.obj().at("members"), "id"));
}

TEST_F(QuickGroupsTest, RefusesWhenInstancesOrModelsAreMissing) {
  // The setup runs with the new user before the build. Each of the listed parts must occur in the
  // error detail, so the rest of the wording is free to change.
  struct Case {
    const char* what;
    std::function<void(const Builder&)> setup;
    json::object body;
    std::vector<std::string> detail_parts;
  };
  const json::object rules_body{{"task_description", "写一篇文章"}};
  // These presets carry no duties or prompts, and those fields are missing from the body. The
  // refusal concerns only their number: three members against two models.
  const json::array three{preset("甲", "甲"), preset("乙", "乙"), preset("丙", "丙")};
  // The control instances are online and have models, yet they count as no instance at all, under
  // both 主控制 and 主控制分组. An instance without a configuration gets the same message. The last two
  // cases reach the same shortage by different routes: three presets, or the three roles that the
  // rules choose for a short task.
  const Case cases[] = {
      {"no instance", [](const Builder&) {}, rules_body, {"请先添加实例和模型配置"}},
      {"only control instances",
       [](const Builder& b) {
         b.instance("主控", {b.config({"m1"}, kKeyless)}, "online", "主控制");
         b.instance("主控2", {b.config({"m2"}, kKeyless)}, "online", "主控制分组");
       },
       rules_body,
       {"请先添加实例和模型配置"}},
      {"instance without configuration",
       [](const Builder& b) { b.instance("空机", {}); },
       rules_body,
       {"请先添加实例和模型配置"}},
      {"reuse off, presets outnumber models",
       [](const Builder& b) {
         b.instance("机", {b.config({"m1", "m2"}, kKeyless)});
       },
       {{"task_description", "任务"}, {"allow_model_reuse", false}, {"preset_members", three}},
       {"需要 3 个", "只有 2 个"}},
      {"reuse off, rules outnumber models",
       [](const Builder& b) {
         b.instance("机", {b.config({"m1", "m2"}, kKeyless)});
       },
       {{"task_description", "写一篇文章"}, {"allow_model_reuse", false}},
       {"需要 3 个", "只有 2 个"}},
  };
  // Each case needs a new user, because instances left by another case would change the model
  // count. The five cases use the endings 1210 to 1214, below the 1220 of the next test.
  long long phone = 13900001210LL;
  for (const auto& c : cases) {
    Builder b{*server, server->sign_in(std::to_string(phone++))};
    c.setup(b);
    const auto r = b.build(c.body);
    EXPECT_EQ(r.status, 400u) << c.what << ": " << r.raw;
    for (const auto& part : c.detail_parts) {
      EXPECT_NE(r.detail().find(part), std::string::npos) << c.what << ": " << r.detail();
    }
    // A refusal must also leave nothing stored, not just answer 400.
    EXPECT_TRUE(b.groups().empty()) << c.what;
  }
}

TEST_F(QuickGroupsTest, AnotherUsersInstancesAndConfigurationsAreNeverUsed) {
  const auto owner = user_without_model("13900001220", {"m-owner"});
  // This second configuration belongs to the owner but is attached to none of the owner's
  // instances; only the stranger will name it.
  const auto other_config = owner.config({"m-private"}, kKeyless);
  Builder stranger{*server, server->sign_in("13900001221")};

  auto r = stranger.build({{"task_description", "写一篇文章"}});
  EXPECT_EQ(r.status, 400u) << "the owner's instance is not the stranger's: " << r.raw;

  // An instance of the stranger's that names the owner's private
  // configuration gets none of its models.
  stranger.instance("借用", {other_config});
  // Creating the borrowed instance succeeded, or the helper would have thrown. The check on
  // ownership therefore shows in the build: the foreign configuration yields no models and the
  // stranger has nothing to bind.
  r = stranger.build({{"task_description", "写一篇文章"}});
  EXPECT_EQ(r.status, 400u) << r.raw;

  // The borrowed instance still exists at this point, so the build has two to look at and must
  // place every member on this one.
  const auto own = stranger.instance("自己的", {stranger.config({"m-own"}, kKeyless)});
  r = stranger.build({{"task_description", "写一篇文章"}});
  ASSERT_EQ(r.status, 201u) << r.raw;
  const auto group = stranger.group(r.obj().at("group").at("id").as_int64());
  for (const auto& id : texts(group.at("members"), "instance_id")) {
    EXPECT_EQ(id, std::to_string(own));
  }
  for (const auto& model : texts(group.at("members"), "model_config_id")) {
    EXPECT_EQ(model, "m-own");
  }
}

TEST_F(QuickGroupsTest, AFailureWhileStoringLeavesNoGroup) {
  const auto b = user_without_model("13900001230", {"m1"});
  {
    // The group row is refused once it is written: the whole build must go.
    sqlite3* db = nullptr;
    // This is a second connection to the database file that the running server uses, so the
    // trigger takes effect without a restart.
    ASSERT_EQ(sqlite3_open((server->data_dir() + "/platform.db").c_str(), &db), SQLITE_OK);
    // The server may hold a lock at this moment; the connection retries for up to 5 seconds
    // instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    // The trigger fires after the insert, so the build fails in the middle of storing. ABORT
    // undoes only the statement that failed; anything the build wrote before it has to be rolled
    // back by the server. The condition on the name matters because the trigger stays in the
    // database after this connection closes, and other groups must still be accepted.
    const auto rc = sqlite3_exec(db,
                                 "CREATE TRIGGER refuse_group AFTER INSERT ON groups "
                                 "WHEN NEW.name = '注定失败' BEGIN SELECT RAISE(ABORT, 'refused'); "
                                 "END",
                                 nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and must be released with its own function, which accepts
    // null when there was no error.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The given name matches the trigger's condition exactly. Any other name, or a suffix added to
  // make it unique, would let the build through.
  const auto r = b.build({{"task_description", "写一篇文章"}, {"group_name", "注定失败"}});
  EXPECT_EQ(r.status, 500u) << r.raw;
  EXPECT_FALSE(r.detail().empty());
  EXPECT_TRUE(b.groups().empty());
  // The next build is not affected.
  EXPECT_EQ(b.build({{"task_description", "写一篇文章"}}).status, 201u);
  // Exactly one group, although two builds were sent: the failed one has left nothing that shows
  // up later. The second passes the trigger because its name is derived from the task.
  EXPECT_EQ(b.groups().size(), 1u);
}

}  // namespace
