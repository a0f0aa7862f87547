// Runs one relay call to completion for the tests.
#pragma once

#include <future>

#include "commands/http/http_relay.h"

namespace orvanta::http::testing {

inline Outcome call(Relay& relay, Request req) {
  std::promise<Outcome> answer;
  relay.start(std::move(req), [&](Outcome o) { answer.set_value(std::move(o)); });
  return answer.get_future().get();
}

inline std::string error_of(const Outcome& o) {
  return std::holds_alternative<std::string>(o) ? std::get<std::string>(o) : "(no error)";
}

}  // namespace orvanta::http::testing
