// Test support for the group chat endpoints: a model upstream the test
// controls, a client that reads the reply stream event by event, and the
// records (instance, model configuration, group) the chat routes through.
//
//   Gate go;
//   FakeUpstream up([&](const UpstreamCall& call, UpstreamPeer& peer) {
//     peer.begin_sse();
//     peer.delta("你好");
//     go.wait();                  // the answer stays open until the test opens the gate
//     peer.done();
//   });
//   EventStream s(server.port(), "/api/chat/groups/1/chat/stream", body, token);
//   auto first = s.next();      // {"content", {...}} while the upstream still waits
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::test {

namespace json = boost::json;
using namespace std::chrono_literals;

// A one-way latch the test opens; waits end early when it is opened.
class Gate {
 public:
  void open();
  // True when opened within `timeout`.
  bool wait(std::chrono::milliseconds timeout = 5s);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A request the fake upstream received.
struct UpstreamCall {
  std::string head;  // request line and headers
  std::string body;
  json::value json() const;  // the body parsed (null when not JSON)
  // A header value (name matched without case), "" when absent.
  std::string header(const std::string& name) const;
  std::string target() const;
};

// The fake upstream's side of one connection, for its script.
class UpstreamPeer {
 public:
  explicit UpstreamPeer(int fd) : fd_(fd) {}
  bool send(const std::string& bytes);
  // Status 200, text/event-stream, chunked.
  bool begin_sse();
  // One OpenAI-compatible delta event, as one chunk.
  bool delta(const std::string& text);
  // An OpenAI-compatible event with no choices that reports the tokens used.
  bool usage(int prompt_tokens, int completion_tokens);
  // The end marker and the end of the body.
  bool done();
  // A whole answer with another status (e.g. 500 with a JSON error).
  bool reply(int status, const std::string& body);
  // Waits until `gate` opens (true), or the client closes the connection or
  // `timeout` passes (false).
  bool hold(Gate& gate, std::chrono::milliseconds timeout = 5s);
  // Waits until the client closes the connection (true) or `timeout` passes.
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  bool chunk(const std::string& data);
  int fd_;
};

// An HTTP listener on 127.0.0.1 that runs `script` for every request it
// receives, each connection on its own thread. After the script it reads the
// next request on the same connection, until the client closes it, and
// counts those closes.
class FakeUpstream {
 public:
  using Script = std::function<void(const UpstreamCall&, UpstreamPeer&)>;
  explicit FakeUpstream(Script script);
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<UpstreamCall> calls();
  // Waits until `n` requests have arrived / `n` connections were closed by the client.
  bool wait_calls(std::size_t n, std::chrono::milliseconds timeout = 5s);
  bool wait_closed(std::size_t n, std::chrono::milliseconds timeout = 5s);

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<UpstreamCall> calls_;
  std::size_t closed_ = 0;
  bool stop_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A listener whose accept queue is full: a connection attempt to it hangs.
class Blackhole {
 public:
  Blackhole();
  ~Blackhole();
  unsigned short port() const { return port_; }

 private:
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::vector<int> fillers_;
};

struct StreamEvent {
  std::string name;
  json::object data;
};

// A POST whose chunked answer is read as it arrives, one event at a time.
// With `wait_for_head` false the constructor returns once the request is
// sent (for a client that leaves before any answer).
class EventStream {
 public:
  EventStream(unsigned short port, const std::string& target, const json::value& body,
              const std::string& token, bool wait_for_head = true);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  unsigned status() const { return status_; }
  std::string header(const std::string& lower_name) const;
  // The next event; nothing when the stream ended or `timeout` passed.
  std::optional<StreamEvent> next(std::chrono::milliseconds timeout = 5s);
  // Every event up to the end of the stream.
  std::vector<StreamEvent> rest(std::chrono::milliseconds timeout = 20s);
  bool ended() const { return ended_; }
  // The body's last chunk arrived (the answer was not cut off).
  bool complete() const { return complete_; }
  // Goes away mid-answer.
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  void decode();

  int fd_ = -1;
  unsigned status_ = 0;
  std::string head_;
  std::string raw_;   // bytes of the chunked body not decoded yet
  std::string text_;  // decoded body not yet split into lines
  std::vector<std::string> lines_;
  bool ended_ = false;
  bool complete_ = false;
};

// Records the chat routes through, made with the owner's token.
struct ChatSetup {
  unsigned short port;
  std::string token;

  // An instance at 127.0.0.1:port with the bearer `instance_token`; its id as text.
  std::string instance(const std::string& name, unsigned short upstream_port,
                       const std::string& status = "online");
  // A model configuration of the owner listing `models`.
  void config(const std::string& name, const std::string& base_url,
              const std::vector<std::string>& models);
  // A group with these members; its id as text.
  std::string group(const std::string& name, const json::array& members,
                    const json::array& messages = {});
};

// A member record as the groups screen stores it.
json::object chat_member(const std::string& id, const std::string& name, const std::string& role,
                         const std::string& instance_id, const std::string& model = "test-model");

// A text member of a JSON object, "" when absent or not text.
std::string text_of(const json::object& o, const char* key);

// The request body of both chat endpoints.
json::object chat_body(const std::string& message, const std::vector<std::string>& member_ids);

// The route records of the server's database, oldest first: member_id,
// route_decision, is_fallback, success, error, group_id, user_id, output_tokens.
std::vector<json::object> route_records(const std::string& data_dir);

}  // namespace orvanta::test
