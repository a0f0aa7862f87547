// The roles a built team is made of: the fixed role catalogue, the keyword
// rules that pick roles from a task description, and the completion every
// team gets (one coordinating role, the roles the user asked for).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::quick_groups {

struct CatalogueRole {
  std::string_view key;   // role key of the member record ("coordinator", "backend", ...)
  std::string_view name;  // role name shown and mentioned ("项目经理", ...)
  std::string_view icon;
  std::string_view member_name;
  std::string_view duties;
  std::span<const std::string_view> keywords;  // words of a task that call for the role
};

// Every role, the coordinating one first.
std::span<const CatalogueRole> catalogue();
const CatalogueRole* catalogue_role(std::string_view key);
const CatalogueRole* catalogue_role_by_name(std::string_view name);

// The values `preferred_roles` may hold ("coordinator", "developer", ...).
bool known_preference(std::string_view value);
std::string preference_values();  // "coordinator、developer、…", for error texts
std::string_view preference_label(std::string_view value);  // "developer" → "开发者"

// One member-to-be of the team.
struct TeamRole {
  std::string key;  // may be empty (a preset whose name matches no known role)
  std::string name;
  std::string icon;
  std::string member_name;
  std::string duties;
  std::string system_prompt;
};

TeamRole from_catalogue(const CatalogueRole& role, std::string_view task);

// The role key of a role name that is not in the catalogue ("前端开发" →
// "frontend", "文案撰写师" → "writer"); empty when no word of it is known.
std::string role_key_for(std::string_view role_name);

// Roles for a task by keywords: three to five, the coordinating role first,
// the preferred ones always included (even beyond five).
std::vector<TeamRole> rule_roles(std::string_view task, const std::vector<std::string>& preferred);

// Adds the coordinating role and any preferred role the team lacks, then
// keeps at most five (or as many as are required).
void complete_team(std::vector<TeamRole>& team, const std::vector<std::string>& preferred,
                   std::string_view task);

}  // namespace orvanta::quick_groups
