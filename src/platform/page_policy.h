// What the window allows its pages: which frame may use the IPC bridge and
// where the window may navigate. Plain functions, shared by every desktop
// backend; the backends only ask and act on the answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// "scheme://authority" of an absolute address, lower-cased; empty when the
// address has no authority (about:blank, data:, mailto:, a relative path).
std::string origin_of(std::string_view uri);

// Whether `uri` belongs to one of the application's own origins.
bool is_app_address(std::string_view uri, const std::vector<std::string>& app_origins);

// The bridge answers only the top frame of a page of the application's own origin.
bool may_use_bridge(std::string_view page_uri, bool top_frame,
                    const std::vector<std::string>& app_origins);

enum class Navigation {
  allow,            // the application's own pages and its blob: downloads
  refuse,           // anything else stays out of the window
  open_externally,  // refused, and handed to the desktop (http and https only)
};

Navigation judge_navigation(std::string_view target, const std::vector<std::string>& app_origins);

// For a webview that does not say which frame posted a message: the top frame
// prefixes every message with a key only it was given.
struct KeyedMessage {
  bool keyed = false;     // the message carried the key
  std::string_view body;  // the message without the key
};
KeyedMessage split_frame_key(std::string_view message, std::string_view key);

}  // namespace orvanta::platform
