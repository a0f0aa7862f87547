/*
 * Decides by text alone which addresses count as the application's. An address is cut down to its
 * origin, scheme and authority in lower case, and compared whole with the configured origins; the
 * bridge check and the navigation verdict both rest on that. An address without an origin never
 * matches.
 */
#include "platform/page_policy.h"

#include <algorithm>
#include <cctype>

namespace orvanta::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool valid_scheme(std::string_view s) {
  return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0])) &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

std::string origin_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || !valid_scheme(uri.substr(0, colon))) return {};
  // Past the end substr() yields fewer characters, so "about:" fails here like "mailto:x" does.
  if (uri.substr(colon + 1, 2) != "//") return {};
  const auto start = colon + 3;
  const auto end = std::min(uri.find_first_of("/?#", start), uri.size());
  if (end == start) return {};
  return lower(uri.substr(0, end));
}

bool is_app_address(std::string_view uri, const std::vector<std::string>& app_origins) {
  const std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  return std::any_of(app_origins.begin(), app_origins.end(),
                     [&](const std::string& app) { return lower(app) == origin; });
}

bool may_use_bridge(std::string_view page_uri, bool top_frame,
                    const std::vector<std::string>& app_origins) {
  return top_frame && is_app_address(page_uri, app_origins);
}

Navigation judge_navigation(std::string_view target, const std::vector<std::string>& app_origins) {
  if (is_app_address(target, app_origins)) return Navigation::allow;
  // A download of the page's own data (an anchor with `download` on a blob: address).
  if (lower(target.substr(0, 5)) == "blob:") {
    // A blob address carries its creator's origin after the first five characters, so the rest is
    // judged like a plain address.
    return is_app_address(target.substr(5), app_origins) ? Navigation::allow : Navigation::refuse;
  }
  const std::string origin = origin_of(target);
  if (origin.starts_with("http://") || origin.starts_with("https://")) {
    return Navigation::open_externally;
  }
  return Navigation::refuse;
}

KeyedMessage split_frame_key(std::string_view message, std::string_view key) {
  // An empty key would prefix every message, so it never counts as a match.
  if (key.empty() || message.size() < key.size()) return {false, message};
  // Compared in full whatever the first difference, so timing tells nothing of the key.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    diff |= static_cast<unsigned char>(message[i] ^ key[i]);
  }
  if (diff != 0) return {false, message};
  return {true, message.substr(key.size())};
}

}  // namespace orvanta::platform
