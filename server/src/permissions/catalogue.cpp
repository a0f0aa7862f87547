/*
 * Holds two fixed tables, the permissions and the system roles, and hands them out as spans over
 * static storage. The store reads both at start: SystemRoleDef::starts_with compares a role's bit
 * with a permission's `starts` mask to decide the first grants, and in_catalogue tells which
 * stored codes have to go.
 */
#include "permissions/catalogue.h"

#include <algorithm>
#include <array>

namespace orvanta::perm {

namespace {

constexpr std::string_view kAccounts = "账号管理";
constexpr std::string_view kInvitations = "邀请管理";
constexpr std::string_view kInstances = "实例管理";
constexpr std::string_view kModelConfigs = "模型配置";
constexpr std::string_view kGroups = "群组";
constexpr std::string_view kWorkflows = "工作流";
constexpr std::string_view kFiles = "文件管理";
constexpr std::string_view kRouteStats = "路由统计";
constexpr std::string_view kRoles = "角色权限";

// Array order becomes the stored position, so entries of one module stay together. An entry
// without a mask has `starts` 0 and goes to "super_admin" alone. For kMembers the mask is 1 | 2 =
// 3: the user bit gives 3 & 2 = 2 and matches, the guest bit gives 3 & 4 = 0 and does not.
constexpr std::array kCatalogue = {
    PermissionDef{kUsersRead, "查看用户", kAccounts},
    PermissionDef{kUsersWrite, "管理用户", kAccounts},
    PermissionDef{kInvitationsRead, "查看邀请", kInvitations},
    PermissionDef{kInvitationsWrite, "管理邀请", kInvitations},
    PermissionDef{kInstancesRead, "查看实例", kInstances, kEveryone},
    PermissionDef{kInstancesWrite, "管理实例", kInstances, kMembers},
    PermissionDef{kPlatformInstancesRead, "查看平台实例", kInstances, kEveryone},
    PermissionDef{kPlatformInstancesWrite, "管理平台实例", kInstances, kMembers},
    PermissionDef{kPlatformInstancesAll, "管理所有用户的平台实例", kInstances, kAdminRole},
    PermissionDef{kModelConfigsRead, "查看模型配置", kModelConfigs, kEveryone},
    PermissionDef{kModelConfigsWrite, "管理模型配置", kModelConfigs, kMembers},
    PermissionDef{kModelConfigsPlatform, "管理平台模型配置", kModelConfigs, kAdminRole},
    PermissionDef{kGroupsRead, "查看群组", kGroups, kEveryone},
    PermissionDef{kGroupsWrite, "管理群组和对话", kGroups, kMembers},
    PermissionDef{kWorkflowsRead, "查看工作流", kWorkflows, kEveryone},
    PermissionDef{kWorkflowsWrite, "执行工作流", kWorkflows, kMembers},
    PermissionDef{kFilesRead, "查看文件", kFiles, kEveryone},
    PermissionDef{kFilesWrite, "上传和删除文件", kFiles, kMembers},
    PermissionDef{kRouteStatsRead, "查看路由统计", kRouteStats},
    PermissionDef{kRolesRead, "查看角色", kRoles},
    PermissionDef{kRolesWrite, "管理角色", kRoles},
};

// The store matches rows of `roles` by the first value. Renaming a role here therefore adds a new
// row at the next start and leaves the old one behind.
const std::array kSystemRoles = {
    SystemRoleDef{"super_admin", "超级管理员", "拥有全部权限", 0},
    SystemRoleDef{"admin", "管理员", "管理实例、模型配置、群组、工作流和文件", kAdminRole},
    SystemRoleDef{"user", "普通用户", "使用自己的实例、模型配置、群组、工作流和文件", kUserRole},
    SystemRoleDef{"guest", "访客", "只能查看，不能修改", kGuestRole},
};

}  // namespace

std::span<const PermissionDef> catalogue() { return kCatalogue; }

std::span<const SystemRoleDef> system_roles() { return kSystemRoles; }

bool in_catalogue(std::string_view code) {
  return std::any_of(kCatalogue.begin(), kCatalogue.end(),
                     [&](const PermissionDef& p) { return p.code == code; });
}

}  // namespace orvanta::perm
