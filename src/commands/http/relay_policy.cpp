/*
 * Decides what the relay may log of an address and how a redirect chain continues. Two paths run
 * through the code: loggable_url hides the password and then parameter values by plain text
 * search, so it works on addresses that do not parse, while next_hop has curl's URL parser reduce
 * the target to an origin and builds the next request from the previous one. Both match names
 * against lower-cased fragments. No state is kept between calls, so a caller must feed each
 * returned Hop into the next call.
 */
#include "commands/http/relay_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "commands/http/curl_library.h"

namespace orvanta::http {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matches anywhere in the text and respects letter case, so callers pass lower-cased text and
// lower-case parts.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

// Names of query parameters that usually carry a credential (access_token,
// api_key, sig, password, code, ...); a false match only hides a harmless value.
bool is_credential_parameter(std::string_view name) {
  return contains_any(lower(name), {"token", "key", "secret", "pass", "pwd", "auth", "sig",
                                    "session", "code", "credential"});
}

// Masks the values of credential-like parameters in "a=1&b=2" (a query or fragment).
std::string mask_parameters(std::string_view params, std::string_view mask) {
  std::string out;
  std::size_t pos = 0;
  // The bound is <= so that a trailing '&' survives: "a=1&" makes one more round with an empty
  // pair and comes out unchanged.
  while (pos <= params.size()) {
    const auto amp = std::min(params.find('&', pos), params.size());
    const std::string_view pair = params.substr(pos, amp - pos);
    const auto eq = pair.find('=');
    // Only the name decides, and a pair without '=' has no value to hide, so "q=token" and a bare
    // "token" are both copied as they are.
    if (eq != std::string_view::npos && is_credential_parameter(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1)).append(mask);
    } else {
      out.append(pair);
    }
    if (amp == params.size()) break;
    out += '&';
    pos = amp + 1;
  }
  return out;
}

std::string mask_password(std::string_view url, std::string_view mask) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto start = scheme + 3;
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  // Searching backwards from the end of the authority lets a password contain '@' and ignores any
  // '@' in the path or query.
  const auto at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start) return std::string(url);
  const auto colon = url.find(':', start);
  // A colon after the '@' introduces the port, so there is a user name but no password.
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)).append(mask).append(url.substr(at));
}

// These headers describe a body and would be wrong on a request that no longer has one.
bool drops_with_body(const std::string& name) {
  const std::string n = lower(name);
  return n == "content-type" || n == "content-length" || n == "content-encoding" ||
         n == "content-language" || n == "content-location";
}

}  // namespace

bool is_credential_header(std::string_view name) {
  const std::string n = lower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "x-api-key" ||
         contains_any(n, {"token", "key", "secret"});
}

std::string loggable_url(std::string_view url, std::string_view mask) {
  const std::string masked = mask_password(url, mask);
  const std::string_view view(masked);
  const auto hash = std::min(view.find('#'), view.size());
  const auto query = view.substr(0, hash).find('?');
  std::string out(view.substr(0, query == std::string_view::npos ? hash : query + 1));
  if (query != std::string_view::npos) {
    out += mask_parameters(view.substr(query + 1, hash - query - 1), mask);
  }
  if (hash < view.size()) out += '#' + mask_parameters(view.substr(hash + 1), mask);
  return out;
}

std::string url_origin(const std::string& url) {
  const CurlLibrary& c = curl_library();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(c.url(), c.url_cleanup);
  if (!parsed || c.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    // CURLU_DEFAULT_PORT supplies 443 for an https address that names no port, so the spellings
    // with and without it compare equal.
    if (c.url_get(parsed.get(), which[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    parts[i] = lower(part);
    // The string was allocated by curl and has to be released by curl's own free.
    c.free(part);
  }
  return parts[0] + "://" + parts[1] + ":" + parts[2];
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::variant<Hop, std::string> next_hop(const Hop& from, long status, const std::string& location,
                                        const std::string& first_origin) {
  const std::string origin = url_origin(location);
  if (origin.empty()) return "invalid redirect address";
  const bool from_https = lower(from.url.substr(0, 8)) == "https://";
  // Tested before the general scheme check, so a chain on https reports the downgrade whatever the
  // new scheme is.
  if (from_https && !origin.starts_with("https://")) {
    return "refused a redirect from https to " + origin.substr(0, origin.find(':'));
  }
  if (!origin.starts_with("http://") && !origin.starts_with("https://")) {
    return "refused a redirect to " + origin.substr(0, origin.find(':'));
  }
  // Starts as a full copy, which is how 307 and 308 keep method and body, and 301 and 302 do so
  // for methods other than POST.
  Hop next{location, from.method, from.headers, from.body};
  // 303 always, and 301/302 for POST, continue as GET without the body (as browsers do).
  if ((status == 303 && from.method != "GET") ||
      ((status == 301 || status == 302) && from.method == "POST")) {
    next.method = "GET";
    next.body.reset();
    std::erase_if(next.headers, [](const auto& h) { return drops_with_body(h.first); });
  }
  // Compares with the chain's first origin, not the previous hop's. Headers erased here are
  // missing from the Hop that the next call copies, so a return to the first origin does not bring
  // them back.
  if (origin != first_origin) {
    std::erase_if(next.headers, [](const auto& h) { return is_credential_header(h.first); });
  }
  return next;
}

}  // namespace orvanta::http
