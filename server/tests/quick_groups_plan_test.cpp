// The team builder's decisions without a server: roles by keywords, a
// model's plan and its validation, the task's items and who leads them, the
// binding of members to models, and group names.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "http/errors.h"
#include "quick_groups/binding.h"
#include "quick_groups/plan.h"
#include "quick_groups/store.h"

namespace {

using namespace orvanta::quick_groups;

// The two literals join into one string, so the list after 包括： runs across both and has nine
// items; the full stop ends it. Role picking, item splitting, assignment and naming are all tested
// on this text.
constexpr const char* kSoftwareTask =
    "开发一个完整的软件项目，包括：需求分析、架构设计、前端开发、后端开发、数据库设计、API开发、"
    "单元测试、集成测试、部署上线。团队成员需要有清晰的技术分工和协作流程。";

std::vector<std::string> role_names(const std::vector<TeamRole>& team) {
  std::vector<std::string> out;
  for (const auto& r : team) out.push_back(r.name);
  return out;
}

TEST(QuickGroupRules, PickRolesByKeywordsAroundOneCoordinator) {
  struct Case {
    const char* task;
    std::vector<std::string> preferred;
    std::vector<std::string> expected;  // in order
  };
  // The results show a coordinator in front, fillers up to three and a usual limit of five. With
  // designer and reviewer preferred, 产品经理 and 运维工程师 give way and the team stays at five. The last
  // case shows that the output does not follow the order of the preferences: the designer comes
  // before the researcher.
  const Case cases[] = {
      {kSoftwareTask, {}, {"项目经理", "产品经理", "后端工程师", "测试工程师", "运维工程师"}},
      {"撰写一份市场调研报告", {}, {"项目经理", "市场研究员", "文案撰写师"}},
      // Nothing the keywords know: the general fillers make up three.
      {"帮我想想周末去哪里玩", {}, {"项目经理", "市场研究员", "文案撰写师"}},
      // Preferred roles stay even when the keywords found more than fit.
      {kSoftwareTask,
       {"designer", "reviewer"},
       {"项目经理", "后端工程师", "测试工程师", "UI设计师", "审核校对员"}},
      // A developer preference is met by a specialised developer already there.
      {"开发网站后端接口", {"developer"}, {"项目经理", "后端工程师", "市场研究员"}},
      // Every preference is honoured, beyond five.
      {"随便做点什么",
       {"coordinator", "developer", "researcher", "designer", "writer", "reviewer"},
       {"项目经理", "全栈工程师", "UI设计师", "市场研究员", "文案撰写师", "审核校对员"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(role_names(rule_roles(c.task, c.preferred)), c.expected) << c.task;
  }
}

TEST(QuickGroupRules, RoleKeysForNamesOutsideTheCatalogue) {
  // 客服主管 holds a customer service word but counts as a coordinator because of 主管. A name that
  // matches nothing gives an empty key, not a default role.
  const std::pair<const char*, const char*> cases[] = {
      {"产品经理", "product"},  {"前端开发", "frontend"},    {"DevOps工程师", "devops"},
      {"文案撰写师", "writer"}, {"客服主管", "coordinator"}, {"售后专员", "support"},
      {"吉祥物", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(role_key_for(name), key) << name;
}

// Both arguments are JSON text pasted in as they are, so a test can pass broken lists. The empty
// default breakdown keeps role tests free of item errors.
std::string plan_json(const std::string& roles, const std::string& breakdown = "[]") {
  return R"({"roles":)" + roles + R"(,"task_breakdown":)" + breakdown + "}";
}

std::string role(const std::string& role_name, const std::string& member) {
  return R"({"role_name":")" + role_name + R"(","member_name":")" + member +
         R"(","responsibilities":"职责","system_prompt":"提示词"})";
}

// A JSON list of the given roles, built by appending.
std::string roles(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const auto& item : items) {
    // The opening bracket alone has length 1, so the comma is skipped for the first item only: two
    // items give [a,b], none gives [].
    if (out.size() > 1) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

TEST(QuickGroupModelPlan, InvalidAnswersAreRefused) {
  const auto pm = role("项目经理", "甲");
  const auto dev = role("全栈工程师", "乙");
  const auto test = role("测试工程师", "丙");
  // From the unknown role to the missing prompt, each case has three entries led by a coordinator,
  // so team size cannot be what refuses it. A single space counts as a blank name. Six roles are
  // too many; a lone developer becomes two with the added coordinator, still one short of three.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "我建议组建一个五人团队。"},
      {"no roles", R"({"task_breakdown":[]})"},
      {"empty roles", plan_json("[]")},
      {"unknown role", plan_json("[" + pm + "," + role("魔法师", "乙") + "," + test + "]")},
      {"role twice", plan_json("[" + pm + "," + dev + "," + role("全栈工程师", "丁") + "]")},
      {"member twice", plan_json("[" + pm + "," + dev + "," + role("测试工程师", "乙") + "]")},
      {"blank member", plan_json("[" + pm + "," + dev + "," + role("测试工程师", " ") + "]")},
      {"missing prompt",
       plan_json("[" + pm + "," + dev +
                 R"(,{"role_name":"测试工程师","member_name":"丙","responsibilities":"x"}])")},
      {"too many", plan_json("[" + pm + "," + dev + "," + test + "," + role("架构师", "丁") + "," +
                             role("产品经理", "戊") + "," + role("UI设计师", "己") + "]")},
      {"too small even with a coordinator", plan_json("[" + dev + "]")},
  };
  for (const auto& [what, answer] : cases) {
    // No preferred roles are passed, since an added one could bring a team that is too small up to
    // size.
    EXPECT_FALSE(parse_model_plan(answer, "任务", {})) << what;
  }
}

TEST(QuickGroupModelPlan, ValidAnswerInAFenceIsCompletedAndItsItemsAssigned) {
  const auto answer =
      "好的，方案如下：\n```json\n" +
      plan_json(roles({role("全栈工程师", "乙"), role("测试工程师", "丙")}),
                R"([{"name":"编写代码","description":"实现功能","assignee":"乙"},)"
                R"({"name":"测试验证","description":"","assignee":"不存在的人"}])") +
      "\n```";
  // The answer has prose before the fence, which must be skipped to reach the JSON.
  const auto plan = parse_model_plan(answer, "任务", {"designer"});
  ASSERT_TRUE(plan);
  // The model gave two roles. The missing coordinator goes in front and the preferred designer at
  // the end, which makes four and moves the model's first role to index 1.
  EXPECT_EQ(role_names(plan->roles),
            (std::vector<std::string>{"项目经理", "全栈工程师", "测试工程师", "UI设计师"}));
  EXPECT_EQ(plan->roles[1].member_name, "乙");
  EXPECT_EQ(plan->roles[1].system_prompt, "提示词");
  EXPECT_EQ(plan->roles[1].key, "fullstack");
  ASSERT_EQ(plan->breakdown.size(), 2u);
  EXPECT_EQ(plan->breakdown[0].assignee, "乙");
  // The item 测试验证 shares 测试 with the tester's role name. Its empty description does not invalidate
  // it.
  EXPECT_EQ(plan->breakdown[1].assignee, "丙") << "an unknown assignee goes to the best match";

  const auto bad_items =
      plan_json(roles({role("项目经理", "甲"), role("全栈工程师", "乙"), role("测试工程师", "丙")}),
                R"([{"name":"","assignee":"甲"}])");
  // Errors weigh differently: a bad role refuses the whole plan, an item without a name drops only
  // the breakdown, and an unknown assignee is just replaced.
  const auto without = parse_model_plan(bad_items, "任务", {});
  ASSERT_TRUE(without) << "an invalid breakdown keeps the roles";
  EXPECT_TRUE(without->breakdown.empty());
}

TEST(QuickGroupBreakdown, EnumeratedItemsSplitAfterTheMarker) {
  // In the first case the text before the marker is ignored, four kinds of separator split the
  // list, and the full stop ends it, so 汇报 and 总结 are left out. A marker with nothing after it
  // gives no items, not one empty item.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"做数据分析，包括：采集、清洗，建模；报告;复盘。然后汇报、总结",
       {"采集", "清洗", "建模", "报告", "复盘"}},
      {"写一篇文章", {}},
      {"包括：", {}},
  };
  for (const auto& [task, items] : cases) EXPECT_EQ(enumerated_items(task), items) << task;
  EXPECT_EQ(enumerated_items(kSoftwareTask).size(), 9u);
}

TEST(QuickGroupBreakdown, ItemsGoToTheBestMatchingPreset) {
  // Only the name, member and duties are filled in, so the matching has to work from these texts
  // without a role key.
  auto preset = [](std::string name, std::string member, std::string duties) {
    TeamRole r;
    r.name = std::move(name);
    r.member_name = std::move(member);
    r.duties = std::move(duties);
    return r;
  };
  // API开发 and 数据库设计 stand word for word in the backend duties, while 前端开发 matches only by its 前端
  // part. 架构设计 appears in both the frontend and the backend duties, and its assignee is not
  // checked.
  const std::vector<TeamRole> team{
      preset("产品经理", "产品小云", "负责需求分析、产品规划、功能设计、项目协调与进度跟踪"),
      preset("前端工程师", "前端小峰", "负责前端架构设计、UI组件开发、页面交互实现、性能优化"),
      preset("后端工程师", "后端小杰", "负责后端架构设计、API开发、数据库设计、系统性能优化"),
      preset("测试工程师", "测试小琳", "负责测试用例设计、自动化测试、Bug追踪、质量保障"),
  };
  std::map<std::string, std::string> assignee;
  for (const auto& item : rule_breakdown(kSoftwareTask, team)) assignee[item.name] = item.assignee;
  EXPECT_EQ(assignee["需求分析"], "产品小云");
  EXPECT_EQ(assignee["前端开发"], "前端小峰");
  EXPECT_EQ(assignee["API开发"], "后端小杰");
  EXPECT_EQ(assignee["数据库设计"], "后端小杰");
  EXPECT_EQ(assignee["集成测试"], "测试小琳");
  // The count also covers the four items not looked up above. A missing one among the five would
  // be inserted by the lookup with an empty assignee, and so fails there.
  EXPECT_EQ(assignee.size(), 9u);
}

std::vector<Candidate> candidates(const std::vector<std::vector<std::string>>& models) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < models.size(); ++i) {
    Candidate c;
    // Instance ids start at 1, while a binding's candidate field is the index from 0.
    c.instance_id = std::to_string(i + 1);
    for (const auto& m : models[i]) c.models.push_back({m, "配置"});
    out.push_back(c);
  }
  return out;
}

TEST(QuickGroupBinding, DistinctModelsWhileTheyLastSpreadOverInstances) {
  // Four entries but three distinct models, as a is on both instances. Three members without reuse
  // must therefore take a, b and c once each.
  const auto cands = candidates({{"a", "b"}, {"a", "c"}});
  const auto b = bind_members(cands, 3, false);
  std::set<std::string> models;
  for (const auto& x : b) models.insert(x.model.model);
  EXPECT_EQ(models, (std::set<std::string>{"a", "b", "c"}));

  // Five members exceed the three models, so some repeat. An even spread over two instances is two
  // and three, in either order.
  const auto reused = bind_members(cands, 5, true);
  ASSERT_EQ(reused.size(), 5u);
  std::size_t on_first = 0;
  for (const auto& x : reused) on_first += x.candidate == 0;
  EXPECT_TRUE(on_first == 2 || on_first == 3) << "members spread over both instances";
}

TEST(QuickGroupBinding, RefusalsSayWhatIsMissing) {
  try {
    // Models are counted by name, not by entry: a is listed twice but counts once, so two are
    // available for three members.
    bind_members(candidates({{"a"}, {"a", "b"}}), 3, false);
    FAIL() << "three members on two models without reuse";
  } catch (const orvanta::http::HttpError& e) {
    EXPECT_EQ(e.status(), 400u);
    EXPECT_NE(e.detail().find("需要 3 个"), std::string::npos) << e.detail();
    EXPECT_NE(e.detail().find("只有 2 个"), std::string::npos) << e.detail();
  }
  try {
    // Reuse is allowed here, but it cannot help when there is no model to repeat.
    bind_members({}, 1, true);
    FAIL() << "no candidate";
  } catch (const orvanta::http::HttpError& e) {
    EXPECT_NE(e.detail().find("请先添加实例和模型配置"), std::string::npos) << e.detail();
  }
}

TEST(QuickGroupNames, DerivedFromTheTaskAndMadeUnique) {
  // The name stops at the first comma, and a task of white space alone gets the default name.
  EXPECT_EQ(derived_name(kSoftwareTask), "开发一个完整的软件项目");
  EXPECT_EQ(derived_name("  \n "), "协作群");
  // The limit counts characters, not bytes: 23 characters are cut to 20, which take 60 bytes in
  // UTF-8.
  EXPECT_EQ(derived_name("一二三四五六七八九十一二三四五六七八九十一二三"),
            "一二三四五六七八九十一二三四五六七八九十");
  const std::set<std::string> taken{"群", "群 (2)", "一二三四五六七八九十一二三四五六七八九十"};
  EXPECT_EQ(unique_name("群", taken, 20), "群 (3)");
  EXPECT_EQ(unique_name("新群", taken, 20), "新群");
  // The suffix must fit within the limit too. A space, two brackets and a digit take 4 of the 20
  // characters, so the base is cut to 16.
  EXPECT_EQ(unique_name("一二三四五六七八九十一二三四五六七八九十", taken, 20),
            "一二三四五六七八九十一二三四五六 (2)");
}

}  // namespace
