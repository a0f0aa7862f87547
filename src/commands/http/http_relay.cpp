#include "commands/http/http_relay.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "commands/common/log.h"
#include "commands/http/charset.h"

namespace orvanta::http {

namespace {

const std::string kTag = "[http_request] ";
constexpr const char* kMask = "******";

void log_line(const std::string& line) { log::out_line(kTag + line); }

// The address with the password of any user information masked.
std::string loggable_url(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto start = scheme + 3;
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return url;
  const auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + kMask + url.substr(at);
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Headers whose value is a credential and is never printed.
bool is_secret_header(std::string_view name) {
  for (const char* secret : {"authorization", "proxy-authorization", "cookie", "x-api-key"}) {
    if (same_name(name, secret)) return true;
  }
  return false;
}

// RFC 9110 token characters.
bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != std::string::npos;
  });
}

// Visible characters, spaces, tabs and non-ASCII bytes; never CR, LF, NUL or DEL.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Relay::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::string received;
  Completion done;
  char error[CURL_ERROR_SIZE] = {};
  // The head of the final response has arrived (not a redirect or 1xx one):
  // a failure from here on is a failure to read the body.
  bool final_head = false;
  bool saw_location = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->received.append(data, size * count);
    return size * count;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      t.final_head = false;
      t.saw_location = false;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool redirect = code >= 300 && code < 400 && t.saw_location;
      t.final_head = !interim && !redirect;
    } else if (line.size() > 9 && same_name(line.substr(0, 9), "location:")) {
      t.saw_location = true;
    }
    return size * count;
  }
};

boost::json::value response_to_value(const Response& r) {
  boost::json::object o;
  o["status"] = r.status;
  o["body"] = r.body;
  o["ok"] = r.ok;
  return o;
}

Relay::Relay(RelayOptions options) : options_(std::move(options)) {
  ensure_curl_global();
  multi_ = curl_multi_init();
  io_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  io_.join();
  curl_multi_cleanup(multi_);
}

void Relay::start(Request req, Completion done) {
  log_line("开始请求: " + req.method + " " + loggable_url(req.url));

  auto t = std::make_unique<Transfer>();
  t->done = std::move(done);
  t->easy = curl_easy_init();
  if (!t->easy) {
    t->done(std::string("Failed to create client: curl_easy_init failed"));
    return;
  }
  CURL* e = t->easy;

  const std::string method = upper(req.method);
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    t->done("Unsupported method: " + req.method);
    return;
  }

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options_.timeout_ms);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());

  std::map<std::string, bool> given;
  for (const auto& [name, value] : req.headers.value_or(decltype(req.headers)::value_type{})) {
    // libcurl would put CR/LF and other stray bytes on the wire as they are.
    if (!valid_header_name(name)) {
      t->done("Request failed: invalid HTTP header name \"" + name + "\"");
      return;
    }
    if (!valid_header_value(value)) {
      t->done("Request failed: invalid HTTP header value for \"" + name + "\"");
      return;
    }
    log_line("Header: " + name + " = " + (is_secret_header(name) ? kMask : value));
    // "Name;" sends a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->headers = curl_slist_append(t->headers, line.c_str());
    given[ascii_lower(name)] = true;
  }
  // libcurl adds its own Content-Type to a POST body and an Expect header to
  // large ones; the caller sends what it wants and nothing else.
  if (req.body && !given.count("content-type")) {
    t->headers = curl_slist_append(t->headers, "Content-Type:");
  }
  if (!given.count("expect")) t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  if (req.body) {
    log_line("Body: " + std::to_string(req.body->size()));
    t->body = std::move(*req.body);
  }
  if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (method != "POST" && (method != "GET" || req.body)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (req.body || method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
  }

  log_line("发送请求中...");
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      t->done(std::string("Request failed: the relay is shutting down"));
      return;
    }
    incoming_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_);
}

void Relay::finish(Transfer& t, CURLcode result) {
  const std::string why = t.error[0] ? t.error : curl_easy_strerror(result);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK && (!t.final_head || result == CURLE_TOO_MANY_REDIRECTS)) {
    t.done("Request failed: " + why);
    return;
  }
  log_line("响应状态: " + std::to_string(status));
  if (result != CURLE_OK) {
    t.done("Failed to read body: " + why);
    return;
  }
  const char* content_type = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &content_type);
  Response r;
  r.status = status;
  r.ok = status >= 200 && status <= 299;
  r.body = decode_body(t.received, content_type ? content_type : "");
  t.received.clear();
  log_line("响应体长度: " + std::to_string(r.body.size()));
  t.done(std::move(r));
}

void Relay::run() {
  std::vector<std::unique_ptr<Transfer>> active;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      for (auto& t : incoming_) {
        curl_multi_add_handle(multi_, t->easy);
        active.push_back(std::move(t));
      }
      incoming_.clear();
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const CURLcode result = msg->data.result;
      CURL* easy = msg->easy_handle;
      curl_multi_remove_handle(multi_, easy);
      auto it = std::find_if(active.begin(), active.end(),
                             [easy](const auto& t) { return t->easy == easy; });
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> done = std::move(*it);
      active.erase(it);
      finish(*done, result);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Shutting down: nothing more is sent, every caller still gets an answer.
  std::vector<std::unique_ptr<Transfer>> rest;
  {
    std::lock_guard lock(mutex_);
    rest = std::move(incoming_);
  }
  for (auto& t : active) {
    curl_multi_remove_handle(multi_, t->easy);
    rest.push_back(std::move(t));
  }
  for (auto& t : rest) t->done(std::string("Request failed: the relay is shutting down"));
}

}  // namespace orvanta::http
