#include "workflow/templates.h"

#include <stdexcept>

#include "chat/request.h"

namespace orvanta::workflow {

extern const std::string_view kTemplatesJson;

namespace json = boost::json;

namespace {

std::string text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::vector<std::string> texts(const json::object& o, std::string_view key) {
  std::vector<std::string> out;
  if (const auto* v = o.if_contains(key); v && v->is_array()) {
    for (const auto& e : v->get_array()) {
      if (e.is_string()) out.emplace_back(e.get_string());
    }
  }
  return out;
}

std::vector<Template> load() {
  const auto root = json::parse(kTemplatesJson).as_object();
  std::vector<Template> out;
  for (const auto& tv : root.at("templates").as_array()) {
    const auto& t = tv.as_object();
    Template tpl{text(t, "name"), text(t, "description"), {}};
    for (const auto& sv : t.at("stages").as_array()) {
      const auto& s = sv.as_object();
      Stage st;
      st.id = text(s, "id");
      st.name = text(s, "name");
      st.actor_role = text(s, "actor_role");
      st.description = text(s, "description");
      st.deliverables = texts(s, "deliverables");
      st.roles = texts(s, "roles");
      if (st.roles.empty()) st.roles.push_back(st.actor_role);
      st.fallback_roles = texts(s, "fallback_roles");
      st.code_prefix = text(s, "code_prefix");
      st.document_type = text(s, "document_type");
      if (st.document_type.empty()) st.document_type = "document";
      st.document_title = text(s, "document_title");
      if (st.document_title.empty()) st.document_title = st.name;
      st.instruction = text(s, "instruction");
      st.gate = text(s, "gate");
      st.required_headings = texts(s, "required_headings");
      st.expects = texts(s, "expects");
      const auto* manual = s.if_contains("manual");
      st.manual = manual && manual->is_bool() && manual->get_bool();
      if (st.id.empty() || st.name.empty() || st.code_prefix.empty()) {
        throw std::logic_error("workflow template stage without id, name or code_prefix");
      }
      tpl.stages.push_back(std::move(st));
    }
    out.push_back(std::move(tpl));
  }
  return out;
}

}  // namespace

const Stage* Template::stage(std::string_view id) const {
  const auto i = index_of(id);
  return i < 0 ? nullptr : &stages[static_cast<std::size_t>(i)];
}

int Template::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (stages[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

const std::vector<Template>& templates() {
  static const std::vector<Template> all = load();
  return all;
}

const Template* find_template(std::string_view name) {
  for (const auto& t : templates()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

json::object templates_json() {
  json::array list;
  for (const auto& t : templates()) {
    json::array stages;
    for (const auto& s : t.stages) {
      json::array deliverables;
      for (const auto& d : s.deliverables) deliverables.emplace_back(d);
      stages.push_back(json::object{{"id", s.id},
                                    {"name", s.name},
                                    {"actor_role", s.actor_role},
                                    {"description", s.description},
                                    {"deliverables", std::move(deliverables)}});
    }
    list.push_back(json::object{
        {"name", t.name}, {"description", t.description}, {"stages", std::move(stages)}});
  }
  return json::object{{"templates", std::move(list)}};
}

const json::object* member_of_role(const json::array& members, std::string_view role) {
  if (role.empty()) return nullptr;
  for (const auto& v : members) {
    const auto* m = v.if_object();
    if (!m) continue;
    const auto* active = m->if_contains("is_active");
    if (active && active->is_bool() && !active->get_bool()) continue;
    if (text(*m, "roleName") == role || text(*m, "name").find(role) != std::string::npos) return m;
  }
  return nullptr;
}

std::vector<json::object> stage_actors(const Stage& stage, const json::array& members) {
  std::vector<json::object> out;
  if (stage.manual) return out;
  for (const auto& role : stage.roles) {
    const auto* m = member_of_role(members, role);
    if (!m) continue;
    const auto id = chat::member_id(*m);
    bool seen = false;
    for (const auto& o : out) seen = seen || chat::member_id(o) == id;
    if (!seen) out.push_back(*m);
  }
  if (!out.empty()) return out;
  for (const auto& role : stage.fallback_roles) {
    if (const auto* m = member_of_role(members, role)) return {*m};
  }
  return out;
}

const Template& best_template(const json::array& members) {
  const Template* best = &templates().front();
  int best_score = -1;
  for (const auto& t : templates()) {
    int score = 0, needed = 0;
    for (const auto& s : t.stages) {
      if (s.manual) continue;
      ++needed;
      if (!stage_actors(s, members).empty()) ++score;
    }
    // Full coverage first, then the most stages covered.
    const int key = (score == needed ? 1000 : 0) + score;
    if (key > best_score) {
      best_score = key;
      best = &t;
    }
  }
  return *best;
}

}  // namespace orvanta::workflow
