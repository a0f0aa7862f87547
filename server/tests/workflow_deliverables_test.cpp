// Deliverables taken from a stage's output: kinds, word counts, validation,
// file endings; and the templates every group picks from.
#include <gtest/gtest.h>

#include "workflow/casting.h"
#include "workflow/deliverables.h"
#include "workflow/templates.h"

namespace {

namespace json = boost::json;
using namespace orvanta::workflow;

// Feeds literal stage outputs and member lists straight to the workflow functions, with no server
// running. Stages are looked up in the built-in templates by name and id, so the required
// headings, expected kinds and roles behind the results come from those templates, not from the
// tests. The first three tests cover what is made of a stage's output: splitting, counting,
// validating. The last two cover who plays a stage: choosing a template for a group, then casting
// its members. Tables drive most checks, and a trace or message names the failing row.
const Stage& stage(std::string_view tpl, std::string_view id) {
  const auto* t = find_template(tpl);
  EXPECT_TRUE(t);
  return *t->stage(id);
}

// Five fences go in and four come out as items, because the one tagged text yields nothing; the
// document itself is the fifth item and comes first. The tag TypeScript must come back in lower
// case as the format.
TEST(WorkflowDeliverables, OutputIsSplitIntoDocumentCodeAndDiagrams) {
  const std::string output =
      "# 技术方案\n## 架构设计\n```mermaid\ngraph TD\n A-->B\n```\n"
      "```python\nprint('hi')\n```\n```text\n不是代码\n```\n```TypeScript\nlet a = 1;\n```\n"
      "```go\nfunc main() {}";  // unclosed: runs to the end
  const auto items = extract(stage("软件开发", "design"), output, "架构小构");
  // A null content skips the comparison in the loop; the document's content is checked after it
  // against the whole output.
  const struct {
    const char* type;
    const char* format;
    const char* content;
  } expected[] = {
      {"spec", "markdown", nullptr},     {"diagram", "mermaid", "graph TD\n A-->B"},
      {"code", "python", "print('hi')"}, {"code", "typescript", "let a = 1;"},
      {"code", "go", "func main() {}"},
  };
  // Must stop the test on a mismatch, since the loop below indexes the expected rows by the number
  // of items.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].type, expected[i].type);
    EXPECT_EQ(items[i].format, expected[i].format);
    EXPECT_EQ(items[i].produced_by, "架构小构");
    if (expected[i].content) {
      EXPECT_EQ(items[i].content, expected[i].content);
    }
  }
  // The title is the text of the first heading without its mark. The document also keeps the
  // fenced blocks that were extracted as items of their own.
  EXPECT_EQ(items[0].title, "技术方案");
  EXPECT_EQ(items[0].content, output);
}

// A Chinese character counts as one word, a run of letters or digits as one, and punctuation as
// none. An underscore splits a run, so user_id gives 2. In the heading and list row, 标题 gives 2
// and item1 and item2 give 1 each, which makes 4.
TEST(WorkflowDeliverables, WordsCountAsAReaderCountsThem) {
  const struct {
    const char* text;
    std::size_t words;
  } cases[] = {
      {"", 0},
      {"需求文档", 4},
      {"hello world", 2},
      {"登录 API 返回 200 状态码", 9},   // 登录 返回 状态码 = 7, API, 200
      {"用户（user_id）可以登录。", 8},  // 6 characters, user, id
      {"# 标题\n- item1, item2", 4},
      {"𠀀𠀁", 2},  // characters outside the basic plane
  };
  for (const auto& c : cases) EXPECT_EQ(word_count(c.text), c.words) << c.text;
}

// An error makes passed false, while a warning leaves it true. The blank document reports its one
// error and no missing headings on top.
TEST(WorkflowDeliverables, ValidationFailsOnEmptyAndWarnsOnGaps) {
  const auto& req = stage("软件开发", "requirements");
  const auto& dev = stage("软件开发", "development");
  const auto check = [](const Stage& s, Deliverable d, std::vector<std::string> kinds) {
    return validate(s, d, kinds);
  };
  const struct {
    const char* what;
    const Stage* stage;
    Deliverable d;
    // The kinds the stage produced as a whole, not just this deliverable's own: the same
    // development document is warned about missing code with {document} and passes without a
    // warning with {document, code}.
    std::vector<std::string> kinds;
    bool passed;
    json::array warnings, errors;
  } cases[] = {
      {"complete",
       &req,
       {"document", "markdown", "需求文档", "## 功能需求\n## 验收标准\n", ""},
       {"document"},
       true,
       {},
       {}},
      {"blank",
       &req,
       {"document", "markdown", "需求文档", " \n\t", ""},
       {"document"},
       false,
       {},
       {"文档内容为空"}},
      {"heading missing",
       &req,
       {"document", "markdown", "需求文档", "## 功能需求\n验收标准\n", ""},
       {"document"},
       true,
       {"缺少章节「验收标准」"},
       {}},
      {"expected code missing",
       &dev,
       {"document", "markdown", "开发说明", "说明", ""},
       {"document"},
       true,
       {"缺少预期产出：代码"},
       {}},
      {"expected code present",
       &dev,
       {"document", "markdown", "开发说明", "说明", ""},
       {"document", "code"},
       true,
       {},
       {}},
      {"empty code",
       &dev,
       {"code", "python", "代码 1", "", ""},
       {"document", "code"},
       false,
       {},
       {"内容为空"}},
  };
  // In the "heading missing" row 验收标准 is present as plain text without its ## mark, so the section
  // still counts as missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = check(*c.stage, c.d, c.kinds);
    EXPECT_EQ(v.at("passed").as_bool(), c.passed);
    EXPECT_EQ(v.at("warnings"), c.warnings);
    EXPECT_EQ(v.at("errors"), c.errors);
  }
}

// In the last row the first member's role name, 自定义, matches no template role; the analyst is
// recognised from the display name 数据分析师小王 instead.
TEST(WorkflowTemplates, GroupsGetTheTemplateTheirRolesCover) {
  const auto member = [](const char* id, const char* role_name, const char* name) {
    return json::object{{"id", id}, {"roleName", role_name}, {"name", name}};
  };
  const struct {
    const char* what;
    json::array members;
    const char* tpl;
  } cases[] = {
      {"software team",
       {member("1", "产品经理", "产品"), member("2", "架构师", "架构"),
        member("3", "后端工程师", "后端"), member("4", "测试工程师", "测试")},
       "软件开发"},
      {"writers",
       {member("1", "市场研究员", "研究"), member("2", "文案撰写师", "文案"),
        member("3", "审核校对员", "审核")},
       "方案写作"},
      {"designers", {member("1", "产品经理", "产品"), member("2", "UI设计师", "设计")}, "产品设计"},
      {"role found by name",
       {member("1", "自定义", "数据分析师小王"), member("2", "产品经理", "p"),
        member("3", "文案撰写师", "w"), member("4", "审核校对员", "r")},
       "数据分析"},
  };
  for (const auto& c : cases) EXPECT_EQ(best_template(c.members).name, c.tpl) << c.what;

  // Both engineers play development; a generic developer only when neither is there.
  const auto& dev = stage("软件开发", "development");
  // Three candidates, two actors expected: the generic developer is left out as soon as the
  // specialised engineers are there, but plays alone in the next list.
  const json::array both{member("f", "前端工程师", "前端"), member("b", "后端工程师", "后端"),
                         member("g", "开发工程师", "开发")};
  EXPECT_EQ(stage_actors(dev, both).size(), 2u);
  const json::array generic{member("g", "开发工程师", "开发")};
  ASSERT_EQ(stage_actors(dev, generic).size(), 1u);
  EXPECT_TRUE(stage_actors(stage("软件开发", "user_acceptance"), both).empty());
}

TEST(WorkflowTemplates, EveryStageFindsItsClosestPlayer) {
  const auto member = [](const char* id, const char* role_name, const char* duties = "",
                         bool active = true) {
    // The display name repeats the role name, as in 架构师小2, so both fields point to the same role
    // and only the duties add other words.
    return json::object{{"id", id},
                        {"roleName", role_name},
                        {"name", std::string(role_name) + "小" + id},
                        {"responsibilities", duties},
                        {"is_active", active}};
  };
  const auto& design = stage("软件开发", "design");
  const struct {
    const char* what;
    json::array members;
    std::vector<std::string> players;
    // How close the match is: 3 for the stage's own role, 2 for an accepted substitute, 1 for
    // shared role words, 0 for a fallback to the coordinator or whoever is active. An empty cast
    // is also 0, told apart by having no players and no reason.
    int fit;
    const char* reason;
  } cases[] = {
      {"own role", {member("1", "产品经理"), member("2", "架构师")}, {"2"}, 3, "由「架构师」担任"},
      {"stand-in role",
       {member("1", "产品经理"), member("2", "全栈工程师")},
       {"2"},
       2,
       "群组没有「架构师」，由可替代的「全栈工程师」担任"},
      {"closest role words, role name counting double",
       {member("1", "前端工程师", "负责前端架构设计"), member("2", "系统架构顾问"),
        member("3", "后端工程师", "负责后端架构设计、系统性能优化")},
       {"2"},
       1,
       "群组没有「架构师」，由角色最接近的「系统架构顾问」担任"},
      {"the coordinator when no word matches",
       {member("1", "客服专员"), member("2", "运营主管")},
       {"2"},
       0,
       "群组没有「架构师」，由协调者「运营主管」担任"},
      {"whoever is there",
       {member("1", "客服专员", "", false), member("2", "售后专员")},
       {"2"},
       0,
       "群组没有「架构师」，由「售后专员」代为担任"},
      {"an inactive member never plays", {member("1", "架构师", "", false)}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto cast = cast_stage(design, c.members);
    std::vector<std::string> players;
    // Ids are compared as a list, so an extra player or a different order fails as well as a wrong
    // one.
    for (const auto& m : cast.members) players.emplace_back(m.at("id").as_string());
    EXPECT_EQ(players, c.players) << c.what;
    EXPECT_EQ(cast.fit, c.fit) << c.what;
    EXPECT_EQ(cast.reason, c.reason) << c.what;
  }
  // A manual stage is the user's, whoever the group holds.
  EXPECT_TRUE(cast_stage(stage("软件开发", "user_acceptance"), cases[0].members).members.empty());
}

}  // namespace
