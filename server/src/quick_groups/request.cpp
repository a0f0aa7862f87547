/*
 * Turns the request body into a QuickGroupRequest, or throws a 400 error at the first field that
 * breaks a rule. The task is read first because a preset without a system prompt gets one written
 * around it. Presets take their key, and a missing icon, from the role catalogue when their name
 * is recognised. Preferences are checked against the same table that later completes the team.
 */
#include "quick_groups/request.h"

#include <array>

#include "http/request.h"
#include "quick_groups/plan.h"

namespace orvanta::quick_groups {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxTask = 5000;
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kMaxPresets = 12;

// target names the TeamRole member that receives the text, so read_preset can handle all rows in
// one loop.
struct PresetField {
  const char* key;
  std::size_t max_chars;
  bool required;
  std::string TeamRole::*target;
};

constexpr std::array<PresetField, 5> kPresetFields{{
    {"roleName", 50, true, &TeamRole::name},
    {"memberName", 50, true, &TeamRole::member_name},
    {"roleIcon", 16, false, &TeamRole::icon},
    {"responsibilities", 500, false, &TeamRole::duties},
    {"systemPrompt", 4000, false, &TeamRole::system_prompt},
}};

TeamRole read_preset(const json::value& entry, std::size_t index, const std::string& task) {
  // Positions in messages count from 1, so index 0 is reported as item 1.
  const auto where = "preset_members 第 " + std::to_string(index + 1) + " 项";
  const auto* o = entry.if_object();
  if (!o) throw http::bad_request(where + "必须是对象");
  const http::Fields f(*o);
  TeamRole role;
  for (const auto& field : kPresetFields) {
    std::optional<std::string> value;
    // The error is caught and thrown again with the item's position in front, as the inner one
    // comes from code that sees only this object.
    try {
      value = limited_text(f, field.key, field.max_chars);
    } catch (const http::HttpError& e) {
      throw http::bad_request(where + "：" + e.detail());
    }
    if (field.required && (!value || blank(*value))) {
      throw http::bad_request(where + "缺少 " + field.key);
    }
    if (value) role.*field.target = std::move(*value);
  }
  // A name outside the catalogue can still get a key from a word in it. If the key stays empty,
  // known is null and the default icon applies.
  role.key = role_key_for(role.name);
  const auto* known = catalogue_role(role.key);
  if (role.icon.empty()) role.icon = known ? std::string(known->icon) : "🤖";
  // Only a missing or empty prompt is generated; one that was supplied is kept as it is, without
  // the task added.
  if (role.system_prompt.empty()) {
    role.system_prompt = "你是团队中的" + role.name + "「" + role.member_name + "」" +
                         (role.duties.empty() ? "" : "，" + role.duties) + "。\n团队当前的任务：" +
                         task;
  }
  return role;
}

}  // namespace

QuickGroupRequest read_quick_group_request(const http::Request& req) {
  const auto f = req.fields();
  QuickGroupRequest out;
  auto task = limited_text(f, "task_description", kMaxTask);
  if (!task || blank(*task)) throw http::bad_request("请描述您的任务需求（task_description）");
  out.task = std::move(*task);

  out.group_name = limited_text(f, "group_name", kMaxName);
  if (out.group_name && blank(*out.group_name)) out.group_name.reset();
  if (out.group_name) {
    // Space around the name is dropped, so " 团队A " becomes "团队A".
    const auto first = out.group_name->find_first_not_of(" \t\r\n");
    const auto last = out.group_name->find_last_not_of(" \t\r\n");
    *out.group_name = out.group_name->substr(first, last - first + 1);
  }
  out.allow_reuse = f.opt_bool("allow_model_reuse").value_or(true);

  if (const auto* presets = f.opt_array("preset_members")) {
    // Checked before any entry is read, so a list of 13 fails on its size whatever its items hold.
    if (presets->size() > kMaxPresets) {
      throw http::bad_request("preset_members 最多 " + std::to_string(kMaxPresets) + " 项");
    }
    for (std::size_t i = 0; i < presets->size(); ++i) {
      out.presets.push_back(read_preset((*presets)[i], i, out.task));
    }
  }

  if (auto preferred = f.opt_string_list("preferred_roles")) {
    for (auto& value : *preferred) {
      // An unknown value refuses the request here, while required_keys would silently skip it.
      if (!known_preference(value)) {
        throw http::bad_request("preferred_roles 只能包含 " + preference_values());
      }
      // Repeats are dropped, and the order of first appearance is kept.
      if (std::find(out.preferred.begin(), out.preferred.end(), value) == out.preferred.end()) {
        out.preferred.push_back(std::move(value));
      }
    }
  }
  return out;
}

}  // namespace orvanta::quick_groups
