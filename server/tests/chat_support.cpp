/*
 * Plays both neighbours of the server under test: the upstreams it calls and the client that reads
 * its replies. A fake upstream accepts on one thread and serves each connection on another, where
 * it parses a request, records it and runs the test's script, which writes through a peer and can
 * be stopped at a gate. One mutex guards the records and a condition variable wakes tests waiting
 * for them. On the client side, the event stream turns raw chunked bytes into lines and lines into
 * events, reading only when asked for the next one. The setup helpers create data over the HTTP
 * API and throw when refused, while route records are read straight from the database file.
 */
#include "chat_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "harness.h"

namespace orvanta::test {

namespace {

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A loopback listener; its port through `port`.
int listen_loopback(int backlog, unsigned short& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port stays 0 and the system assigns a free one at bind; getsockname then tells
  // which, in network byte order.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, backlog) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// In non-blocking mode the connect has usually not finished on return and its result is ignored:
// the caller gets a descriptor whose handshake is pending or may never complete. Only a blocking
// connect reports failure by throwing.
int connect_loopback(unsigned short port, bool blocking = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!blocking) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && blocking) {
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

// A single send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
// hung up into a false result; without it the signal would end the whole test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Looks a header up without regard to case and returns an empty string if there is none. The
// search starts at the first line break, which skips the request or status line.
std::string header_value(const std::string& head, const std::string& name) {
  const auto wanted = lower(name) + ":";
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const auto end = head.find("\r\n", pos + 2);
    // The last line has no break after it, so `end` is npos and the length comes out huge; substr
    // cuts it to the end of the head.
    const auto line = head.substr(pos + 2, end - pos - 2);
    if (lower(line).rfind(wanted, 0) == 0) {
      auto value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    pos = end;
  }
  return {};
}

}  // namespace

void Gate::open() {
  {
    // The flag changes under the lock, so a waiter cannot check it, miss the notification and then
    // sleep. It is not set back here, so later waits return at once.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return open_; });
}

// A body that does not parse gives a null value instead of an exception.
json::value UpstreamCall::json() const {
  boost::system::error_code ec;
  auto v = json::parse(body, ec);
  return ec ? json::value() : v;
}

std::string UpstreamCall::header(const std::string& name) const { return header_value(head, name); }

// The text between the first two spaces: "POST /v1/chat/completions HTTP/1.1" gives
// "/v1/chat/completions".
std::string UpstreamCall::target() const {
  const auto a = head.find(' ');
  return head.substr(a + 1, head.find(' ', a + 1) - a - 1);
}

bool UpstreamPeer::send(const std::string& bytes) { return send_all(fd_, bytes); }

// The head announces chunks instead of a length, so the reply stays open until done() sends the
// zero chunk.
bool UpstreamPeer::begin_sse() {
  return send(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
}

// The size line is in hexadecimal and counts bytes, not characters: 26 bytes of data are preceded
// by "1a".
bool UpstreamPeer::chunk(const std::string& data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return send(size + data + "\r\n");
}

// One event in one chunk, flushed as one send, so a script controls exactly when each piece
// becomes visible to the server.
bool UpstreamPeer::delta(const std::string& text) {
  const json::object event{
      {"choices", json::array{json::object{{"index", 0}, {"delta", {{"content", text}}}}}}};
  return chunk("data: " + json::serialize(event) + "\n\n");
}

// Reports token counts in an event whose list of choices is empty, so it adds no text to the
// reply.
bool UpstreamPeer::usage(int prompt_tokens, int completion_tokens) {
  const json::object event{
      {"choices", json::array{}},
      {"usage", {{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}}}};
  return chunk("data: " + json::serialize(event) + "\n\n");
}

// The marker ends the events and the zero chunk ends the HTTP body. With both sent, the connection
// can carry another request.
bool UpstreamPeer::done() { return chunk("data: [DONE]\n\n") && send("0\r\n\r\n"); }

// A complete answer with its length, used in place of begin_sse() and not after it. The reason
// phrase stays "Error" whatever the status.
bool UpstreamPeer::reply(int status, const std::string& body) {
  return send("HTTP/1.1 " + std::to_string(status) +
              " Error\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Waits in slices of 20 ms and looks for a hang-up between them, so a cancelled call is noticed
// quickly even when the gate stays shut. True means only that the gate opened; a timeout and a
// closed connection both give false.
bool UpstreamPeer::hold(Gate& gate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gate.wait(20ms)) return true;
    if (wait_closed(0ms)) return false;
  }
  return false;
}

bool UpstreamPeer::wait_closed(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  // A closed connection also counts as readable, and recv then returns 0. Peeking leaves real data
  // in place, so a byte of a next request is not lost to serve().
  return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

FakeUpstream::FakeUpstream(Script script) : script_(std::move(script)) {
  // Listening starts before the thread does, so the port is known and connections queue as soon as
  // the constructor returns.
  listen_fd_ = listen_loopback(64, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting the sockets down wakes workers blocked in recv, and scripts in a hold see it as a
// hang-up. The descriptors are closed only at the very end, as a number closed earlier could be
// reused while a thread still works with it.
FakeUpstream::~FakeUpstream() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first because it is what adds workers; after that the list no longer
  // changes and can be walked without the lock.
  acceptor_.join();
  for (auto& t : workers_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
}

void FakeUpstream::accept_loop() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    // The stop flag is checked and the descriptor stored under one lock. A connection arriving
    // during destruction is thus either in the list that gets shut down or closed right here.
    std::lock_guard lock(mutex_);
    if (fd < 0 || stop_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Handles one connection for its whole life. The script runs on this thread, so the next request
// on the same connection waits until it returns.
void FakeUpstream::serve(int fd) {
  std::string in;
  char buf[16384];
  bool served = false;
  // One request after another while the client keeps the connection.
  for (;;) {
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    for (;;) {
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        const auto length = header_value(in.substr(0, head_end), "content-length");
        // The request is whole at head, blank line and body: a head of 100 bytes with a length of
        // 20 needs 124. Without a length header the body counts as empty.
        need = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
      }
      if (head_end != std::string::npos && in.size() >= need) break;
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        // Only connections that carried a request count as closed, so one opened and dropped
        // unused does not satisfy wait_closed().
        if (served) {
          std::lock_guard lock(mutex_);
          ++closed_;
        }
        cv_.notify_all();
        return;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
    UpstreamCall call{in.substr(0, head_end), in.substr(head_end + 4, need - head_end - 4)};
    // Only this request is removed; bytes already received beyond it are the start of the next
    // one.
    in.erase(0, need);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script runs, so a test can see the call while the reply is still held.
      // The lock is released first, since a script may block for seconds.
      calls_.push_back(call);
    }
    cv_.notify_all();
    UpstreamPeer peer(fd);
    script_(call, peer);
    served = true;
  }
}

// Returns a copy, because workers may add calls while the caller reads.
std::vector<UpstreamCall> FakeUpstream::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The count is a minimum: true at once if enough calls came before the wait began, false when the
// time runs out.
bool FakeUpstream::wait_calls(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
}

bool FakeUpstream::wait_closed(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return closed_ >= n; });
}

// Offers a port on which connecting hangs instead of failing, for trying connect timeouts. The
// fillers must stay open as long as the object lives, since they occupy the queue.
Blackhole::Blackhole() {
  listen_fd_ = listen_loopback(0, port_);
  // Connections the listener never accepts fill its queue; later SYNs are dropped.
  for (int i = 0; i < 8; ++i) fillers_.push_back(connect_loopback(port_, false));
  // Gives the non-blocking handshakes time to settle, so the queue is full before a test connects.
  std::this_thread::sleep_for(100ms);
}

Blackhole::~Blackhole() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

// Sends the request and, if asked to, waits up to ten seconds for the response head. Body bytes
// that came along with the head stay in the buffer and are decoded right away.
EventStream::EventStream(unsigned short port, const std::string& target, const json::value& body,
                         const std::string& token, bool wait_for_head) {
  fd_ = connect_loopback(port);
  const auto text = json::serialize(body);
  const std::string request =
      "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
      "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  send_all(fd_, request);
  // Returning here leaves the status and head unfilled; this suits a caller that only needs the
  // request to be sent.
  if (!wait_for_head) return;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (raw_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(deadline)) throw std::runtime_error("no answer head");
  }
  const auto end = raw_.find("\r\n\r\n");
  head_ = raw_.substr(0, end);
  raw_.erase(0, end + 4);
  // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 on are the
  // status.
  status_ = static_cast<unsigned>(std::stoul(head_.substr(head_.find(' ') + 1, 3)));
  decode();
}

EventStream::~EventStream() { close(); }

void EventStream::close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as closed, so that the destructor does not close the same number again after
  // an explicit close; by then it may belong to another socket.
  fd_ = -1;
}

std::string EventStream::header(const std::string& lower_name) const {
  return header_value(head_, lower_name);
}

// Makes one read at most. False can mean a timeout, a closed stream or the end of the connection,
// but only the last sets `ended_`.
bool EventStream::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // The time left is checked before polling because a negative timeout would make poll wait
  // forever.
  if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[16384];
  const auto n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Moves whole chunks of the body into lines.
void EventStream::decode() {
  for (;;) {
    const auto eol = raw_.find("\r\n");
    if (eol == std::string::npos) break;
    const auto size = std::stoul(raw_.substr(0, eol), nullptr, 16);
    // The zero chunk sets both flags, whereas a connection that just drops sets only `ended_`,
    // which keeps a cut-off reply distinguishable from a finished one.
    if (size == 0) {
      ended_ = true;
      complete_ = true;
      break;
    }
    // Waits for the size line, the data and the closing break: "5", a break, "hello" and a break
    // make 1 + 2 + 5 + 2 = 10 bytes.
    if (raw_.size() < eol + 2 + size + 2) break;
    text_ += raw_.substr(eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
  // A line without its line feed stays in `text_` until more arrives, so an event may be spread
  // over several chunks.
  for (auto lf = text_.find('\n'); lf != std::string::npos; lf = text_.find('\n')) {
    lines_.push_back(text_.substr(0, lf));
    text_.erase(0, lf + 1);
  }
}

// The deadline is fixed once, so a trickle of small reads cannot extend the wait.
std::optional<StreamEvent> EventStream::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Blank lines and anything else outside an event are skipped.
    while (!lines_.empty() && lines_.front().rfind("event: ", 0) != 0) lines_.erase(lines_.begin());
    // An event takes two lines, its name and its data. With only the name received, it stays
    // queued until the data line comes.
    if (lines_.size() >= 2) {
      StreamEvent e{lines_[0].substr(7), {}};
      const auto& data = lines_[1];
      if (data.rfind("data: ", 0) != 0) throw std::runtime_error("event without data: " + data);
      e.data = json::parse(data.substr(6)).as_object();
      lines_.erase(lines_.begin(), lines_.begin() + 2);
      return e;
    }
    // Checked only after the queue has yielded nothing, so events received before the end are
    // still handed out.
    if (ended_ || !fill(deadline)) return std::nullopt;
    decode();
  }
}

// All events share one time limit. A timeout ends the list just as the end of the stream does, so
// the list alone does not tell which it was.
std::vector<StreamEvent> EventStream::rest(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<StreamEvent> out;
  while (auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    out.push_back(std::move(*e));
  }
  return out;
}

// Registers a fake upstream as an instance and returns its id as text. The token given here is the
// one the upstream should later receive as its bearer credential. The status is set by a second
// request, as the first does not carry it.
std::string ChatSetup::instance(const std::string& name, unsigned short upstream_port,
                                const std::string& status) {
  HttpClient c("127.0.0.1", port);
  const auto r = c.post("/api/instances",
                        json::object{{"name", name},
                                     {"host", "127.0.0.1"},
                                     {"port", static_cast<int>(upstream_port)},
                                     {"connection_mode", "host-port"},
                                     {"token", "instance-secret"}},
                        token);
  if (r.status != 201) throw std::runtime_error("instance: " + r.raw);
  const auto id = std::to_string(r.obj().at("id").as_int64());
  c.request("PUT", "/api/instances/" + id + "/status?status=" + status, std::nullopt, token);
  return id;
}

void ChatSetup::config(const std::string& name, const std::string& base_url,
                       const std::vector<std::string>& models) {
  json::array list;
  for (const auto& m : models) list.push_back(json::value(m));
  const auto r = HttpClient("127.0.0.1", port)
                     .post("/api/model-configs",
                           json::object{{"name", name},
                                        {"provider", "openai"},
                                        {"api_key", "sk-config-secret"},
                                        {"base_url", base_url},
                                        {"models", list}},
                           token);
  if (r.status != 201) throw std::runtime_error("config: " + r.raw);
}

// The messages are stored with the group as its history. The id comes back as text because callers
// put it into request paths.
std::string ChatSetup::group(const std::string& name, const json::array& members,
                             const json::array& messages) {
  const auto r =
      HttpClient("127.0.0.1", port)
          .post("/api/groups",
                json::object{{"name", name}, {"members", members}, {"messages", messages}}, token);
  if (r.status != 201) throw std::runtime_error("group: " + r.raw);
  return std::to_string(r.obj().at("id").as_int64());
}

// The name serves as role name too, and the icon is the one expected in member_start events.
json::object chat_member(const std::string& id, const std::string& name, const std::string& role,
                         const std::string& instance_id, const std::string& model) {
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"roleName", name},
          {"roleIcon", "🧪"},
          {"instance_id", instance_id},
          {"model_config_id", model},
          {"is_active", true}};
}

// An absent key or a value of another type gives an empty string, so a test fails on its
// comparison instead of on an exception.
std::string text_of(const json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Returns an object and not text, so callers can add fields such as the mode or the reply to
// retry.
json::object chat_body(const std::string& message, const std::vector<std::string>& member_ids) {
  json::array ids;
  for (const auto& id : member_ids) ids.push_back(json::value(id));
  return {{"message", message}, {"member_ids", ids}};
}

std::vector<json::object> route_records(const std::string& data_dir) {
  sqlite3* db = nullptr;
  const auto path = data_dir + "/platform.db";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, so it has to be closed here
    // as well.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  // The server may be writing to the same file; a locked database is retried for up to two seconds
  // instead of failing at once.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  // The column numbers in the loop below follow the order of this SELECT, so a column added in the
  // middle shifts every index after it. Rows come oldest id first.
  sqlite3_prepare_v2(db,
                     "SELECT member_id, route_decision, is_fallback, success, error, group_id, "
                     "user_id, output_tokens, group_name FROM route_records ORDER BY id",
                     -1, &st, nullptr);
  std::vector<json::object> out;
  auto text = [&](int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
  };
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back({{"member_id", text(0)},
                   {"route_decision", text(1)},
                   {"is_fallback", sqlite3_column_int(st, 2) != 0},
                   {"success", sqlite3_column_int(st, 3) != 0},
                   {"error", text(4)},
                   {"group_id", sqlite3_column_int64(st, 5)},
                   {"user_id", sqlite3_column_int64(st, 6)},
                   {"output_tokens", sqlite3_column_int64(st, 7)},
                   {"group_name", text(8)}});
  }
  // The statement goes before the connection, because sqlite3_close refuses to close while a
  // statement is still open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace orvanta::test
