#include "commands/http/http_relay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include "commands/common/log.h"
#include "commands/http/charset.h"
#include "commands/http/curl_library.h"
#include "commands/http/proxy_lookup.h"
#include "commands/http/relay_policy.h"

namespace orvanta::http {

namespace {

const std::string kTag = "[http_request] ";
constexpr const char* kMask = "******";

void log_line(const std::string& line) { log::out_line(kTag + line); }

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

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMB = 1024 * 1024;
  return bytes % kMB == 0 ? std::to_string(bytes / kMB) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

struct Relay::Transfer {
  explicit Transfer(const CurlLibrary& library) : curl(library) {}
  const CurlLibrary& curl;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Hop hop;                   // the request now on its way (redirects replace it)
  std::string first_origin;  // credentials stay with this origin
  int redirects = 0;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
  std::size_t max_body = 0;
  bool too_large = false;
  Completion done;
  char error[CURL_ERROR_SIZE] = {};
  // The head of the final response has arrived (not a redirect or 1xx one):
  // a failure from here on is a failure to read the body.
  bool final_head = false;
  bool saw_location = false;
  bool ask_proxy = false;              // the system's settings choose each hop's proxy
  std::optional<std::string> refused;  // failed before it was sent (the proxy lookup)

  ~Transfer() {
    if (easy) curl.easy_cleanup(easy);
    curl.slist_free_all(headers);
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (size * count > t.max_body - t.received.size()) {
      t.too_large = true;
      return 0;  // ends the transfer
    }
    t.received.append(data, size * count);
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
      t.curl.easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool redirect = is_followed_redirect(code) && t.saw_location;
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

Relay::Relay(RelayOptions options) : options_(std::move(options)), curl_(curl_library()) {
  multi_ = curl_.multi_init();
  if (options_.proxy_resolver) proxies_ = std::make_unique<ProxyLookup>(options_.proxy_resolver);
  io_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  proxies_.reset();  // what it still held is now in incoming_, answered below
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_.multi_wakeup(multi_);
  io_.join();
  curl_.multi_cleanup(multi_);
}

void Relay::start(Request req, Completion done) {
  log_line("开始请求: " + req.method + " " + loggable_url(req.url, kMask));

  auto t = std::make_unique<Transfer>(curl_);
  t->done = std::move(done);
  t->easy = curl_.easy_init();
  if (!t->easy) {
    t->done(std::string("Failed to create client: curl_easy_init failed"));
    return;
  }

  const std::string method = upper(req.method);
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    t->done("Unsupported method: " + req.method);
    return;
  }

  for (const auto& [name, value] : req.headers.value_or(HeaderList{})) {
    // libcurl would put CR/LF and other stray bytes on the wire as they are.
    if (!valid_header_name(name)) {
      t->done("Request failed: invalid HTTP header name \"" + name + "\"");
      return;
    }
    if (!valid_header_value(value)) {
      t->done("Request failed: invalid HTTP header value for \"" + name + "\"");
      return;
    }
    log_line("Header: " + name + " = " + (is_credential_header(name) ? kMask : value));
  }
  if (req.body) log_line("Body: " + std::to_string(req.body->size()));
  t->first_origin = url_origin(req.url);
  t->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeout_ms);
  t->max_body = options_.max_body_bytes;
  t->hop = {std::move(req.url), method, req.headers.value_or(HeaderList{}), std::move(req.body)};
  t->ask_proxy = proxies_ && !environment_names_proxy();
  configure(*t);

  log_line("发送请求中...");
  submit(std::move(t));
}

// A configured hop goes to the I/O thread, after the system's proxy settings
// have been asked for its address when they choose.
void Relay::submit(std::unique_ptr<Transfer> t) {
  if (!t->ask_proxy) return hand_to_io(std::move(t));
  Transfer* transfer = t.release();
  const std::string url = transfer->hop.url;
  proxies_->find(url, transfer->deadline, [this, transfer](ProxyChoice choice) {
    std::unique_ptr<Transfer> t(transfer);
    if (!choice.ok) {
      t->refused = std::move(choice.error);
    } else {
      // An empty proxy is direct, whatever libcurl would have read elsewhere.
      curl_.easy_setopt(t->easy, CURLOPT_PROXY, choice.proxy.c_str());
    }
    hand_to_io(std::move(t));
  });
}

void Relay::hand_to_io(std::unique_ptr<Transfer> t) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      t->done(std::string("Request failed: the relay is shutting down"));
      return;
    }
    incoming_.push_back(std::move(t));
  }
  curl_.multi_wakeup(multi_);
}

// Sets the easy handle up for the transfer's current hop. Redirects are
// followed here rather than by libcurl, which would hand custom credential
// headers to another host and follow https to http.
void Relay::configure(Transfer& t) {
  const CurlLibrary& c = curl_;
  CURL* e = t.easy;
  c.easy_reset(e);
  t.error[0] = '\0';
  t.received.clear();
  t.final_head = t.saw_location = false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      t.deadline - std::chrono::steady_clock::now());
  c.easy_setopt(e, CURLOPT_URL, t.hop.url.c_str());
  c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  c.easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  c.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    c.easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  }
  c.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body));
  c.easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  c.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  c.easy_setopt(e, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  c.easy_setopt(e, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(e, CURLOPT_PRIVATE, &t);

  c.slist_free_all(t.headers);
  t.headers = nullptr;
  std::map<std::string, bool> given;
  for (const auto& [name, value] : t.hop.headers) {
    // "Name;" sends a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headers = c.slist_append(t.headers, line.c_str());
    given[ascii_lower(name)] = true;
  }
  // libcurl adds its own Content-Type to a POST body and an Expect header to
  // large ones; the caller sends what it wants and nothing else.
  if (t.hop.body && !given.count("content-type")) {
    t.headers = c.slist_append(t.headers, "Content-Type:");
  }
  if (!given.count("expect")) t.headers = c.slist_append(t.headers, "Expect:");
  c.easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

  const std::string& method = t.hop.method;
  if (method == "POST") {
    c.easy_setopt(e, CURLOPT_POST, 1L);
  } else if (method == "GET") {
    c.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (method != "POST" && (method != "GET" || t.hop.body)) {
    c.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (t.hop.body || method == "POST") {
    static const char kNoBody[] = "";
    const char* data = t.hop.body ? t.hop.body->data() : kNoBody;
    const std::size_t size = t.hop.body ? t.hop.body->size() : 0;
    c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    c.easy_setopt(e, CURLOPT_POSTFIELDS, data);
  }
}

// After a complete redirect answer: the next hop, set up on the same handle.
// Returns false when the transfer is over (not a redirect, or one refused).
bool Relay::follow(Transfer& t, CURLcode result) {
  if (result != CURLE_OK) return false;
  const CurlLibrary& c = curl_;
  long status = 0;
  c.easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  const char* location = nullptr;
  c.easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (!is_followed_redirect(status) || !location) return false;
  if (t.redirects == kMaxRedirects) {
    t.done("Request failed: Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    t.done = nullptr;
    return false;
  }
  auto next = next_hop(t.hop, status, location, t.first_origin);
  if (auto* refused = std::get_if<std::string>(&next)) {
    t.done("Request failed: " + *refused);
    t.done = nullptr;
    return false;
  }
  ++t.redirects;
  t.hop = std::move(std::get<Hop>(next));
  configure(t);
  return true;
}

void Relay::finish(Transfer& t, CURLcode result) {
  if (!t.done) return;  // already answered (a refused redirect)
  const CurlLibrary& c = curl_;
  const std::string why = t.error[0] ? t.error : c.easy_strerror(result);
  long status = 0;
  c.easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    t.done("Request failed: the response body is larger than " + size_text(t.max_body));
    return;
  }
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
  c.easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &content_type);
  Response r;
  r.status = status;
  r.ok = status >= 200 && status <= 299;
  r.body = decode_body(t.received, content_type ? content_type : "");
  t.received.clear();
  log_line("响应体长度: " + std::to_string(r.body.size()));
  t.done(std::move(r));
}

void Relay::run() {
  const CurlLibrary& c = curl_;
  std::vector<std::unique_ptr<Transfer>> active, ready;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      ready.swap(incoming_);
    }
    for (auto& t : ready) {
      if (t->refused) {
        if (t->done) t->done(std::move(*t->refused));
        continue;
      }
      c.multi_add_handle(multi_, t->easy);
      active.push_back(std::move(t));
    }
    ready.clear();
    int running = 0;
    c.multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = c.multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const CURLcode result = msg->data.result;
      CURL* easy = msg->easy_handle;
      c.multi_remove_handle(multi_, easy);
      auto it = std::find_if(active.begin(), active.end(),
                             [easy](const auto& t) { return t->easy == easy; });
      if (it == active.end()) continue;
      if (follow(**it, result)) {
        if ((*it)->ask_proxy) {
          std::unique_ptr<Transfer> next = std::move(*it);
          active.erase(it);
          submit(std::move(next));
        } else {
          c.multi_add_handle(multi_, easy);
        }
        continue;
      }
      std::unique_ptr<Transfer> done = std::move(*it);
      active.erase(it);
      finish(*done, result);
    }
    c.multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Shutting down: nothing more is sent, every caller still gets an answer.
  std::vector<std::unique_ptr<Transfer>> rest;
  {
    std::lock_guard lock(mutex_);
    rest = std::move(incoming_);
  }
  for (auto& t : active) {
    c.multi_remove_handle(multi_, t->easy);
    rest.push_back(std::move(t));
  }
  for (auto& t : rest) t->done(std::string("Request failed: the relay is shutting down"));
}

}  // namespace orvanta::http
