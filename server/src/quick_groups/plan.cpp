/*
 * Builds the prompt that asks a model for a team, checks the model's answer, and also breaks a
 * task into items without a model. An answer passes through JSON extraction, role validation,
 * completion by complete_team and then the breakdown, in that order, because items are assigned
 * against the finished team. Unusable roles reject the whole answer, while an unusable breakdown
 * only comes back empty. Items without a valid assignee are matched to members by shared pairs of
 * characters, and a running count of items per member decides when nothing matches.
 */
#include "quick_groups/plan.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cctype>
#include <set>

namespace orvanta::quick_groups {

namespace json = boost::json;

namespace {

// Limits only the roles the model lists itself; complete_team can still add to them afterwards.
constexpr std::size_t kMaxModelRoles = 5;
// Checked after complete_team has run, so a coordinator added there counts.
constexpr std::size_t kMinTeam = 3;
constexpr std::size_t kMaxItems = 20;

struct TextLimit {
  const char* key;
  std::size_t max_chars;
  bool required;
};
// Entry i is stored through fields[i] in model_roles, so both lists must keep the same order and
// length.
constexpr std::array<TextLimit, 3> kRoleTexts{{
    {"member_name", 30, true},
    {"responsibilities", 300, true},
    {"system_prompt", 2000, true},
}};

// Characters that separate words: ASCII other than letters and digits, and
// the usual Chinese punctuation.
constexpr std::array<std::string_view, 16> kPunctuation{
    "、", "，", "。", "；", "：", "！", "？", "（", "）", "“", "”", "《", "》", "【", "】", "　"};

// The characters of a text, one string each; separators become "".
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    // A sequence cut off at the end of the text is clamped to the bytes that are left, so pos
    // cannot pass the end.
    const auto n =
        std::min(text.size() - pos, text::utf8_length(static_cast<unsigned char>(text[pos])));
    std::string ch(text.substr(pos, n));
    pos += n;
    if (n == 1) {
      const auto c = static_cast<unsigned char>(ch[0]);
      ch = std::isalnum(c) ? std::string(1, static_cast<char>(std::tolower(c))) : std::string();
    } else if (std::find(kPunctuation.begin(), kPunctuation.end(), ch) != kPunctuation.end()) {
      ch.clear();
    }
    // Separators stay in the list as empty entries, so the characters on either side of one do not
    // become neighbours.
    out.push_back(std::move(ch));
  }
  return out;
}

// Pairs of neighbouring characters within words.
std::set<std::string> bigrams(std::string_view text) {
  const auto chars = characters(text);
  std::set<std::string> out;
  // "登录 API" gives 登录, ap and pi; a word of one character gives no pair.
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (!chars[i - 1].empty() && !chars[i].empty()) out.insert(chars[i - 1] + chars[i]);
  }
  return out;
}

// Keywords are added only for a key in the catalogue. The spaces keep pairs from forming across
// two fields.
std::string role_text(const TeamRole& role) {
  std::string out = role.name + " " + role.duties + " " + role.member_name;
  if (const auto* known = catalogue_role(role.key)) {
    for (const auto word : known->keywords) {
      out += ' ';
      out += word;
    }
  }
  return out;
}

using text::char_count;

// Has three outcomes: nothing for an invalid value, an empty string for an optional one that is
// absent or null, otherwise the text unchanged.
std::optional<std::string> limited(const json::object& o, const char* key, std::size_t max_chars,
                                   bool required) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) {
    if (required) return std::nullopt;
    return std::string();
  }
  if (!v->is_string()) return std::nullopt;
  std::string text(v->get_string());
  if ((required && blank(text)) || char_count(text) > max_chars) return std::nullopt;
  return text;
}

// The JSON object of an answer: the whole text, else from its first "{" to
// its last "}" (a code fence or a sentence around it).
std::optional<json::object> answer_object(std::string_view answer) {
  boost::system::error_code ec;
  auto value = json::parse(answer, ec);
  // Only a parse error leads to the cut from brace to brace. An answer that parses whole as
  // something else, such as an array of objects, is refused below without a second try.
  if (ec) {
    const auto first = answer.find('{');
    const auto last = answer.rfind('}');
    // Catches text without braces and text such as "} {", where the length passed to substr would
    // wrap around.
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
      return std::nullopt;
    }
    ec.clear();
    value = json::parse(answer.substr(first, last - first + 1), ec);
  }
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

// All or nothing: one unknown role, repeated name or unusable text discards the whole list.
std::optional<std::vector<TeamRole>> model_roles(const json::object& plan, std::string_view task) {
  const auto* list = plan.if_contains("roles");
  if (!list || !list->is_array() || list->get_array().empty() ||
      list->get_array().size() > kMaxModelRoles) {
    return std::nullopt;
  }
  std::vector<TeamRole> team;
  std::set<std::string> names, members;
  for (const auto& entry : list->get_array()) {
    const auto* o = entry.if_object();
    if (!o) return std::nullopt;
    const auto name = limited(*o, "role_name", 30, true);
    const auto* known = name ? catalogue_role_by_name(*name) : nullptr;
    if (!known || !names.insert(*name).second) return std::nullopt;
    // The catalogue entry supplies the key and icon, which the model is not asked for; its three
    // texts are then replaced by the model's.
    auto role = from_catalogue(*known, task);
    std::array<std::string*, 3> fields{&role.member_name, &role.duties, &role.system_prompt};
    for (std::size_t i = 0; i < kRoleTexts.size(); ++i) {
      const auto& t = kRoleTexts[i];
      auto text = limited(*o, t.key, t.max_chars, t.required);
      if (!text) return std::nullopt;
      *fields[i] = std::move(*text);
    }
    // Breakdown items refer to members by name, so two equal names could not be told apart.
    if (!members.insert(role.member_name).second) return std::nullopt;
    team.push_back(std::move(role));
  }
  return team;
}

// One entry that fails its checks empties the whole breakdown, including items already read, but
// the roles still stand.
std::vector<TaskItem> model_breakdown(const json::object& plan, const std::vector<TeamRole>& team) {
  const auto* list = plan.if_contains("task_breakdown");
  if (!list || !list->is_array() || list->get_array().size() > kMaxItems) return {};
  std::vector<TaskItem> items;
  std::vector<std::size_t> load(team.size(), 0);
  for (const auto& entry : list->get_array()) {
    const auto* o = entry.if_object();
    if (!o) return {};
    auto name = limited(*o, "name", 100, true);
    auto description = limited(*o, "description", 500, false);
    auto assignee = limited(*o, "assignee", 30, false);
    if (!name || !description || !assignee) return {};
    auto member = std::find_if(team.begin(), team.end(),
                               [&](const TeamRole& r) { return r.member_name == *assignee; });
    // An absent assignee is an empty string here and, like a name that is not in the team, is left
    // to best_member.
    const auto index = member != team.end() ? static_cast<std::size_t>(member - team.begin())
                                            : best_member(*name + " " + *description, team, load);
    // Counted for named assignees too, so that the fallback to the least loaded member sees every
    // item given out so far.
    ++load[index];
    items.push_back({std::move(*name), std::move(*description), team[index].member_name});
  }
  return items;
}

}  // namespace

// Role names are listed exactly as catalogue_role_by_name later compares them, and the JSON keys
// in the format must match those read by model_roles and model_breakdown. The task travels as the
// user message, apart from the instructions.
agents::Prompt analysis_prompt(std::string_view task, const std::vector<std::string>& preferred) {
  std::string names;
  for (const auto& role : catalogue()) {
    if (!names.empty()) names += "、";
    names += role.name;
  }
  std::string system =
      "你是团队组建顾问。请根据用户的任务描述，组建一支由 3 到 5 名 AI 成员组成的协作团队，"
      "并把任务拆分为若干子任务，每个子任务由一名成员负责。\n"
      "角色只能从以下名称中选择，每个角色最多一名：" +
      names +
      "。\n团队必须包含一名项目经理负责统筹协调。每名成员需要一个简短的中文名称、一句职责说明"
      "和一段系统提示词。\n";
  if (!preferred.empty()) {
    system += "用户希望团队包含这些类型的角色：";
    for (std::size_t i = 0; i < preferred.size(); ++i) {
      if (i > 0) system += "、";
      system += preference_label(preferred[i]);
    }
    system += "。\n";
  }
  system +=
      "只输出一个 JSON 对象，不要输出其他文字，格式如下：\n"
      R"({"roles":[{"role_name":"角色名称","member_name":"成员名称","responsibilities":"职责说明",)"
      R"("system_prompt":"系统提示词"}],"task_breakdown":[{"name":"子任务名称",)"
      R"("description":"子任务说明","assignee":"负责成员的名称"}]})";
  agents::Prompt prompt;
  prompt.system = std::move(system);
  prompt.messages.push_back({"user", std::string(task)});
  return prompt;
}

std::optional<Plan> parse_model_plan(std::string_view answer, std::string_view task,
                                     const std::vector<std::string>& preferred) {
  const auto plan = answer_object(answer);
  if (!plan) return std::nullopt;
  auto roles = model_roles(*plan, task);
  if (!roles) return std::nullopt;
  // Runs before the size check: two valid roles without a coordinator become three and pass.
  complete_team(*roles, preferred, task);
  if (roles->size() < kMinTeam) return std::nullopt;
  // complete_team puts a coordinator in front only when it adds one; one that the model listed
  // later is moved up here, and the others keep their order.
  std::stable_partition(roles->begin(), roles->end(),
                        [](const TeamRole& r) { return r.key == "coordinator"; });
  Plan out;
  // Needs the final team, since complete_team may have dropped a member the model gave work to,
  // and must come before roles is moved from.
  out.breakdown = model_breakdown(*plan, *roles);
  out.roles = std::move(*roles);
  return out;
}

std::vector<std::string> enumerated_items(std::string_view task) {
  std::string_view rest;
  // The full-width marker wins wherever it stands, and the ASCII one is tried only without it.
  // With neither, rest stays empty and so does the result.
  for (const std::string_view marker : {"包括：", "包括:"}) {
    if (const auto pos = task.find(marker); pos != std::string_view::npos) {
      rest = task.substr(pos + marker.size());
      break;
    }
  }
  // Both cuts are applied in turn, so the text ends at whichever mark comes first.
  for (const std::string_view end : {"。", "\n"}) {
    if (const auto pos = rest.find(end); pos != std::string_view::npos) rest = rest.substr(0, pos);
  }
  std::vector<std::string> items;
  std::string current;
  auto flush = [&] {
    const auto first = current.find_first_not_of(" \t\r");
    const auto last = current.find_last_not_of(" \t\r.");
    if (first != std::string::npos && last >= first) {
      items.push_back(current.substr(first, last - first + 1));
    }
    current.clear();
  };
  for (std::size_t pos = 0; pos < rest.size();) {
    bool split = false;
    for (const std::string_view sep : {"、", "，", "；", ";"}) {
      // Comparing at each byte works because a UTF-8 separator cannot begin in the middle of
      // another character.
      if (rest.substr(pos, sep.size()) == sep) {
        flush();
        pos += sep.size();
        split = true;
        break;
      }
    }
    if (!split) current += rest[pos++];
  }
  flush();
  // Extra items are cut off here, whereas model_breakdown refuses a list that is too long.
  if (items.size() > kMaxItems) items.resize(kMaxItems);
  return items;
}

// Scores each member by how many distinct pairs of the text occur in its role text. "登录接口" has the
// pairs 登录, 录接 and 接口; the catalogue's backend role holds the first and the last, so it scores 2.
// The team must not be empty, and load must run parallel to it.
std::size_t best_member(std::string_view text, const std::vector<TeamRole>& team,
                        const std::vector<std::size_t>& load) {
  const auto wanted = bigrams(text);
  std::size_t best = 0, best_hits = 0;
  for (std::size_t i = 0; i < team.size(); ++i) {
    const auto offered = bigrams(role_text(team[i]));
    const auto hits = static_cast<std::size_t>(std::count_if(
        wanted.begin(), wanted.end(), [&](const std::string& b) { return offered.contains(b); }));
    // The strict comparison lets the earlier member keep a tie.
    if (hits > best_hits) {
      best = i;
      best_hits = hits;
    }
  }
  if (best_hits > 0) return best;
  return static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
}

std::vector<TaskItem> rule_breakdown(std::string_view task, const std::vector<TeamRole>& team) {
  std::vector<TaskItem> out;
  // For an empty team best_member would return index 0, which the loop below could not use.
  if (team.empty()) return out;
  const auto items = enumerated_items(task);
  if (items.empty()) {
    for (const auto& role : team) {
      out.push_back({role.name + "工作", role.duties, role.member_name});
    }
    return out;
  }
  std::vector<std::size_t> load(team.size(), 0);
  for (const auto& item : items) {
    const auto i = best_member(item, team, load);
    // Raising the count after each item spreads those that match nobody: three such items in a
    // team of three go to three different members.
    ++load[i];
    out.push_back({item, "由" + team[i].name + "牵头完成「" + item + "」", team[i].member_name});
  }
  return out;
}

}  // namespace orvanta::quick_groups
