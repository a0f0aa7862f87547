/*
 * Flattens a stored member object into a MemberView and finds a group's member array. Both take
 * JSON as it was stored and check each value's type before use.
 */
#include "groups/member_view.h"

#include "text/fields.h"

namespace orvanta::groups {

namespace json = boost::json;

namespace {

// Number and text forms meet here: 7 and "7" both give "7", while 7.0 parses as a double and gives
// "".
std::string id_text(const json::object& member) {
  const auto* v = member.if_contains("id");
  if (!v) return {};
  if (v->is_string()) return std::string(v->get_string());
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  return {};
}

}  // namespace

MemberView member_view(const json::object& member) {
  MemberView v;
  v.id = id_text(member);
  v.name = text::field(member, "name");
  if (v.name.empty()) v.name = text::field(member, "nickname");
  v.role = text::field(member, "role");
  v.role_name = text::field(member, "roleName");
  v.icon = text::field(member, "roleIcon");
  v.responsibilities = text::field(member, "responsibilities");
  const auto* flag = member.if_contains("is_active");
  // Missing, null, 0 or the string "false" all leave the member active.
  v.active = !(flag && flag->is_bool() && !flag->get_bool());
  return v;
}

const json::array& members_of(const json::object& group) {
  // One shared empty array lets the function return a reference; otherwise the reference points
  // into `group`, which must outlive it.
  static const json::array none;
  const auto* m = group.if_contains("members");
  return m && m->is_array() ? m->get_array() : none;
}

}  // namespace orvanta::groups
