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
constexpr RoleScript kScripts[] = {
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
    {"DevOps工程师",
     "交付流水线我这样搭建。",
     {"构建与制品管理", "自动化测试与质量门禁", "分环境发布与一键回滚"},
     "流水线就绪后，每次提交都会自动构建和验证。"},
    {"安全工程师",
     "我来做安全加固。",
     {"漏洞扫描与依赖审计", "最小权限与访问控制", "安全日志与审计告警"},
     "高危漏洞需在上线前修复。"},
    {"UI设计师",
     "界面设计我这样考虑。",
     {"信息层级与布局", "配色、字体与组件规范", "关键交互的状态与反馈"},
     "设计稿完成后交给前端工程师实现。"},
    {"交互设计师",
     "交互方面我这样设计。",
     {"用户任务与操作路径", "页面流程与跳转关系", "异常与空状态的处理"},
     "交互稿确认后交给UI设计师细化视觉。"},
    {"数据分析师",
     "我从数据角度来看。",
     {"明确要回答的业务问题", "确定指标口径与数据来源", "分析结论与可视化呈现"},
     "结论需结合业务背景复核。"},
    {"数据工程师",
     "数据处理我这样实现。",
     {"数据采集与接入", "清洗、转换与质量校验", "存储分层与调度"},
     "数据就绪后交给数据分析师分析。"},
    {"可视化设计师",
     "可视化呈现我这样安排。",
     {"选定每个结论对应的图表", "统一配色与标注规范", "仪表盘布局与交互筛选"},
     "图表完成后请数据分析师核对口径。"},
    {"安全专家",
     "我来做安全评估。",
     {"身份认证与权限控制", "输入校验与注入防护", "敏感数据的存储与传输"},
     "高风险项需在上线前修复。"},
    {"项目经理",
     "我来统筹项目的推进。",
     {"拆分里程碑与交付物", "明确分工与时间节点", "跟踪进度并管理风险"},
     "请各位按分工推进，有阻塞及时同步。"},
    {"调研分析师",
     "我先做调研分析。",
     {"行业现状与市场规模", "主要竞品的做法与差异", "对方案有用的关键发现"},
     "调研结论整理后交给文案撰写师成稿。"},
    {"文案撰写师",
     "方案文稿我这样组织。",
     {"提炼核心观点与结构", "按章节撰写正文", "润色措辞并统一格式"},
     "初稿完成后请审核校对员把关。"},
    {"审核校对员",
     "我来审核这份内容。",
     {"事实与数据是否准确", "逻辑与结构是否完整", "格式与用词是否规范"},
     "审核意见已列出，修改后可定稿。"},
    {"市场研究员",
     "我从市场角度来研究。",
     {"市场规模与增长趋势", "竞争格局与主要玩家", "机会与风险"},
     "研究结论可作为策略制定的依据。"},
    {"用户研究员",
     "我从用户角度来研究。",
     {"目标用户画像", "核心需求与痛点", "使用行为与决策因素"},
     "用户洞察可供产品与策略参考。"},
    {"策略规划师",
     "我来给出策略建议。",
     {"目标定位与差异化", "关键策略与优先级", "行动计划与衡量指标"},
     "策略确定后按计划分阶段执行。"},
    {"客服主管",
     "客服工作我这样安排。",
     {"问题分级与处理时限", "疑难问题的升级流程", "服务质量抽检与改进"},
     "请各位按流程处理并及时反馈。"},
    {"在线客服",
     "您好，我来为您解答。",
     {"确认您遇到的问题", "给出处理办法", "无法当场解决的会创建工单跟进"},
     "还有其他问题请随时告诉我。"},
    {"客服专员",
     "您好，我来为您处理。",
     {"确认问题并分类", "给出处理办法或创建工单", "处理完成后回访确认"},
     "还有其他问题请随时告诉我。"},
    {"售后专员",
     "售后问题我来跟进。",
     {"核实订单与问题详情", "给出退换修等处理方案", "处理完成后回访满意度"},
     "跟进结果会及时同步给您。"},
    {"运营主管",
     "运营方面我这样规划。",
     {"运营目标与关键指标", "活动节奏与资源分配", "数据复盘与策略调整"},
     "请内容与推广同学按计划配合。"},
    {"运营专员",
     "运营工作我这样推进。",
     {"活动策划与上线", "用户触达与转化", "数据跟踪与复盘"},
     "活动效果会在复盘时汇报。"},
    {"内容运营",
     "内容方面我这样策划。",
     {"选题方向与内容形式", "商品文案与详情页优化", "发布排期与效果跟踪"},
     "内容上线后关注转化数据再迭代。"},
    {"推广专员",
     "推广投放我这样安排。",
     {"渠道选择与人群定向", "预算分配与出价策略", "投放效果评估与优化"},
     "投放数据每周复盘一次。"},
    {"助手",
     "好的，我来协助。",
     {"理解您的问题", "整理相关信息", "给出可执行的建议"},
     "如需进一步细化，请告诉我。"},
    {"专家",
     "从专业角度给出我的意见。",
     {"现状分析", "可选方案及取舍", "推荐做法"},
     "如需展开某一点，请告诉我。"},
};

constexpr RoleScript kGeneral{"",
                              "您好，我是 Orvanta 演示网关上的智能体。",
                              {"理解您的问题", "整理相关信息", "给出可执行的建议"},
                              "这是演示环境的脚本化回复。"};

// Role names of the groups screen that play the same part as a scripted role.
struct Alias {
  std::string_view name;
  std::string_view script;
};
constexpr Alias kAliases[] = {
    {"前端开发", "前端工程师"},
    {"后端开发", "后端工程师"},
};

const RoleScript& script_for(std::string_view role) {
  role = script_role(role);
  for (const auto& script : kScripts) {
    if (script.word == role) return script;
  }
  return kGeneral;
}

// Where the member's own words end: the platform appends the group and its
// member list, which name the other members' roles.
std::string_view own_part(std::string_view system_prompt) {
  for (const std::string_view mark : {"你所在的协作群", "群组成员："}) {
    if (const auto at = system_prompt.find(mark); at != std::string_view::npos) {
      system_prompt = system_prompt.substr(0, at);
    }
  }
  return system_prompt;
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

std::string_view script_role(std::string_view role) {
  for (const auto& alias : kAliases) {
    if (alias.name == role) return alias.script;
  }
  return role;
}

std::string detect_role(std::string_view system_prompt) {
  if (system_prompt.find("\"task_breakdown\"") != std::string_view::npos) {
    return std::string(kTeamPlanner);
  }
  auto own = own_part(system_prompt);
  // "你是…" introduces the member's own role; words before it describe others.
  if (const auto intro = own.find("你是"); intro != std::string_view::npos) {
    own = own.substr(intro);
  }
  std::string_view best;
  std::size_t best_pos = std::string_view::npos;
  const auto consider = [&](std::string_view word) {
    const auto pos = own.find(word);
    if (pos == std::string_view::npos) return;
    if (pos < best_pos || (pos == best_pos && word.size() > best.size())) {
      best = word;
      best_pos = pos;
    }
  };
  for (const auto& script : kScripts) consider(script.word);
  for (const auto& alias : kAliases) consider(alias.name);
  return std::string(best);
}

std::string scripted_reply(std::string_view role, std::string_view user_message) {
  if (role == kTeamPlanner) return team_plan(user_message);
  if (const auto at = user_message.find(kStageMark); at != std::string_view::npos) {
    return stage_reply(role, user_message.substr(at));
  }
  const auto& script = script_for(role);
  std::string out;
  if (!script.word.empty()) out += "【" + std::string(role) + "】";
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
