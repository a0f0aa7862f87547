// The answer of GET /api/groups: the owner's groups as one JSON list, whole
// up to kWholeList bytes, streamed group by group beyond (groups/groups.h).
#pragma once

#include <cstdint>
#include <vector>

#include "http/responder.h"

namespace orvanta {
class App;
}

namespace orvanta::groups {

// Answers the list of the groups `ids` of `owner` (a group deleted meanwhile
// is left out).
void send_group_list(App& app, http::Responder res, std::int64_t owner,
                     std::vector<std::int64_t> ids);

}  // namespace orvanta::groups
