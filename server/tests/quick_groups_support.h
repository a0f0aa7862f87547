// Test support for the team builder: one signed-in user's model
// configurations, instances and builds.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace orvanta::test {

struct Builder {
  const PlatformServer& server;
  std::string token;

  // A model configuration of the user; its id. An empty key keeps the
  // configuration from being called directly.
  std::int64_t config(const std::vector<std::string>& models, const std::string& base_url,
                      const std::string& api_key = "") const;
  // An instance at 127.0.0.1:port listing `configs`; its id.
  std::int64_t instance(const std::string& name, const std::vector<std::int64_t>& configs,
                        const std::string& status = "offline",
                        const std::string& group = "开发环境", unsigned short port = 9) const;
  HttpResult build(const boost::json::object& body) const;
  // The user's groups as the list endpoint answers them.
  boost::json::array groups() const;
  // One group's record.
  boost::json::object group(std::int64_t id) const;
};

// A preset member as the builder's form sends it.
boost::json::object preset(const std::string& role, const std::string& member,
                           const std::string& duties = "", const std::string& prompt = "");

// The texts under `key` of every object of a list, in order.
std::vector<std::string> texts(const boost::json::value& list, const char* key);

}  // namespace orvanta::test
