// Storing a built team as a group, and the answer that describes it.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "db/database.h"
#include "http/request.h"
#include "quick_groups/plan.h"
#include "quick_groups/request.h"

namespace orvanta::quick_groups {

// A group name from the task: its first clause, at most 20 characters.
std::string derived_name(std::string_view task);

// `base`, else `base` with " (2)", " (3)", ... — the first that is not in
// `taken`, cut so that it stays within `max_chars` characters.
std::string unique_name(const std::string& base, const std::set<std::string>& taken,
                        std::size_t max_chars);

// Inside the caller's transaction: binds the plan's members to the owner's
// instances and models (400 as bind_members says), creates the group with
// them under a name unique among the owner's groups, and returns the answer:
// {group: {id, name}, members: [{id, roleIcon, roleName, name,
// modelConfigName, instanceName}], taskBreakdown: [{name, description,
// assignee}]}.
boost::json::object store_team(db::Connection& c, const http::AuthUser& owner,
                               const QuickGroupRequest& request, Plan plan, const std::string& now);

}  // namespace orvanta::quick_groups
