/*
 * Drives the platform's HTTP endpoints as one signed-in user and turns the answers into values
 * that tests can compare. Configurations come first, because an instance is created with their
 * ids, and a build then draws on both. Setup and read calls throw with the raw response when the
 * expected status is missing, whereas a build returns its response whatever the status, so that
 * tests can check refusals. The server is held by reference and must outlive the builder.
 */
#include "quick_groups_support.h"

#include <stdexcept>

namespace orvanta::test {

namespace json = boost::json;

std::int64_t Builder::config(const std::vector<std::string>& models, const std::string& base_url,
                             const std::string& api_key) const {
  json::array list;
  // At least one model is required, since the configuration's name is made from the first.
  for (const auto& m : models) list.push_back(json::value(m));
  const auto r = server.client().post("/api/model-configs",
                                      json::object{{"name", "配置-" + models.front()},
                                                   {"provider", "openai"},
                                                   {"api_key", api_key},
                                                   {"base_url", base_url},
                                                   {"models", list}},
                                      token);
  if (r.status != 201) throw std::runtime_error("config: " + r.raw);
  return r.obj().at("id").as_int64();
}

std::int64_t Builder::instance(const std::string& name, const std::vector<std::int64_t>& configs,
                               const std::string& status, const std::string& group,
                               unsigned short port) const {
  json::array ids;
  // Configuration ids are sent as strings, although the create call returns them as integers.
  for (const auto id : configs) ids.push_back(json::value(std::to_string(id)));
  const auto c = server.client();
  const auto r = c.post("/api/instances",
                        json::object{{"name", name},
                                     {"host", "127.0.0.1"},
                                     {"port", static_cast<int>(port)},
                                     {"connection_mode", "host-port"},
                                     {"token", "instance-secret"},
                                     {"group", group},
                                     {"model_config_ids", ids}},
                        token);
  if (r.status != 201) throw std::runtime_error("instance: " + r.raw);
  const auto id = r.obj().at("id").as_int64();
  // The creation body carries no status, so a second request sets it. The text goes into the query
  // as it stands and must need no URL encoding.
  c.request("PUT", "/api/instances/" + std::to_string(id) + "/status?status=" + status,
            std::nullopt, token);
  return id;
}

HttpResult Builder::build(const json::object& body) const {
  return server.client().post("/api/quick-groups", body, token);
}

json::array Builder::groups() const {
  const auto r = server.client().get("/api/groups", token);
  if (r.status != 200) throw std::runtime_error("groups: " + r.raw);
  return r.arr();
}

json::object Builder::group(std::int64_t id) const {
  const auto r = server.client().get("/api/groups/" + std::to_string(id), token);
  if (r.status != 200) throw std::runtime_error("group: " + r.raw);
  return r.obj();
}

json::object preset(const std::string& role, const std::string& member, const std::string& duties,
                    const std::string& prompt) {
  json::object p{{"roleName", role}, {"memberName", member}};
  // Empty texts are left out entirely, so the server sees a missing field and not a blank one.
  if (!duties.empty()) p["responsibilities"] = duties;
  if (!prompt.empty()) p["systemPrompt"] = prompt;
  return p;
}

std::vector<std::string> texts(const json::value& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : list.as_array()) {
    const auto* text = v.as_object().if_contains(key);
    // A missing or non-text value becomes an empty string instead of being skipped, so positions
    // in the result match positions in the list.
    out.emplace_back(text && text->is_string() ? std::string(text->get_string()) : "");
  }
  return out;
}

}  // namespace orvanta::test
