/*
 * Turns the embedded JSON text into Template objects once, on first use, and answers lookups and
 * the public listing from that one list. Loading fills in defaults and rejects stages or templates
 * that lack what a run depends on, by throwing. The list is const after that, so pointers handed
 * out by the lookups stay valid while the program runs.
 */
#include "workflow/templates.h"

#include <stdexcept>

#include "text/fields.h"

namespace orvanta::workflow {

// A const at namespace scope has internal linkage by default; extern lets this name refer to a
// definition in another source file.
extern const std::string_view kTemplatesJson;

namespace json = boost::json;

namespace {

using text::field;

// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are skipped.
std::vector<std::string> texts(const json::object& o, std::string_view key) {
  std::vector<std::string> out;
  if (const auto* v = o.if_contains(key); v && v->is_array()) {
    for (const auto& e : v->get_array()) {
      if (e.is_string()) out.emplace_back(e.get_string());
    }
  }
  return out;
}

// Malformed JSON, a missing "templates" or "stages" key, or a value of the wrong kind throws as
// well, so no partial list is returned.
std::vector<Template> load() {
  const auto root = json::parse(kTemplatesJson).as_object();
  std::vector<Template> out;
  for (const auto& tv : root.at("templates").as_array()) {
    const auto& t = tv.as_object();
    Template tpl{field(t, "name"), field(t, "description"), {}};
    for (const auto& sv : t.at("stages").as_array()) {
      const auto& s = sv.as_object();
      Stage st;
      st.id = field(s, "id");
      st.name = field(s, "name");
      st.actor_role = field(s, "actor_role");
      st.description = field(s, "description");
      st.deliverables = texts(s, "deliverables");
      st.roles = texts(s, "roles");
      // A stage without roles is cast by its actor_role alone.
      if (st.roles.empty()) st.roles.push_back(st.actor_role);
      st.fallback_roles = texts(s, "fallback_roles");
      st.role_words = texts(s, "role_words");
      st.code_prefix = field(s, "code_prefix");
      st.document_type = field(s, "document_type");
      if (st.document_type.empty()) st.document_type = "document";
      st.document_title = field(s, "document_title");
      if (st.document_title.empty()) st.document_title = st.name;
      st.instruction = field(s, "instruction");
      st.gate = field(s, "gate");
      st.required_headings = texts(s, "required_headings");
      st.expects = texts(s, "expects");
      const auto* manual = s.if_contains("manual");
      // Only a JSON true counts; "true" in quotes or 1 leaves the stage non-manual.
      st.manual = manual && manual->is_bool() && manual->get_bool();
      if (st.id.empty() || st.name.empty() || st.code_prefix.empty()) {
        throw std::logic_error("workflow template stage without id, name or code_prefix");
      }
      tpl.stages.push_back(std::move(st));
    }
    // The emptiness test must come first, since front() on an empty vector is undefined. It also
    // ensures that stage index 0, where a new Run stands, exists.
    if (tpl.stages.empty() || tpl.stages.front().manual) {
      throw std::logic_error("workflow template without a first stage that a member plays");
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

// The first match wins, so a repeated id would hide the later stage from stage() too.
int Template::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (stages[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Initialization of the local static is thread-safe and happens once; if load() throws, the next
// call tries again.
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

// Casting rules, instructions, gates and document settings are left out of the answer.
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

}  // namespace orvanta::workflow
