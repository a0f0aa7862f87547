// libcurl, opened on the first HTTP request instead of linked into the host.
//
// Linked, the library and everything it pulls in (TLS, LDAP, SSH, RTMP ...)
// would be loaded and relocated on every start of the window, before its first
// paint, for a command that many sessions never call: about 20 ms and 2.5 MB.
#pragma once

#include <curl/curl.h>

namespace orvanta::http {

// The calls the relay makes, resolved from the library.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library, opened and globally initialised by the first call (thread-safe).
// Throws std::runtime_error naming the cause when it cannot be opened or lacks a
// call; every later call throws the same.
const CurlLibrary& curl_library();

// The file opened: the run-time name of the library the host was built against.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

}  // namespace orvanta::http
