// The hub page's HTML, style sheet and script (page.cpp), served by hub.cpp.
#pragma once

#include <string_view>

namespace orvanta::hub {

extern const std::string_view kPage;
extern const std::string_view kStyle;
extern const std::string_view kScript;

}  // namespace orvanta::hub
