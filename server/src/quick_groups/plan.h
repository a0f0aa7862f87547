// A team plan: the roles of the team and the task broken into pieces, each
// with the member that leads it. Made from the user's presets, from a model's
// analysis of the task (validated; see parse_model_plan) or by the keyword
// rules of roles.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/prompt.h"
#include "quick_groups/roles.h"

namespace orvanta::quick_groups {

struct TaskItem {
  std::string name;
  std::string description;
  std::string assignee;  // a member name of the team
};

struct Plan {
  std::vector<TeamRole> roles;
  std::vector<TaskItem> breakdown;
};

// The prompt that asks a model for a plan as JSON: the role catalogue's names
// to choose from, the roles the user prefers, and the task.
agents::Prompt analysis_prompt(std::string_view task, const std::vector<std::string>& preferred);

// A model's answer read as a plan: a JSON object (alone, or inside a code
// fence or other text) with `roles` (catalogue role names, each once, with a
// non-blank, distinct member name, duties and system prompt) and optionally
// `task_breakdown`. Nothing when the roles are not valid; a missing or invalid
// breakdown is left empty. The team is completed as the rules complete theirs.
std::optional<Plan> parse_model_plan(std::string_view answer, std::string_view task,
                                     const std::vector<std::string>& preferred);

// The task's enumerated items: the text after "包括：" up to the end of its
// sentence, split at "、", "，", "；" or ";". Empty when the task has none.
std::vector<std::string> enumerated_items(std::string_view task);

// The member whose role, duties and member name best match the text; on no
// match the one with the fewest items so far (`load`, one count per member).
std::size_t best_member(std::string_view text, const std::vector<TeamRole>& team,
                        const std::vector<std::size_t>& load);

// The breakdown by the rules: one item per enumerated item, assigned to the
// best-matching member; without enumerated items, one per member with its duties.
std::vector<TaskItem> rule_breakdown(std::string_view task, const std::vector<TeamRole>& team);

using text::blank;
using text::cut_chars;

}  // namespace orvanta::quick_groups
