// Helpers the account modules share.
#pragma once

#include <string_view>

namespace orvanta {

// A mainland mobile number: "1" followed by ten digits.
bool is_mobile_phone(std::string_view phone);

}  // namespace orvanta
