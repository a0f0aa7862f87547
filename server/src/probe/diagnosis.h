// Diagnosis of an agent instance: can it be reached, does it accept its token,
// does it list models through its OpenAI-compatible API. Optionally repairs
// what it can and checks again.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probe/address.h"
#include "probe/tcp_probe.h"

namespace orvanta::probe {

struct DiagnosisIssue {
  std::string type;
  std::string message;
};

struct DiagnosisFix {
  std::string action;
  std::string message;
};

struct Diagnosis {
  std::string status;  // "online", "degraded", "offline" or "error"
  bool connection = false;
  bool auth = false;
  bool models = false;
  std::vector<DiagnosisIssue> issues;
  std::vector<DiagnosisFix> fixes_applied;
  bool fixed = false;
  std::string message;
  std::vector<std::string> model_ids;  // as listed by the instance
};

// The answer record of the diagnose call.
boost::json::object to_json(const Diagnosis& diagnosis);

struct DiagnosisLimits {
  std::chrono::milliseconds connect = kConnectLimit;
  std::chrono::milliseconds request{3000};
};

// Called when a check failed; applies what repairs it can and reports them.
// Nothing applied: an empty list.
using Repair = std::function<std::vector<DiagnosisFix>(const Diagnosis&)>;

// Runs the checks against `address` (nothing: the record holds no usable
// address). When checks fail and `repair` applies fixes, the checks run again
// and the record tells whether that fixed everything.
Diagnosis diagnose(const std::optional<InstanceAddress>& address, const Repair& repair = {},
                   const DiagnosisLimits& limits = {});

// One request over HTTP, or HTTPS with the certificate checked against the
// system's roots and the address's host, with a time limit and the address's
// token as bearer credential; for the model list check and for relaying calls
// to instances the platform serves.
struct HttpAnswer {
  bool completed = false;  // an answer arrived
  int status = 0;
  std::string content_type;
  std::string body;
  std::string error;  // why not, in Chinese
};
HttpAnswer http_call(const InstanceAddress& address, const std::string& method,
                     const std::string& target, const std::string& json_body,
                     std::chrono::milliseconds limit);
inline HttpAnswer http_get(const InstanceAddress& address, const std::string& target,
                           std::chrono::milliseconds limit) {
  return http_call(address, "GET", target, {}, limit);
}

}  // namespace orvanta::probe
