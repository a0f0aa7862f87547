/*
 * Turns a finished plan into a stored group and the answer describing it. store_team loads and
 * binds the candidates afresh, so the members follow the instances as they are inside the
 * transaction, not as an earlier check saw them. Binding comes before create_group, so a 400
 * leaves no group behind. The helpers build the member records and find a free group name within
 * its length limit.
 */
#include "quick_groups/store.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "agents/prompt.h"
#include "groups/groups.h"
#include "quick_groups/binding.h"

namespace orvanta::quick_groups {

namespace json = boost::json;

namespace {

constexpr std::size_t kDerivedNameChars = 20;
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxDescriptionChars = 2000;  // what a group update accepts
constexpr const char* kFallbackName = "协作群";

// A random version-4 UUID in text form.
std::string random_uuid() {
  unsigned char b[16];
  // Only a return of 1 means the buffer was filled, so any other result must stop here instead of
  // yielding a predictable id.
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("RAND_bytes failed");
  // The high half of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10 (the
  // variant): 0xF3 in byte 8 turns into 0xB3.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

std::set<std::string> group_names(db::Connection& c, std::int64_t owner) {
  std::set<std::string> names;
  auto st = c.prepare("SELECT name FROM groups WHERE owner_id = ?");
  st.bind_all(owner);
  while (st.step()) names.insert(st.text(0));
  return names;
}

json::object member_record(const TeamRole& role, const Candidate& candidate,
                           const ModelChoice& model) {
  json::object m{
      {"id", random_uuid()},
      {"instance_id", candidate.instance_id},
      {"model_config_id", model.model},
      {"roleName", role.name},
      {"roleIcon", role.icon},
      {"name", role.member_name},
      {"is_active", true},
      {"instanceName", candidate.instance_name},
      {"modelConfigName", model.config_name + " / " + model.model},
      {"system_prompt", role.system_prompt},
  };
  // Both keys are left out when empty, so a reader of the record must expect them to be absent.
  if (!role.key.empty()) m["role"] = role.key;
  if (!role.duties.empty()) m["responsibilities"] = role.duties;
  return m;
}

}  // namespace

std::string derived_name(std::string_view task) {
  const auto start = task.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return kFallbackName;
  auto clause = task.substr(start);
  // Each pass can only shorten the clause, so it ends at the earliest of these marks whatever
  // their order here. An ASCII full stop counts even inside a word: "v1.2 release" gives "v1".
  for (const std::string_view end :
       {"，", "。", "、", "；", "：", "！", "？", ",", ".", ";", ":", "!", "?", "\n"}) {
    clause = clause.substr(0, clause.find(end));
  }
  // The clause is empty when the task opens with one of the marks, as in "！紧急"; the fallback name
  // is used then.
  const auto last = clause.find_last_not_of(" \t\r");
  if (last == std::string_view::npos) return kFallbackName;
  return cut_chars(clause.substr(0, last + 1), kDerivedNameChars);
}

std::string unique_name(const std::string& base, const std::set<std::string>& taken,
                        std::size_t max_chars) {
  auto name = cut_chars(base, max_chars);
  for (std::size_t n = 2; taken.contains(name); ++n) {
    const auto suffix = " (" + std::to_string(n) + ")";
    // Cuts base again, not the previous name, so suffixes never pile up: with a limit of 20, "
    // (2)" leaves 16 characters of base. The subtraction is unsigned, so max_chars must not be
    // smaller than the suffix.
    name = cut_chars(base, max_chars - agents::char_count(suffix)) + suffix;
  }
  return name;
}

json::object store_team(db::Connection& c, const http::AuthUser& owner,
                        const QuickGroupRequest& request, Plan plan, const std::string& now) {
  const auto candidates = load_candidates(c, owner);
  const auto bindings = bind_members(candidates, plan.roles.size(), request.allow_reuse);
  if (plan.breakdown.empty()) plan.breakdown = rule_breakdown(request.task, plan.roles);

  json::array members, answered;
  for (std::size_t i = 0; i < plan.roles.size(); ++i) {
    const auto& b = bindings[i];
    auto record = member_record(plan.roles[i], candidates[b.candidate], b.model);
    // The answer copies its fields before the record is moved below, so it carries the same random
    // ids that are stored.
    answered.push_back(json::object{{"id", record.at("id")},
                                    {"roleIcon", record.at("roleIcon")},
                                    {"roleName", record.at("roleName")},
                                    {"name", record.at("name")},
                                    {"modelConfigName", record.at("modelConfigName")},
                                    {"instanceName", record.at("instanceName")}});
    members.push_back(std::move(record));
  }
  // A requested name that is taken gets a number instead of an error, which is why the answer
  // returns the final name. A derived name keeps to its shorter limit even with the suffix.
  const auto name =
      request.group_name
          ? unique_name(*request.group_name, group_names(c, owner.id), kMaxNameChars)
          : unique_name(derived_name(request.task), group_names(c, owner.id), kDerivedNameChars);
  const auto id = create_group(c, owner.id, name, cut_chars(request.task, kMaxDescriptionChars),
                               members, "free", now);

  // The breakdown is not passed to create_group; it is handed back in the answer only.
  json::array breakdown;
  for (const auto& item : plan.breakdown) {
    breakdown.push_back(json::object{
        {"name", item.name}, {"description", item.description}, {"assignee", item.assignee}});
  }
  return json::object{{"group", json::object{{"id", id}, {"name", name}}},
                      {"members", std::move(answered)},
                      {"taskBreakdown", std::move(breakdown)}};
}

}  // namespace orvanta::quick_groups
