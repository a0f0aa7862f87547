/*
 * Opens libcurl at run time and fills a table of function pointers, so callers reach the library
 * through that table. The first call to curl_library loads the library, resolves each symbol and
 * runs the global initialisation; later calls reuse the stored result. A failure is stored as text
 * and thrown to each caller.
 */
#include "commands/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace orvanta::http {
namespace {

// The pointers start out null and may be partly filled when `error` is set, so `calls` is usable
// only while `error` is empty.
struct Loaded {
  CurlLibrary calls{};
  std::string error;  // empty once loaded
};

// Fn is deduced from the slot, so the cast takes the type declared in the table. On failure the
// slot is left alone and `error` names the missing symbol.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& error) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    error = std::string("libcurl lacks ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  // Kept open for the life of the process: transfers may run until exit.
  void* handle = dlopen(kCurlLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read right after the failed dlopen, since a later dl call would replace the message; it may
    // be null, which the next line allows for.
    const char* why = dlerror();
    out.error = std::string("cannot open ") + kCurlLibraryFile + ": " + (why ? why : "unknown");
    return out;
  }
  CurlLibrary& c = out.calls;
  // Kept out of the table because it is called only here, once.
  decltype(&::curl_global_init) global_init = nullptr;
  // The chain stops at the first missing symbol, so `error` names that one. A single absent
  // function makes the whole load fail.
  const bool all = resolve(handle, "curl_global_init", global_init, out.error) &&
                   resolve(handle, "curl_easy_init", c.easy_init, out.error) &&
                   resolve(handle, "curl_easy_cleanup", c.easy_cleanup, out.error) &&
                   resolve(handle, "curl_easy_reset", c.easy_reset, out.error) &&
                   resolve(handle, "curl_easy_setopt", c.easy_setopt, out.error) &&
                   resolve(handle, "curl_easy_getinfo", c.easy_getinfo, out.error) &&
                   resolve(handle, "curl_easy_strerror", c.easy_strerror, out.error) &&
                   resolve(handle, "curl_slist_append", c.slist_append, out.error) &&
                   resolve(handle, "curl_slist_free_all", c.slist_free_all, out.error) &&
                   resolve(handle, "curl_multi_init", c.multi_init, out.error) &&
                   resolve(handle, "curl_multi_cleanup", c.multi_cleanup, out.error) &&
                   resolve(handle, "curl_multi_add_handle", c.multi_add_handle, out.error) &&
                   resolve(handle, "curl_multi_remove_handle", c.multi_remove_handle, out.error) &&
                   resolve(handle, "curl_multi_perform", c.multi_perform, out.error) &&
                   resolve(handle, "curl_multi_poll", c.multi_poll, out.error) &&
                   resolve(handle, "curl_multi_wakeup", c.multi_wakeup, out.error) &&
                   resolve(handle, "curl_multi_info_read", c.multi_info_read, out.error) &&
                   resolve(handle, "curl_url", c.url, out.error) &&
                   resolve(handle, "curl_url_cleanup", c.url_cleanup, out.error) &&
                   resolve(handle, "curl_url_set", c.url_set, out.error) &&
                   resolve(handle, "curl_url_get", c.url_get, out.error) &&
                   resolve(handle, "curl_free", c.free, out.error);
  // Has to succeed before any other libcurl function is used, and runs only when every symbol was
  // found.
  if (all && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.error = "libcurl could not be initialised";
  }
  return out;
}

}  // namespace

const CurlLibrary& curl_library() {
  static std::once_flag once;
  static Loaded loaded;
  // Threads that arrive during the first load wait here until it is finished, so none sees a
  // half-filled table.
  std::call_once(once, [] { loaded = load(); });
  // A failed load is not tried again: the stored text is thrown on each call for the rest of the
  // process.
  if (!loaded.error.empty()) throw std::runtime_error(loaded.error);
  return loaded.calls;
}

}  // namespace orvanta::http
