// The request bodies of the managed-instance routes, validated: 400 with a
// detail naming the field for anything the instance cannot be made of.
#pragma once

#include "db/database.h"
#include "http/request.h"
#include "platform_instances/store.h"

namespace orvanta::platform_instances {

// The create body. A "shared" provider takes its address and models from a
// model configuration the caller may use; any other needs an API key (checked
// for presence only: it is not kept) and an http(s) base URL.
NewManaged read_new(db::Connection& c, const http::Request& req);

// The update body: name, default_model, models.
ManagedChanges read_changes(const http::Request& req);

}  // namespace orvanta::platform_instances
