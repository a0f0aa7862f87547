// Calls relayed to a managed instance on behalf of its owner.
//
// The call carries the instance's token, which the caller never sees. An
// answer of server-sent events (a streamed chat completion) is passed on as
// a chunked answer piece by piece as it arrives, with the instance's status
// and content type; any other answer is passed on whole once complete. When
// the instance fails mid-stream, a last event {"error": {"message", "type":
// "upstream_error"}} tells the caller that the answer is cut short (the status
// has gone out already); before any of the answer, the failure answers 502.
// The call is cancelled as soon as the caller goes away.
//
// Limits: 30 s of silence from the instance (also the wait for its first
// byte), 5 minutes for the whole call, and the outbound client's body cap.
#pragma once

#include <string>

#include "http/responder.h"
#include "probe/address.h"

namespace orvanta {

class App;

void relay_to_instance(App& app, const http::Responder& res, const probe::InstanceAddress& address,
                       const std::string& method, const std::string& target,
                       const std::string& body);

}  // namespace orvanta
