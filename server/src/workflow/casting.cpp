/*
 * Picks the group members who play a workflow stage and measures how well a template suits a
 * group. cast_stage turns the JSON members into active players, tries the stage's roles, then its
 * fallback roles, and leaves the rest to stand_in; the first step that finds someone sets both fit
 * and reason. best_template adds up those fits, and casting_json reports the result stage by
 * stage. Players point into the members array, which must stay alive and unchanged meanwhile,
 * while a Casting holds copies.
 */
#include "workflow/casting.h"

#include <algorithm>
#include <array>

#include "chat/chat_request.h"
#include "groups/member_view.h"
#include "text/fields.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

using groups::MemberView;

// An active member: the view casting reads and the record the stage's call needs.
struct Player {
  MemberView view;
  const json::object* record = nullptr;
};

// Skips entries that aren't objects and keeps the group's order, which decides ties further on.
std::vector<Player> active_players(const json::array& members) {
  std::vector<Player> out;
  for (const auto& v : members) {
    const auto* m = v.if_object();
    if (!m) continue;
    auto view = groups::member_view(*m);
    if (view.active) out.push_back({std::move(view), m});
  }
  return out;
}

// Role names that mark the member who coordinates the group.
constexpr std::array<std::string_view, 4> kCoordinatorWords{"项目经理", "主管", "协调", "负责人"};

// The words match anywhere in the role name, so "技术主管" counts through "主管".
bool coordinates(const MemberView& m) {
  if (m.role == "coordinator") return true;
  for (const auto word : kCoordinatorWords) {
    if (m.role_name.find(word) != std::string::npos) return true;
  }
  return false;
}

// A word counts once per text, however often it occurs. With the words 前端 and 开发, the role name
// "前端开发" and the duties "开发页面" score 2 + 2 + 1 = 5.
int word_score(const Stage& stage, const MemberView& m) {
  int score = 0;
  for (const auto& word : stage.role_words) {
    if (m.role_name.find(word) != std::string::npos) score += 2;
    if (m.responsibilities.find(word) != std::string::npos) score += 1;
  }
  return score;
}

std::string quoted(std::string_view s) { return "「" + std::string(s) + "」"; }

const Player* player_of_role(const std::vector<Player>& players, std::string_view role) {
  // find("") matches every string, so without this test an empty role would pick the first player.
  if (role.empty()) return nullptr;
  for (const auto& p : players) {
    // The stored name only: a nickname does not stand for a role.
    if (p.view.role_name == role || text::field(*p.record, "name").find(role) != std::string::npos)
      return &p;
  }
  return nullptr;
}

// Steps 3 and 4: the closest role, else the coordinator, else the first.
Casting stand_in(const Stage& stage, const std::vector<Player>& players,
                 const std::string& missing) {
  const Player* closest = nullptr;
  const Player* coordinator = nullptr;
  int best = 0;
  for (const auto& p : players) {
    if (!coordinator && coordinates(p.view)) coordinator = &p;
    // The strict comparison keeps the earlier member on a tie, and with best starting at 0 a
    // member without a matching word is never "closest".
    if (const auto score = word_score(stage, p.view); score > best) {
      best = score;
      closest = &p;
    }
  }
  const auto role_of = [](const Player& p) {
    return quoted(p.view.role_name.empty() ? p.view.name : p.view.role_name);
  };
  if (closest)
    return {{*closest->record}, missing + "，由角色最接近的" + role_of(*closest) + "担任", 1};
  if (coordinator) {
    return {{*coordinator->record}, missing + "，由协调者" + role_of(*coordinator) + "担任", 0};
  }
  if (!players.empty()) {
    const auto& first = players.front();
    return {{*first.record}, missing + "，由" + role_of(first) + "代为担任", 0};
  }
  // Reached only without active players: no members, no reason, fit 0.
  return {};
}

}  // namespace

const json::object* member_of_role(const json::array& members, std::string_view role) {
  const auto players = active_players(members);
  const auto* p = player_of_role(players, role);
  // The record lies in `members`, not in the local vector, so the pointer is valid for as long as
  // the caller keeps that array unchanged.
  return p ? p->record : nullptr;
}

bool has_active_member(const json::array& members) { return !active_players(members).empty(); }

Casting cast_stage(const Stage& stage, const json::array& members) {
  Casting out;
  if (stage.manual) return out;
  const auto players = active_players(members);
  std::string found;
  std::vector<std::string> seen;
  for (const auto& role : stage.roles) {
    const auto* p = player_of_role(players, role);
    // Each role brings in at most one player. Someone who matches two roles plays once, and only
    // the first of those roles is named in the reason.
    if (!p || std::find(seen.begin(), seen.end(), p->view.id) != seen.end()) continue;
    seen.push_back(p->view.id);
    out.members.push_back(*p->record);
    found += quoted(role);
  }
  if (!out.members.empty()) {
    out.fit = 3;
    out.reason = "由" + found + "担任";
    return out;
  }
  const auto missing = "群组没有" + quoted(stage.actor_role);
  for (const auto& role : stage.fallback_roles) {
    if (const auto* p = player_of_role(players, role)) {
      return {{*p->record}, missing + "，由可替代的" + quoted(role) + "担任", 2};
    }
  }
  return stand_in(stage, players, missing);
}

std::vector<json::object> stage_actors(const Stage& stage, const json::array& members) {
  return cast_stage(stage, members).members;
}

const Template& best_template(const json::array& members) {
  const Template* best = &templates().front();
  // Starting at -1 of 1 lets the first template with a playable stage win even when its fit is 0.
  int best_fit = -1, best_of = 1;
  for (const auto& t : templates()) {
    int fit = 0, of = 0;
    for (const auto& s : t.stages) {
      if (s.manual) continue;
      // 3 is the highest fit cast_stage gives, so `of` is the perfect score. Fit 4 of 6 holds
      // against 5 of 9, since 5 * 6 = 30 isn't more than 4 * 9 = 36.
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
    // Leaves out manual stages, and every stage when the group has no active member.
    if (cast.members.empty()) continue;
    json::array players;
    for (const auto& record : cast.members) {
      const auto m = groups::member_view(record);
      players.push_back(json::object{
          {"id", m.id}, {"name", m.name}, {"role_name", m.role_name}, {"role_icon", m.icon}});
    }
    out.push_back(json::object{
        {"stage_id", stage.id}, {"members", std::move(players)}, {"reason", cast.reason}});
  }
  return out;
}

}  // namespace orvanta::workflow
