// Helpers the account modules share.
#pragma once

#include <string_view>

namespace orvanta {

// A mainland mobile number: "1" followed by ten digits.
bool is_mobile_phone(std::string_view phone);

class App;
// Deletes expired sessions and sign-in codes once a day (after install_accounts).
void install_daily_cleanup(App& app);

}  // namespace orvanta
