// A group member as chat, casting and the workflow read it. The stored member
// is a JSON object the interface writes (id, name or nickname, role,
// roleName, roleIcon, is_active, and the fields of its model call); the view
// reads the ones those parts look at, once, with one set of rules:
//   - id: a string, or a whole number written in decimal; anything else is "";
//   - name: `name`, else `nickname`;
//   - icon: `roleIcon` as stored (shown_icon() puts in 🤖 for none);
//   - active: false only when `is_active` is the boolean false.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace orvanta::groups {

struct MemberView {
  std::string id;
  std::string name;
  std::string role;       // the role key, such as "coordinator"
  std::string role_name;  // the role as the user named it
  std::string icon;
  std::string responsibilities;
  bool active = true;

  // The icon the answers and stored messages show.
  std::string shown_icon() const { return icon.empty() ? "🤖" : icon; }
};

MemberView member_view(const boost::json::object& member);

// The group record's `members` (an empty array when it has none).
const boost::json::array& members_of(const boost::json::object& group);

}  // namespace orvanta::groups
