// Feeds arbitrary bytes to the configuration reader. Whatever it accepts must
// write out and read back to the same text; the UTF-8 helpers must agree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/common/text.h"
#include "commands/config/config_json.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string lossy = orvanta::text::utf8_lossy(input);
  check(orvanta::text::is_valid_utf8(lossy));
  check(!orvanta::text::is_valid_utf8(input) || lossy == input);

  auto parsed = orvanta::config::parse_config(input);
  const auto* config = std::get_if<orvanta::config::ConfigData>(&parsed);
  if (!config) {
    check(!std::get<std::string>(parsed).empty());
    return 0;
  }
  const std::string text = orvanta::config::write_config_json(*config);
  check(orvanta::text::is_valid_utf8(text));
  auto again = orvanta::config::parse_config(text);
  if (const auto* second = std::get_if<orvanta::config::ConfigData>(&again)) {
    check(orvanta::config::write_config_json(*second) == text);
  } else {
    // Only a float too large for 32 bits is written as null and cannot be read back.
    check(text.find("null") != std::string::npos);
  }
  (void)orvanta::config::config_to_value(*config);
  return 0;
}
