/*
 * Collects the instances and models an owner can use and spreads team members over them by least
 * use. load_candidates resolves each instance's configurations to model names and puts online
 * instances first; bind_members then picks greedily from that list. A Binding holds an index into
 * the list, not an instance id, so it must be looked up in the same, unchanged vector.
 */
#include "quick_groups/binding.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "agents/route_context.h"
#include "instances/instances.h"
#include "model_configs/model_configs.h"
#include "platform_instances/as_instances.h"
#include "text/fields.h"

namespace orvanta::quick_groups {

namespace json = boost::json;

namespace {

// Instances in these groups control the platform and take no team work.
constexpr std::string_view kControlGroups[] = {"主控制", "主控制分组"};

}  // namespace

std::vector<Candidate> load_candidates(db::Connection& c, const http::AuthUser& owner) {
  std::map<std::int64_t, agents::ModelConfigKey> configs;
  for (const auto& record : model_configs_with_keys(c, owner)) {
    auto key = agents::config_key(record);
    if (key.active) configs.emplace(key.id, std::move(key));
  }
  // The ids are read out in full and the statement ends with this block, before find_instance uses
  // the same connection.
  std::vector<std::int64_t> ids;
  {
    auto st = c.prepare("SELECT id FROM instances WHERE owner_id = ? ORDER BY id");
    st.bind_all(owner.id);
    while (st.step()) ids.push_back(st.int64(0));
  }
  std::vector<Candidate> out;
  const auto add = [&](std::string id, const json::object& record) {
    Candidate cand;
    cand.instance_id = std::move(id);
    cand.instance_name = text::field(record, "name");
    cand.online = text::field(record, "status") == "online";
    // Starts empty for each instance: the first configuration to name a model supplies its
    // config_name, while another instance may offer the same model again.
    std::set<std::string> seen;
    for (const auto config : agents::instance_config_ids(record)) {
      const auto it = configs.find(config);
      if (it == configs.end()) continue;
      for (const auto& model : it->second.models) {
        if (seen.insert(model).second) cand.models.push_back({model, it->second.name});
      }
    }
    // bind_members relies on this: a candidate without models would never be picked, yet would
    // make the list look non-empty.
    if (!cand.models.empty()) out.push_back(std::move(cand));
  };
  for (const auto id : ids) {
    const auto record = find_instance(c, owner.id, id);
    if (!record) continue;
    const auto group = text::field(*record, "group");
    if (std::find(std::begin(kControlGroups), std::end(kControlGroups), group) !=
        std::end(kControlGroups)) {
      continue;
    }
    add(std::to_string(id), *record);
  }
  for (const auto& managed : platform_instances::running_as_instances(c, owner.id)) {
    add(text::field(managed.record, "id"), managed.record);
  }
  // Managed instances are sorted too: own A offline, own B online and managed M online come out as
  // B, M, A.
  std::stable_partition(out.begin(), out.end(), [](const Candidate& c) { return c.online; });
  return out;
}

std::size_t distinct_models(const std::vector<Candidate>& candidates) {
  std::set<std::string> models;
  for (const auto& cand : candidates) {
    for (const auto& m : cand.models) models.insert(m.model);
  }
  return models.size();
}

std::vector<Binding> bind_members(const std::vector<Candidate>& candidates, std::size_t members,
                                  bool allow_reuse) {
  if (candidates.empty()) {
    throw http::bad_request("没有可用的实例：请先添加实例和模型配置，并为实例关联模型配置");
  }
  const auto distinct = distinct_models(candidates);
  // The total is enough to check: an unused model ranks first with its count of 0, so the loop
  // below repeats none while one remains. With 0 members only the empty-list check can throw.
  if (!allow_reuse && distinct < members) {
    throw http::bad_request("禁止模型复用时需要 " + std::to_string(members) +
                            " 个不同的模型，当前只有 " + std::to_string(distinct) +
                            " 个可用模型；请添加模型配置或允许模型复用");
  }
  std::map<std::string, std::size_t> model_uses;
  std::vector<std::size_t> instance_uses(candidates.size(), 0);
  std::vector<Binding> out;
  for (std::size_t m = 0; m < members; ++m) {
    std::optional<std::tuple<std::size_t, std::size_t, std::size_t>> best_rank;
    Binding best;
    std::size_t order = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      for (const auto& model : candidates[i].models) {
        // A unique order means ranks never tie. With A offering x and y, B offering x, and three
        // members, the picks are A/x, A/y (y is unused), then B/x, as both models have one use but
        // B has none.
        const auto rank = std::tuple{model_uses[model.model], instance_uses[i], order++};
        if (!best_rank || rank < *best_rank) {
          best_rank = rank;
          best = {i, model};
        }
      }
    }
    ++model_uses[best.model.model];
    ++instance_uses[best.candidate];
    out.push_back(std::move(best));
  }
  return out;
}

}  // namespace orvanta::quick_groups
