// Diagnosis of an agent instance: can it be reached, does it accept its token,
// does it list models through its OpenAI-compatible API. Optionally repairs
// what it can and checks again.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outbound/client.h"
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
// and the record tells whether that fixed everything. Every step has its
// deadline (DiagnosisLimits); nothing blocks a thread: `done` gets the record
// on a thread of `executor`.
void diagnose_async(const boost::asio::any_io_executor& executor,
                    std::optional<InstanceAddress> address, Repair repair, DiagnosisLimits limits,
                    std::function<void(Diagnosis)> done);

// The same, waiting on a context of its own (tools and tests).
Diagnosis diagnose(const std::optional<InstanceAddress>& address, const Repair& repair = {},
                   const DiagnosisLimits& limits = {});

// A request to the instance at `address` for the outbound client: JSON
// accepted (and sent, when `json_body` is not empty) and the address's token as
// bearer credential.
outbound::Request instance_request(const InstanceAddress& address, const std::string& method,
                                   const std::string& target, const std::string& json_body);

}  // namespace orvanta::probe
