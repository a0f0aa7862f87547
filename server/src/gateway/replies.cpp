/*
 * Builds canned chat replies from fixed tables, so equal inputs give equal text. detect_role()
 * reduces a system prompt to a role word or the planner marker, and scripted_reply() takes that
 * result to choose between a JSON team plan, a stage reply and a numbered role script.
 * split_utf8() cuts a text into small pieces without splitting a character. There is no shared
 * mutable state.
 */
#include "gateway/replies.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <utility>

#include "text/utf8.h"

namespace orvanta::gateway {

namespace json = boost::json;

namespace {

// The word is both what detect_role() searches for in the prompt and the label printed in front of
// the reply. An empty word marks the fallback script, which is skipped in the search and printed
// without a label.
struct RoleScript {
  std::string_view word;
  std::string_view opening;
  std::array<std::string_view, 3> steps;
  std::string_view closing;
};

// Longer words that contain a shorter one ("安全专家" / "专家") are found by
// position first and by length on a tie, so their order here does not matter.
constexpr std::array<RoleScript, 14> kScripts{{
    {"产品经理",
     "我先从产品角度梳理需求。",
     {"目标用户与核心使用场景", "首版必须具备的功能与可以延后的功能", "可验证的验收标准"},
     "需求确认后，请架构师给出技术方案。"},
    {"架构师",
     "我来给出技术方案。",
     {"分层结构与模块边界", "接口约定与数据模型", "主要技术风险及应对"},
     "方案确定后，开发工程师可以按模块开工。"},
    {"前端工程师",
     "前端部分我这样实现。",
     {"页面结构与组件拆分", "状态管理与接口对接", "交互细节与异常提示"},
     "完成后提交测试工程师验证。"},
    {"后端工程师",
     "后端部分我这样实现。",
     {"接口设计与参数校验", "数据存储与事务", "日志、监控与错误处理"},
     "完成后提交测试工程师验证。"},
    {"全栈工程师",
     "前后端我一起负责。",
     {"接口约定先行", "后端服务与数据存储", "前端页面与联调"},
     "完成后提交测试工程师验证。"},
    {"开发工程师",
     "我来负责开发实现。",
     {"按模块拆分开发任务", "编写实现与单元测试", "自测后提交代码评审"},
     "完成后提交测试工程师验证。"},
    {"测试工程师",
     "我来制定测试计划。",
     {"功能测试：覆盖主要流程", "边界与异常：非法输入、超时、并发",
      "回归测试：确认修复未引入新问题"},
     "测试结论：主要流程通过，未发现阻塞问题。"},
    {"运维工程师",
     "部署与运维方面我这样安排。",
     {"环境准备与配置管理", "发布流程与回滚方案", "监控告警与日志收集"},
     "上线前请确认备份与回滚演练。"},
    {"UI设计师",
     "界面设计我这样考虑。",
     {"信息层级与布局", "配色、字体与组件规范", "关键交互的状态与反馈"},
     "设计稿完成后交给前端工程师实现。"},
    {"数据分析师",
     "我从数据角度来看。",
     {"明确要回答的业务问题", "确定指标口径与数据来源", "分析结论与可视化呈现"},
     "结论需结合业务背景复核。"},
    {"安全专家",
     "我来做安全评估。",
     {"身份认证与权限控制", "输入校验与注入防护", "敏感数据的存储与传输"},
     "高风险项需在上线前修复。"},
    {"助手",
     "好的，我来协助。",
     {"理解您的问题", "整理相关信息", "给出可执行的建议"},
     "如需进一步细化，请告诉我。"},
    {"专家",
     "从专业角度给出我的意见。",
     {"现状分析", "可选方案及取舍", "推荐做法"},
     "如需展开某一点，请告诉我。"},
    {"",
     "您好，我是 Orvanta 演示网关上的智能体。",
     {"理解您的问题", "整理相关信息", "给出可执行的建议"},
     "这是演示环境的脚本化回复。"},
}};

const RoleScript& script_for(std::string_view role) {
  for (const auto& script : kScripts) {
    if (script.word == role) return script;
  }
  // Unknown roles get the last table entry, so the one with the empty word has to stay at the end.
  return kScripts.back();
}

using text::utf8_length;

// The first `max_chars` characters of a text, with "..." when it was cut.
std::string excerpt(std::string_view text, std::size_t max_chars) {
  auto cut = text::cut_chars(text, max_chars);
  // Both sizes are in bytes; a shorter result means characters were dropped, and the dots come on
  // top of max_chars.
  if (cut.size() < text.size()) cut += "...";
  return cut;
}

struct PlannedMember {
  std::string_view role;
  std::string_view name;
  std::string_view duties;
  std::string_view item;  // the part of the task the member leads
};

constexpr std::array<PlannedMember, 4> kPlannedTeam{{
    {"项目经理", "演示统筹", "负责整体规划、进度跟踪与成员协调", "进度协调"},
    {"产品经理", "演示产品", "负责需求梳理、功能规划与验收标准", "需求梳理"},
    {"全栈工程师", "演示开发", "负责方案设计、功能实现与联调", "方案与实现"},
    {"测试工程师", "演示测试", "负责测试计划、缺陷跟踪与质量把关", "测试验收"},
}};

// A fixed four-member team for any task, as a model would answer: JSON
// inside a code fence.
std::string team_plan(std::string_view task) {
  json::array roles, items;
  // The task is shortened to 30 characters because it is repeated in each member's prompt and in
  // each work item.
  const auto topic = "「" + excerpt(task, 30) + "」";
  for (const auto& m : kPlannedTeam) {
    roles.push_back(json::object{
        {"role_name", m.role},
        {"member_name", m.name},
        {"responsibilities", m.duties},
        {"system_prompt", "你是" + std::string(m.role) + "「" + std::string(m.name) + "」，" +
                              std::string(m.duties) + "。团队任务：" + topic}});
    // The assignee repeats the member_name of the role built just above, which is what ties an
    // item to its member.
    items.push_back(json::object{{"name", m.item},
                                 {"description", std::string(m.item) + "：" + topic},
                                 {"assignee", m.name}});
  }
  return "```json\n" +
         json::serialize(
             json::object{{"roles", std::move(roles)}, {"task_breakdown", std::move(items)}}) +
         "\n```";
}

}  // namespace

std::string detect_role(std::string_view system_prompt) {
  // Tested before the role words, since a prompt asking for a plan may mention roles too. The
  // quotes are part of the match, so the bare word without them does not select the planner.
  if (system_prompt.find("\"task_breakdown\"") != std::string_view::npos) {
    return std::string(kTeamPlanner);
  }
  std::string_view best;
  std::size_t best_pos = std::string_view::npos;
  for (const auto& script : kScripts) {
    if (script.word.empty()) continue;
    const auto pos = system_prompt.find(script.word);
    if (pos == std::string_view::npos) continue;
    // The earliest word wins. In "你是安全专家" the word "安全专家" starts at byte 6 and "专家" at byte 12, so
    // the longer one is kept although both are found. With no match the result is empty, which
    // selects the fallback script.
    if (pos < best_pos || (pos == best_pos && script.word.size() > best.size())) {
      best = script.word;
      best_pos = pos;
    }
  }
  return std::string(best);
}

std::string scripted_reply(std::string_view role, std::string_view user_message) {
  if (role == kTeamPlanner) return team_plan(user_message);
  // The planner role has been handled by now, so a mark inside its task text has no effect. For
  // other roles, whatever precedes the mark is dropped.
  if (const auto at = user_message.find(kStageMark); at != std::string_view::npos) {
    return stage_reply(role, user_message.substr(at));
  }
  const auto& script = script_for(role);
  std::string out;
  if (!script.word.empty()) out += "【" + std::string(script.word) + "】";
  // An empty message leaves out the whole acknowledgement line instead of quoting nothing.
  if (!user_message.empty()) out += "收到：「" + excerpt(user_message, 60) + "」。\n";
  out += script.opening;
  out += "\n";
  int n = 1;
  for (const auto step : script.steps) {
    out += std::to_string(n++) + ". " + std::string(step) + "\n";
  }
  out += script.closing;
  return out;
}

std::vector<std::string> split_utf8(std::string_view text, std::size_t max_chars) {
  std::vector<std::string> pieces;
  // A limit of 0 would never equal the counter below, and the whole text would come back as one
  // piece.
  if (max_chars == 0) max_chars = 1;
  std::size_t start = 0;
  std::size_t pos = 0;
  std::size_t chars = 0;
  while (pos < text.size()) {
    // Steps over a whole character by its first byte. The clamp keeps pos inside the text when the
    // last sequence is cut short, and the loop relies on a length of at least 1 to advance.
    pos = std::min(text.size(), pos + utf8_length(static_cast<unsigned char>(text[pos])));
    if (++chars == max_chars) {
      pieces.emplace_back(text.substr(start, pos - start));
      start = pos;
      chars = 0;
    }
  }
  // Keeps the incomplete last group: "abcde" with a limit of 2 gives "ab", "cd", "e". An exact
  // multiple adds no empty piece, an empty text gives no pieces, and joining the pieces restores
  // the input.
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace orvanta::gateway
