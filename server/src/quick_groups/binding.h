// Which instance and model each member of a built team runs on.
//
// The candidates are the owner's own instances outside the groups "主控制"
// and "主控制分组", online ones first, each with the models of its model
// configurations (the bound one, then those it lists; only configurations
// the owner may use and that are active), a model listed twice counted once.
// Instances without a model are not candidates. The owner's running managed
// instances follow (platform_instances/as_instances.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta::quick_groups {

struct ModelChoice {
  std::string model;        // the model's own id ("gpt-4o")
  std::string config_name;  // the configuration it came from
};

struct Candidate {
  std::string instance_id;  // an own instance's id, or a managed one's "managed-{id}"
  std::string instance_name;
  bool online = false;
  std::vector<ModelChoice> models;
};

struct Binding {
  std::size_t candidate = 0;  // index into the candidates
  ModelChoice model;
};

std::vector<Candidate> load_candidates(db::Connection& c, const http::AuthUser& owner);

// The number of distinct model ids among the candidates.
std::size_t distinct_models(const std::vector<Candidate>& candidates);

// One binding per member. Each member takes the least used model, then the
// least used instance, then the first in order, so models differ while
// distinct ones remain and the members spread over the instances. Throws 400
// when there is no candidate, or when `allow_reuse` is false and there are
// fewer distinct models than members.
std::vector<Binding> bind_members(const std::vector<Candidate>& candidates, std::size_t members,
                                  bool allow_reuse);

}  // namespace orvanta::quick_groups
