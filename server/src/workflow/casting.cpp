#include "workflow/casting.h"

#include <array>

#include "chat/chat_request.h"
#include "text/fields.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

using text::field;

bool active(const json::object& m) {
  const auto* flag = m.if_contains("is_active");
  return !(flag && flag->is_bool() && !flag->get_bool());
}

// Role names that mark the member who coordinates the group.
constexpr std::array<std::string_view, 4> kCoordinatorWords{"项目经理", "主管", "协调", "负责人"};

bool coordinates(const json::object& m) {
  if (field(m, "role") == "coordinator") return true;
  const auto role = field(m, "roleName");
  for (const auto word : kCoordinatorWords) {
    if (role.find(word) != std::string::npos) return true;
  }
  return false;
}

int word_score(const Stage& stage, const json::object& m) {
  const auto role = field(m, "roleName");
  const auto duties = field(m, "responsibilities");
  int score = 0;
  for (const auto& word : stage.role_words) {
    if (role.find(word) != std::string::npos) score += 2;
    if (duties.find(word) != std::string::npos) score += 1;
  }
  return score;
}

std::string quoted(std::string_view s) { return "「" + std::string(s) + "」"; }

}  // namespace

const json::object* member_of_role(const json::array& members, std::string_view role) {
  if (role.empty()) return nullptr;
  for (const auto& v : members) {
    const auto* m = v.if_object();
    if (!m || !active(*m)) continue;
    if (field(*m, "roleName") == role || field(*m, "name").find(role) != std::string::npos)
      return m;
  }
  return nullptr;
}

bool has_active_member(const json::array& members) {
  for (const auto& v : members) {
    if (const auto* m = v.if_object(); m && active(*m)) return true;
  }
  return false;
}

Casting cast_stage(const Stage& stage, const json::array& members) {
  Casting out;
  if (stage.manual) return out;
  std::string found;
  for (const auto& role : stage.roles) {
    const auto* m = member_of_role(members, role);
    if (!m) continue;
    const auto id = chat::member_id(*m);
    bool seen = false;
    for (const auto& o : out.members) seen = seen || chat::member_id(o) == id;
    if (seen) continue;
    out.members.push_back(*m);
    found += quoted(role);
  }
  if (!out.members.empty()) {
    out.fit = 3;
    out.reason = "由" + found + "担任";
    return out;
  }
  const auto missing = "群组没有" + quoted(stage.actor_role);
  for (const auto& role : stage.fallback_roles) {
    if (const auto* m = member_of_role(members, role)) {
      out = {{*m}, missing + "，由可替代的" + quoted(role) + "担任", 2};
      return out;
    }
  }
  const json::object* closest = nullptr;
  const json::object* coordinator = nullptr;
  const json::object* first = nullptr;
  int best = 0;
  for (const auto& v : members) {
    const auto* m = v.if_object();
    if (!m || !active(*m)) continue;
    if (!first) first = m;
    if (!coordinator && coordinates(*m)) coordinator = m;
    if (const auto score = word_score(stage, *m); score > best) {
      best = score;
      closest = m;
    }
  }
  const auto role_of = [](const json::object& m) {
    const auto role = field(m, "roleName");
    return quoted(role.empty() ? chat::member_name(m) : role);
  };
  if (closest) {
    out = {{*closest}, missing + "，由角色最接近的" + role_of(*closest) + "担任", 1};
  } else if (coordinator) {
    out = {{*coordinator}, missing + "，由协调者" + role_of(*coordinator) + "担任", 0};
  } else if (first) {
    out = {{*first}, missing + "，由" + role_of(*first) + "代为担任", 0};
  }
  return out;
}

std::vector<json::object> stage_actors(const Stage& stage, const json::array& members) {
  return cast_stage(stage, members).members;
}

const Template& best_template(const json::array& members) {
  const Template* best = &templates().front();
  int best_fit = -1, best_of = 1;
  for (const auto& t : templates()) {
    int fit = 0, of = 0;
    for (const auto& s : t.stages) {
      if (s.manual) continue;
      of += 3;
      fit += cast_stage(s, members).fit;
    }
    if (of == 0) continue;
    // fit / of > best_fit / best_of, in whole numbers.
    if (static_cast<long>(fit) * best_of > static_cast<long>(best_fit) * of) {
      best = &t;
      best_fit = fit;
      best_of = of;
    }
  }
  return *best;
}

json::array casting_json(const Template& tpl, const json::array& members) {
  json::array out;
  for (const auto& stage : tpl.stages) {
    auto cast = cast_stage(stage, members);
    if (cast.members.empty()) continue;
    json::array players;
    for (const auto& m : cast.members) {
      players.push_back(json::object{{"id", chat::member_id(m)},
                                     {"name", chat::member_name(m)},
                                     {"role_name", field(m, "roleName")},
                                     {"role_icon", field(m, "roleIcon")}});
    }
    out.push_back(json::object{
        {"stage_id", stage.id}, {"members", std::move(players)}, {"reason", cast.reason}});
  }
  return out;
}

}  // namespace orvanta::workflow
