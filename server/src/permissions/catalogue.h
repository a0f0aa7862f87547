// The permission catalogue: every permission code a route or handler may ask
// for, grouped by module in display order, and the permission sets the
// built-in roles start with.
//
// Routes name their permission through the constants below (see
// http::Access::need); the server refuses to start when a route asks for a
// code that is not in the catalogue.
#pragma once

#include <span>
#include <string_view>

namespace orvanta::perm {

inline constexpr std::string_view kUsersRead = "users.read";
inline constexpr std::string_view kUsersWrite = "users.write";
inline constexpr std::string_view kInvitationsRead = "invitations.read";
inline constexpr std::string_view kInvitationsWrite = "invitations.write";
inline constexpr std::string_view kInstancesRead = "instances.read";
inline constexpr std::string_view kInstancesWrite = "instances.write";
inline constexpr std::string_view kPlatformInstancesRead = "platform_instances.read";
inline constexpr std::string_view kPlatformInstancesWrite = "platform_instances.write";
// Managed instances of every owner, not only one's own.
inline constexpr std::string_view kPlatformInstancesAll = "platform_instances.all";
inline constexpr std::string_view kModelConfigsRead = "model_configs.read";
inline constexpr std::string_view kModelConfigsWrite = "model_configs.write";
// Platform-wide model configurations (those without an owner).
inline constexpr std::string_view kModelConfigsPlatform = "model_configs.platform";
inline constexpr std::string_view kGroupsRead = "groups.read";
inline constexpr std::string_view kGroupsWrite = "groups.write";
inline constexpr std::string_view kWorkflowsRead = "workflows.read";
inline constexpr std::string_view kWorkflowsWrite = "workflows.write";
inline constexpr std::string_view kFilesRead = "files.read";
inline constexpr std::string_view kFilesWrite = "files.write";
inline constexpr std::string_view kRouteStatsRead = "route_stats.read";
inline constexpr std::string_view kRolesRead = "roles.read";
inline constexpr std::string_view kRolesWrite = "roles.write";

// The system roles other than "super_admin" (which holds everything), as bits.
enum StartingRole : unsigned { kAdminRole = 1, kUserRole = 2, kGuestRole = 4 };
inline constexpr unsigned kEveryone = kAdminRole | kUserRole | kGuestRole;
inline constexpr unsigned kMembers = kAdminRole | kUserRole;

struct PermissionDef {
  std::string_view code;
  std::string_view name;    // display text
  std::string_view module;  // display text of its module
  unsigned starts = 0;      // StartingRole bits: the system roles that start with it
};

struct SystemRoleDef {
  std::string_view name;
  std::string_view display_name;
  std::string_view description;
  unsigned bit = 0;  // its StartingRole; 0 for "super_admin", which starts with every code
  bool starts_with(const PermissionDef& p) const { return bit == 0 || (p.starts & bit) != 0; }
};

// Every permission, grouped by module, modules in display order.
std::span<const PermissionDef> catalogue();
// "super_admin", "admin", "user", "guest", in that order.
std::span<const SystemRoleDef> system_roles();
bool in_catalogue(std::string_view code);

}  // namespace orvanta::perm
