// The demo gateway answers as the member it is asked as: its role comes from
// the member's own prompt, and every role the screens hand out has a script.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "agents/prompt.h"
#include "gateway/replies.h"

namespace {

namespace json = boost::json;
using orvanta::gateway::detect_role;
using orvanta::gateway::scripted_reply;
using orvanta::gateway::stage_reply;

json::object member(const char* id, const char* name, const char* role_name,
                    const char* system_prompt = "") {
  json::object m{{"id", id}, {"name", name}, {"roleName", role_name}};
  if (*system_prompt) m["system_prompt"] = system_prompt;
  return m;
}

// The system text the platform sends for `self` in a group whose member list
// names the architect first.
std::string system_for(const json::object& self) {
  json::array members{member("a", "小架", "架构师"), member("p", "小产", "产品经理"), self};
  const json::object group{{"name", "演示群"}, {"members", members}};
  orvanta::agents::PromptInput in;
  in.member = &self;
  in.group = &group;
  in.message = "开始吧";
  return orvanta::agents::build_prompt(in).system;
}

TEST(GatewayRoles, MemberIsAnsweredInItsOwnRoleNotTheFirstOneOfTheMemberList) {
  struct Case {
    json::object self;
    std::string role;
  };
  const Case cases[] = {
      {member("f", "小前", "前端开发"), "前端开发"},
      {member("b", "小后", "后端开发"), "后端开发"},
      {member("t", "小测", "测试工程师"), "测试工程师"},
      {member("o", "小运", "运维工程师"), "运维工程师"},
      {member("w", "文案小雅", "文案撰写师",
              "你是文案撰写师，具有优秀的文字功底。负责方案文档的撰写和润色。"),
       "文案撰写师"},
      {member("r", "审核小凯", "审核校对员", "你是审核校对员，负责方案质量把控。"), "审核校对员"},
      // A prompt that names a colleague before introducing the member itself.
      {member("d", "小D", "DevOps工程师", "与架构师配合。你是DevOps工程师，负责自动化运维。"),
       "DevOps工程师"},
      // A role without a script of its own gets the general reply, never a colleague's role.
      {member("c", "小自", "自定义"), ""},
  };
  for (const auto& c : cases) {
    const auto system = system_for(c.self);
    ASSERT_NE(system.find("小架（架构师）"), std::string::npos) << system;
    EXPECT_EQ(detect_role(system), c.role) << system;
    if (c.role.empty()) continue;
    const auto reply = scripted_reply(detect_role(system), "做一个待办应用");
    EXPECT_TRUE(reply.starts_with("【" + c.role + "】")) << reply;
  }
}

TEST(GatewayRoles, EveryRoleTheScreensOfferHasItsOwnScript) {
  // The groups screen's roles, the quick builder's templates and the roles the
  // team builder adds by itself.
  const char* roles[] = {
      "架构师",     "前端开发",   "后端开发",     "测试工程师", "产品经理",   "运维工程师",
      "前端工程师", "后端工程师", "项目经理",     "调研分析师", "文案撰写师", "审核校对员",
      "数据分析师", "数据工程师", "可视化设计师", "市场研究员", "用户研究员", "策略规划师",
      "客服主管",   "在线客服",   "售后专员",     "交互设计师", "UI设计师",   "DevOps工程师",
      "安全工程师", "运营主管",   "内容运营",     "推广专员",   "全栈工程师", "安全专家",
      "客服专员",   "运营专员",
  };
  const auto general = scripted_reply("", "");
  for (const char* role : roles) {
    const auto reply = scripted_reply(role, "");
    EXPECT_TRUE(reply.starts_with("【" + std::string(role) + "】")) << role;
    EXPECT_EQ(reply.find("演示网关上的智能体"), std::string::npos) << role << "\n" << reply;
    EXPECT_NE(reply.substr(reply.find('\n')), general.substr(general.find('\n'))) << role;
  }
  // Two roles of the same part share the script but keep their own names.
  EXPECT_EQ(scripted_reply("前端开发", "x").substr(std::string("【前端开发】").size()),
            scripted_reply("前端工程师", "x").substr(std::string("【前端工程师】").size()));
}

TEST(GatewayRoles, OnlyAPassAfterFeedbackClaimsARevision) {
  constexpr std::string_view kRevised = "已根据反馈的问题完成修改与复核";
  const std::string review =
      "【项目工作流 · "
      "方案审核】请审核方案文档，输出审核报告（Markdown），包含「问题清单」「修改建议」"
      "「审核结论」三节。\n\n项目需求：写一份方案\n\n前序阶段产出物：\n\n### WRI-1 "
      "方案文档（文案小雅）\n正文\n";
  const std::string analysis_goal =
      "【项目工作流 · 分析目标】请明确本次分析要回答的业务问题，输出 Markdown "
      "文档，包含「分析目标」「指标口径」「数据来源」三节。\n\n项目需求：分析销量\n";
  const std::string fix =
      "【项目工作流 · "
      "开发实现】请根据需求文档和技术方案完成你负责部分的开发。\n\n项目需求：待办\n\n"
      "测试工程师发现以下问题，请修复并说明修改内容，用代码块给出修改后的代码：\n登录失败\n";
  const std::string rejected =
      "【项目工作流 · "
      "测试验证】请进行测试，包含「测试范围」「测试结论」两节。\n\n项目需求：待办\n\n"
      "用户验收未通过，发现以下问题，请分析原因并给出新的测试报告：\n按钮无反应\n";
  struct Case {
    const std::string* request;
    const char* role;
    bool revised;
  };
  const Case cases[] = {
      {&review, "审核校对员", false},
      {&analysis_goal, "数据分析师", false},
      {&fix, "前端开发", true},
      {&rejected, "测试工程师", true},
  };
  for (const auto& c : cases) {
    const auto reply = stage_reply(c.role, *c.request);
    EXPECT_EQ(reply.find(kRevised) != std::string::npos, c.revised) << reply;
    // Each section is written in the stage player's own role.
    if (reply.find("\n## ") != std::string::npos) {
      EXPECT_NE(reply.find("【" + std::string(c.role) + "】"), std::string::npos) << reply;
    }
  }
}

}  // namespace
