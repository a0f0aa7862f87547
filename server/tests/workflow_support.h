// Test support for the workflow endpoints: paths, polling of the status
// until the run reaches a point, and the demo group's members.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "chat_support.h"
#include "harness.h"

namespace orvanta::test {

inline std::string wf_path(const std::string& group, const std::string& what) {
  return "/api/workflows/groups/" + group + "/" + what;
}

// The status once `done` holds for it; fails the test (and returns the last
// status) after `timeout`.
inline json::object wait_status(const HttpClient& c, const std::string& token,
                                const std::string& group,
                                const std::function<bool(const json::object&)>& done,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  json::object last;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto r = c.get(wf_path(group, "status"), token);
    if (r.status == 200 && r.is_json()) {
      last = r.obj();
      if (done(last)) return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "workflow status never got there: " << json::serialize(last);
  return last;
}

// The run waits at a gate (or for the user) in stage `stage`.
inline std::function<bool(const json::object&)> waiting_in(const std::string& stage) {
  return [stage](const json::object& s) {
    return text_of(s, "stage") == stage && text_of(s, "step") == "waiting_gate";
  };
}

inline std::function<bool(const json::object&)> blocked_in(const std::string& stage) {
  return [stage](const json::object& s) {
    return text_of(s, "stage") == stage && text_of(s, "step") == "blocked";
  };
}

inline std::vector<std::string> completed_stages(const json::object& status) {
  std::vector<std::string> out;
  for (const auto& v : status.at("completed_stages").as_array()) {
    out.emplace_back(v.as_string());
  }
  return out;
}

// The actions in the status's log, oldest first.
inline std::vector<std::string> log_actions(const json::object& status) {
  std::vector<std::string> out;
  for (const auto& v : status.at("logs").as_array())
    out.push_back(text_of(v.as_object(), "action"));
  return out;
}

inline std::string success_of(const HttpResult& r) {
  if (!r.is_json()) return "not JSON: " + r.raw;
  const auto* s = r.obj().if_contains("success");
  if (!s || !s->is_bool()) return "no success: " + r.raw;
  return s->as_bool() ? "ok" : "refused: " + text_of(r.obj(), "error");
}

}  // namespace orvanta::test
