/*
 * An in-process HTTP server that speaks the OpenAI chat format and answers with scripted replies,
 * on one or more ports that each have their own token, reply cache and counters. Worker threads
 * run a shared io_context, and a port's accept loop and sessions run on that port's strand. A
 * request goes from session to handle, which returns either a finished response or a list of
 * events that write_events sends at a set pace. Calls from outside find a port in endpoints_ under
 * mutex_ and touch its sockets by posting to the strand and waiting, so they must not be made from
 * the gateway's own threads.
 */
#include "gateway/gateway.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "gateway/replies.h"
#include "http/connections.h"

namespace orvanta::gateway {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBodyLimit = 20 << 20;  // chats may carry pasted images
// The most replies one port keeps; reply_for makes room before it adds another.
constexpr std::size_t kCacheLimit = 256;
constexpr std::size_t kStreamPieceChars = 8;
constexpr std::string_view kOpenClawModel = "openclaw";

using Strand = net::strand<net::io_context::executor_type>;
// Completions return their error as a value instead of throwing, which lets the coroutines below
// test ec and go on to their own clean-up.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "你好" is six bytes and counts
// as 2. The result stands in for a token count in the usage figures.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Twelve random bytes become 24 hex digits, so "chatcmpl-" gives an id of 33 characters.
std::string random_id(std::string_view prefix) {
  unsigned char raw[12];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json::object openai_error(std::string_view message, std::string_view type, std::string_view code) {
  return json::object{
      {"error", json::object{{"message", message}, {"type", type}, {"code", code}}}};
}

}  // namespace

// The state of one listening port, under two regimes: the acceptor and the connection set belong
// to the strand, while the token, cache and counters are guarded by the mutex. The accept loop and
// the sessions hold it by shared_ptr, so it outlives its entry in endpoints_ until the last of
// them ends.
struct DemoGateway::Endpoint {
  Endpoint(net::io_context& io, std::string host_in, std::string token_in,
           DemoGateway::Pacing& pacing_in, orvanta::http::ConnectionLimits limits_in)
      : strand(net::make_strand(io)),
        pacing(pacing_in),
        host(std::move(host_in)),
        limits(limits_in),
        token(std::move(token_in)) {}

  Strand strand;
  DemoGateway::Pacing& pacing;  // the gateway's, shared by its ports
  std::string host;
  const orvanta::http::ConnectionLimits limits;
  std::uint16_t port = 0;
  // Touched on the strand only.
  std::shared_ptr<tcp::acceptor> acceptor;
  // Raw pointers to sockets that live inside running sessions. Each session adds its own and
  // removes it before the socket is destroyed; close_endpoint uses them to end the connections.
  std::set<tcp::socket*> connections;

  // Touched from any thread.
  mutable std::mutex mutex;
  std::string token;
  std::map<std::string, std::string> cache;
  EndpointStats stats;

  // Accepts exactly "Bearer " followed by the token; the scheme is compared with its case, and a
  // header with nothing after the space is refused. The lengths must match first, because
  // CRYPTO_memcmp reads token.size() bytes from both sides. It takes the same time wherever the
  // first difference lies.
  bool authorized(const http::request<http::string_body>& req) {
    const auto header = req[http::field::authorization];
    constexpr std::string_view kBearer = "Bearer ";
    if (header.size() <= kBearer.size() || header.substr(0, kBearer.size()) != kBearer) {
      return false;
    }
    const auto presented = header.substr(kBearer.size());
    std::lock_guard lock(mutex);
    return presented.size() == token.size() &&
           CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
  }

  // The same role and message get the stored reply until it is dropped or the cache is cleared.
  // The model is not part of the key, so it does not change the answer.
  std::string reply_for(const std::string& role, const std::string& user_message) {
    const auto key = role + '\n' + user_message;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto reply = scripted_reply(role, user_message);
    // Drops the entry with the smallest key, not the oldest, which keeps the map at 256 entries or
    // fewer.
    if (cache.size() >= kCacheLimit) cache.erase(cache.begin());
    cache.emplace(key, reply);
    return reply;
  }

  // Every call counts one request; a model listing passes 0 and 0, so it raises the request count
  // and nothing else.
  void count(std::uint64_t completions, std::uint64_t tokens) {
    std::lock_guard lock(mutex);
    ++stats.requests;
    stats.completions += completions;
    stats.tokens += tokens;
  }

  void count_cut() {
    std::lock_guard lock(mutex);
    ++stats.streams_cut;
  }

  // Served without a token, so it gives counters only. The lock makes the two numbers belong to
  // the same moment.
  json::object health() const {
    std::lock_guard lock(mutex);
    return {
        {"status", "ok"}, {"completions", stats.completions}, {"streams_cut", stats.streams_cut}};
  }
};

namespace {

using Endpoint = DemoGateway::Endpoint;
using Request = http::request<http::string_body>;

// Keep-alive follows the request, and write_response later reads it back to decide whether the
// connection goes on. prepare_payload must come after the body is set, since it derives the
// Content-Length from it.
http::response<http::string_body> json_response(const Request& req, http::status status,
                                                const json::value& body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = json::serialize(body);
  res.prepare_payload();
  return res;
}

json::object models_body() {
  json::array data;
  const auto created = unix_now();
  for (const auto& id : DemoGateway::model_ids()) {
    data.push_back(json::object{
        {"id", id}, {"object", "model"}, {"created", created}, {"owned_by", "orvanta"}});
  }
  return json::object{{"object", "list"}, {"data", std::move(data)}};
}

// What the reply depends on, taken from a valid request. prompt_tokens is a count of characters
// over the texts of all messages.
struct ChatTurn {
  std::string model;
  std::string role;
  std::string user_message;
  std::uint64_t prompt_tokens = 0;
  bool stream = false;
};

// The text of a message's content: a string, or the text parts of a list of
// parts (images and other parts are read past). Nothing when it is neither.
std::optional<std::string> content_text(const json::value& content) {
  if (content.is_string()) return std::string(content.get_string());
  if (!content.is_array()) return std::nullopt;
  std::string text;
  for (const auto& part : content.get_array()) {
    const auto* p = part.if_object();
    // An entry that is not an object makes the whole content invalid, while an object of another
    // type is passed over. Text parts "a" and "b" around an image give "ab"; a list of images
    // alone gives an empty text, which is still accepted.
    if (!p) return std::nullopt;
    const auto* type = p->if_contains("type");
    const auto* value = p->if_contains("text");
    if (type && *type == "text" && value && value->is_string()) text += value->get_string();
  }
  return text;
}

// Reads a chat completion request; an error text when it is not one.
std::variant<ChatTurn, std::string> parse_chat(const std::string& body) {
  boost::system::error_code ec;
  auto value = json::parse(body, ec);
  if (ec || !value.is_object()) return std::string("request body must be a JSON object");
  const auto& obj = value.as_object();
  ChatTurn turn;
  // Used when the key is absent. A null model is refused as not being a string, whereas a null
  // stream counts as false.
  turn.model = "default";
  if (const auto* model = obj.if_contains("model")) {
    if (!model->is_string()) return std::string("'model' must be a string");
    turn.model = std::string(model->as_string());
  }
  if (const auto* stream = obj.if_contains("stream"); stream && !stream->is_null()) {
    if (!stream->is_bool()) return std::string("'stream' must be a boolean");
    turn.stream = stream->as_bool();
  }
  const auto* messages = obj.if_contains("messages");
  if (!messages || !messages->is_array() || messages->as_array().empty()) {
    return std::string("'messages' must be a non-empty array");
  }
  std::string system_prompt;
  for (const auto& entry : messages->as_array()) {
    const auto* msg = entry.if_object();
    const auto* role = msg ? msg->if_contains("role") : nullptr;
    const auto* content = msg ? msg->if_contains("content") : nullptr;
    const auto text = content ? content_text(*content) : std::nullopt;
    // One malformed message refuses the request. A null content is malformed too, as content_text
    // takes only a string or a list.
    if (!role || !role->is_string() || !text) {
      return std::string("each message needs a string 'role' and a 'content' text or parts");
    }
    turn.prompt_tokens += count_chars(*text);
    // System messages are joined, since the role is detected from all of them together; of the
    // user messages the last one wins, and earlier ones add only to the token count.
    if (role->as_string() == "system") system_prompt += *text + "\n";
    if (role->as_string() == "user") turn.user_message = *text;
  }
  turn.role = detect_role(system_prompt);
  return turn;
}

// "default" is accepted although the model list does not name it; it is also what a request
// without a model gets.
bool known_model(const std::string& model) {
  if (model == "default") return true;
  const auto& ids = DemoGateway::model_ids();
  return std::find(ids.begin(), ids.end(), model) != ids.end();
}

// One streamed piece. finish_reason stays null until the closing piece, which carries "stop" and
// an empty delta.
json::object chunk_body(const std::string& id, std::int64_t created, const std::string& model,
                        json::object delta, json::value finish_reason) {
  return json::object{{"id", id},
                      {"object", "chat.completion.chunk"},
                      {"created", created},
                      {"model", model},
                      {"choices", json::array{json::object{{"index", 0},
                                                           {"delta", std::move(delta)},
                                                           {"finish_reason", finish_reason}}}}};
}

// Returns whether the connection may carry another request. The response is taken by value so that
// it lives in the coroutine while the write is pending.
net::awaitable<bool> write_response(beast::tcp_stream& stream,
                                    http::response<http::string_body> res) {
  const bool keep = res.keep_alive();
  auto [ec, n] = co_await http::async_write(stream, res, kTuple);
  co_return !ec && keep;
}

// The events of a streamed reply: the role, the text in small pieces, the
// finish reason and the closing marker.
std::vector<std::string> stream_events(const ChatTurn& turn, const std::string& reply) {
  // One id and one time for the whole stream, so that a client can tell its pieces belong
  // together. A reply split into 3 pieces gives 6 events: the role, the 3 pieces, the finish
  // reason and the marker.
  const auto id = random_id("chatcmpl-");
  const auto created = unix_now();
  std::vector<std::string> events;
  auto add = [&](const std::string& payload) { events.push_back("data: " + payload + "\n\n"); };
  add(json::serialize(chunk_body(id, created, turn.model,
                                 json::object{{"role", "assistant"}, {"content", ""}}, nullptr)));
  for (const auto& piece : split_utf8(reply, kStreamPieceChars)) {
    add(json::serialize(
        chunk_body(id, created, turn.model, json::object{{"content", piece}}, nullptr)));
  }
  add(json::serialize(chunk_body(id, created, turn.model, json::object{}, "stop")));
  add("[DONE]");
  return events;
}

// True once the peer has closed its end (or the socket failed); a peer that
// is merely quiet is still there.
bool peer_gone(tcp::socket& socket) {
  char byte;
  // MSG_PEEK leaves the byte in the socket, so a next request sent early is not damaged, and
  // MSG_DONTWAIT keeps the strand from blocking. A result of 0 means the peer closed its sending
  // side; EAGAIN means it is only quiet.
  const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Waits while streams are held; false when the caller hung up meanwhile.
net::awaitable<bool> wait_while_held(Endpoint& ep, beast::tcp_stream& stream,
                                     net::steady_timer& timer) {
  // Polls every 10 ms. The timer wait hands the strand back, so other sessions of this port still
  // run, among them the request that releases the hold.
  while (ep.pacing.hold.load()) {
    if (peer_gone(stream.socket())) co_return false;
    timer.expires_after(10ms);
    co_await timer.async_wait(kTuple);
  }
  co_return true;
}

// The events are taken by value because each chunk refers to their bytes while it is written.
// Returns whether the connection can be reused; a stream that fails after its header counts as
// cut.
net::awaitable<bool> write_events(Endpoint& ep, beast::tcp_stream& stream, const Request& req,
                                  std::vector<std::string> events) {
  // Read once, so a new interval applies to streams that start later.
  const std::chrono::milliseconds interval(ep.pacing.interval_ms.load());
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/event-stream; charset=utf-8");
  res.set(http::field::cache_control, "no-cache");
  res.keep_alive(req.keep_alive());
  res.chunked(true);
  // The header goes out by itself with an empty body type; the chunks are then written by hand,
  // one per event.
  http::response_serializer<http::empty_body> sr{res};
  if (auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple); ec) co_return false;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The first event goes out at once, so 6 events take 5 intervals.
    if (i > 0) {
      timer.expires_after(interval);
      co_await timer.async_wait(kTuple);
    }
    // The hold is looked at once, halfway: with 6 events, 3 have been sent before it can wait. A
    // hold set after that point does not stop this stream.
    if (i == events.size() / 2 && !co_await wait_while_held(ep, stream, timer)) {
      ep.count_cut();
      co_return false;
    }
    auto [ec, n] =
        co_await net::async_write(stream, http::make_chunk(net::buffer(events[i])), kTuple);
    if (ec) {
      ep.count_cut();
      co_return false;
    }
  }
  // The zero-length chunk ends the body; without it the client could not tell where the next
  // response begins.
  auto [ec, n] = co_await net::async_write(stream, http::make_chunk_last(), kTuple);
  co_return !ec && res.keep_alive();
}

using StringResponse = http::response<http::string_body>;
// What a request is answered with: one response, or events to stream.
using Outcome = std::variant<StringResponse, std::vector<std::string>>;

StringResponse error_response(const Request& req, http::status status, std::string_view message,
                              std::string_view code) {
  return json_response(req, status, openai_error(message, "invalid_request_error", code));
}

StringResponse method_not_allowed(const Request& req) {
  return error_response(req, http::status::method_not_allowed, "method not allowed",
                        "method_not_allowed");
}

// POST /test/hold {"hold": bool}: holds or releases the streamed replies (test controls only).
StringResponse hold_control(Endpoint& ep, const Request& req) {
  if (req.method() != http::verb::post) return method_not_allowed(req);
  boost::system::error_code ec;
  const auto body = json::parse(req.body(), ec);
  // Unparsable text, a body that is not an object and a missing key all end up as a null pointer,
  // answered with the same 400 below.
  const auto* hold = ec || !body.is_object() ? nullptr : body.as_object().if_contains("hold");
  if (!hold || !hold->is_bool()) {
    return error_response(req, http::status::bad_request, "body must be {\"hold\": true|false}",
                          "invalid_request");
  }
  // The pacing belongs to the gateway, so this holds or releases the streams of all its ports,
  // whichever port was asked.
  ep.pacing.hold = hold->as_bool();
  return json_response(req, http::status::ok, json::object{{"hold", hold->as_bool()}});
}

StringResponse landing_page(const Request& req) {
  StringResponse res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.keep_alive(req.keep_alive());
  res.body() =
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<title>Orvanta 演示网关</title></head><body><h1>Orvanta 演示网关</h1>"
      "<p>此实例由本机平台服务器的演示网关提供，接口与 OpenAI 兼容：GET /v1/models，"
      "POST /v1/chat/completions。</p></body></html>";
  res.prepare_payload();
  return res;
}

// POST /v1/chat/completions once the caller is authorized: one reply, whole or streamed.
Outcome chat_completion(Endpoint& ep, const Request& req) {
  auto parsed = parse_chat(req.body());
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return error_response(req, http::status::bad_request, *error, "invalid_request");
  }
  auto& turn = std::get<ChatTurn>(parsed);
  // For this model the name in the header is repeated in the answer without being checked against
  // the known ones; without the header the answer says "openclaw".
  if (turn.model == kOpenClawModel) {
    // The gateway's agent answers with the model the caller names.
    const auto named = req["x-openclaw-model"];
    turn.model = named.empty() ? std::string(kOpenClawModel) : std::string(named);
  } else if (!known_model(turn.model)) {
    return error_response(req, http::status::not_found, "model '" + turn.model + "' does not exist",
                          "model_not_found");
  }
  const auto reply = ep.reply_for(turn.role, turn.user_message);
  const std::uint64_t completion_tokens = count_chars(reply);
  // Counted after the checks, so a refused request does not count, and before streaming, so a
  // stream that is cut later still counts as a completion.
  ep.count(1, turn.prompt_tokens + completion_tokens);
  if (turn.stream) return stream_events(turn, reply);

  json::object body{
      {"id", random_id("chatcmpl-")},
      {"object", "chat.completion"},
      {"created", unix_now()},
      {"model", turn.model},
      {"choices", json::array{json::object{
                      {"index", 0},
                      {"message", json::object{{"role", "assistant"}, {"content", reply}}},
                      {"finish_reason", "stop"}}}},
      {"usage", json::object{{"prompt_tokens", turn.prompt_tokens},
                             {"completion_tokens", completion_tokens},
                             {"total_tokens", turn.prompt_tokens + completion_tokens}}}};
  return json_response(req, http::status::ok, body);
}

// The order of the checks decides the answer: health, the hold control and the landing page need
// no token, and an unknown path or wrong method gets 404 or 405 before the token is looked at.
// Nothing here waits, so one request is handled in a single step on the strand.
Outcome handle(Endpoint& ep, const Request& req) {
  const std::string_view full_target = req.target();
  // Without a '?' find returns npos, and substr then keeps the whole target.
  const auto target = full_target.substr(0, full_target.find('?'));

  if (target == "/health") {
    if (req.method() != http::verb::get) return method_not_allowed(req);
    return json_response(req, http::status::ok, ep.health());
  }
  // With test controls off the path falls through to the 404 below, like any unknown one.
  if (target == "/test/hold" && ep.pacing.test_controls.load()) return hold_control(ep, req);
  if (target == "/" && req.method() == http::verb::get) return landing_page(req);
  const bool models = target == "/v1/models";
  const bool chat = target == "/v1/chat/completions";
  if (!models && !chat) {
    return error_response(req, http::status::not_found, "unknown path", "not_found");
  }
  if ((models && req.method() != http::verb::get) || (chat && req.method() != http::verb::post)) {
    return method_not_allowed(req);
  }
  if (!ep.authorized(req)) {
    auto res = error_response(req, http::status::unauthorized, "invalid or missing bearer token",
                              "invalid_api_key");
    res.set(http::field::www_authenticate, "Bearer");
    return res;
  }
  if (models) {
    ep.count(0, 0);
    return json_response(req, http::status::ok, models_body());
  }
  return chat_completion(ep, req);
}

StringResponse too_large_response() {
  Request req;
  req.version(11);
  req.keep_alive(false);
  return error_response(req, http::status::payload_too_large, "request body too large",
                        "payload_too_large");
}

// Serves one connection, one request after another, until a read fails, a write fails or
// keep-alive ends. It owns a share of the endpoint, which therefore stays valid after stop has
// removed it from the map.
net::awaitable<void> session(std::shared_ptr<Endpoint> ep, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  auto* raw = &stream.socket();
  ep->connections.insert(raw);
  // Takes the socket out of the set on every way out. It is declared after the stream and so
  // destroyed before it, which keeps the set free of dangling pointers.
  struct Forget {
    Endpoint& ep;
    tcp::socket* raw;
    ~Forget() { ep.connections.erase(raw); }
  } forget{*ep, raw};

  // Kept across the loop, because a read may take in bytes of the following request; a new parser
  // is made each time, as a parser reads one message.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [ec] =
        co_await orvanta::http::async_read_request(stream, buffer, parser, ep->limits, kTuple);
    if (ec == http::error::body_limit) {
      co_await write_response(stream, too_large_response());
      break;
    }
    if (ec) break;
    // Lifts any deadline left on the stream, which a slowly paced or held reply could otherwise
    // run into.
    stream.expires_never();
    auto outcome = handle(*ep, parser.get());
    bool keep = false;
    if (auto* res = std::get_if<StringResponse>(&outcome)) {
      keep = co_await write_response(stream, std::move(*res));
    } else {
      keep = co_await write_events(*ep, stream, parser.get(),
                                   std::move(std::get<std::vector<std::string>>(outcome)));
    }
    if (!keep) break;
  }
  boost::system::error_code ignored;
  // Closes only the sending side, which tells the peer that nothing more follows; the socket
  // itself closes when the stream is destroyed.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Runs until its own acceptor is closed. The acceptor is passed in rather than read from the
// endpoint, because a restart puts a new one there with a loop of its own.
net::awaitable<void> accept_loop(std::shared_ptr<Endpoint> ep,
                                 std::shared_ptr<tcp::acceptor> acceptor) {
  // Built once for the process, since the same bytes go to every connection over the limit.
  static const std::string busy = orvanta::http::close_response(
      503, "Service Unavailable", "orvanta-demo-gateway",
      json::serialize(openai_error("too many connections", "server_error", "overloaded")));
  orvanta::http::AcceptBackoff backoff;
  net::steady_timer retry(ep->strand);
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(ep->strand, kTuple);
    if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait rather than spin.
      const auto delay = backoff.after(ec, "demo gateway");
      // A delay of zero means the next accept can be tried at once.
      if (delay.count() == 0) continue;
      retry.expires_after(delay);
      co_await retry.async_wait(kTuple);
      continue;
    }
    backoff.reset();
    // The set is read without a lock, which is allowed because this loop and the sessions share
    // the strand.
    if (ep->connections.size() >= ep->limits.max_connections) {
      orvanta::http::refuse_connection(std::move(socket), busy);
      continue;
    }
    net::co_spawn(ep->strand, session(ep, std::move(socket)), net::detached);
  }
}

}  // namespace

// The work guard keeps io_.run from returning while no port is open yet. At least one thread is
// needed: listen and close_endpoint wait for a handler that one of these threads must run.
DemoGateway::DemoGateway(unsigned threads, orvanta::http::ConnectionLimits limits)
    : limits_(limits), work_(net::make_work_guard(io_)) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

DemoGateway::~DemoGateway() {
  std::map<std::uint16_t, std::shared_ptr<Endpoint>> endpoints;
  {
    std::lock_guard lock(mutex_);
    endpoints.swap(endpoints_);
  }
  // Closing comes before the io_context is stopped, since close_endpoint waits for the strand and
  // would wait for ever with no thread left to run it. The threads are joined last, before the
  // members they use go away.
  for (auto& [port, ep] : endpoints) close_endpoint(ep);
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

const std::vector<std::string>& DemoGateway::model_ids() {
  static const std::vector<std::string> ids{"orvanta-demo", "orvanta-demo-fast"};
  return ids;
}

// Binds on the caller's thread, so that a failure reaches the caller as an exception, then starts
// the accept loop on the strand.
void DemoGateway::listen(const std::shared_ptr<Endpoint>& ep) {
  auto acceptor = std::make_shared<tcp::acceptor>(ep->strand);
  try {
    const tcp::endpoint where(net::ip::make_address(ep->host), ep->port);
    acceptor->open(where.protocol());
    // Lets a restart bind the port again while old connections on it are still in TIME_WAIT.
    acceptor->set_option(net::socket_base::reuse_address(true));
    acceptor->bind(where);
    acceptor->listen();
  } catch (const boost::system::system_error& e) {
    // Thrown again to add the address to the message; the error code is kept.
    throw std::system_error(
        e.code(), "demo gateway: cannot listen on " + ep->host + ":" + std::to_string(ep->port));
  }
  // With port 0 the system picks a free one; storing it here gives serve its map key and makes a
  // restart bind the same port.
  ep->port = acceptor->local_endpoint().port();
  // The acceptor is handed over on the strand, where all its work happens.
  std::promise<void> done;
  // The captures by reference hold because this function does not return before the promise is
  // set.
  net::post(ep->strand, [&] {
    ep->acceptor = acceptor;
    net::co_spawn(ep->strand, accept_loop(ep, acceptor), net::detached);
    done.set_value();
  });
  done.get_future().wait();
}

void DemoGateway::close_endpoint(const std::shared_ptr<Endpoint>& ep) {
  std::promise<void> done;
  net::post(ep->strand, [&] {
    boost::system::error_code ignored;
    if (ep->acceptor) ep->acceptor->close(ignored);
    ep->acceptor.reset();
    // Closing makes the pending reads and writes fail, which ends the sessions. They remove
    // themselves from the set afterwards on this strand, so the set does not change during the
    // loop, and the wait below does not cover their end.
    for (auto* socket : ep->connections) socket->close(ignored);
    done.set_value();
  });
  done.get_future().wait();
}

std::uint16_t DemoGateway::serve(const std::string& host, std::uint16_t port, std::string token) {
  if (token.empty()) throw std::invalid_argument("demo gateway: empty token");
  if (host.empty()) throw std::invalid_argument("demo gateway: empty host");
  auto ep = std::make_shared<Endpoint>(io_, host, std::move(token), pacing_, limits_);
  ep->port = port;
  // Held until the port is in the map, so two calls for the same port cannot both pass the check.
  // Port 0 skips the check, as its number is not known until listen returns; if listen throws,
  // nothing is recorded.
  std::lock_guard lock(mutex_);
  if (port != 0 && endpoints_.count(port)) {
    throw std::system_error(std::make_error_code(std::errc::address_in_use),
                            "demo gateway: port already served");
  }
  listen(ep);
  endpoints_[ep->port] = ep;
  return ep->port;
}

bool DemoGateway::stop(std::uint16_t port) {
  std::shared_ptr<Endpoint> ep;
  {
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(port);
    if (it == endpoints_.end()) return false;
    ep = it->second;
    endpoints_.erase(it);
  }
  // Done after the lock is released, so that waiting for the strand does not hold up calls for
  // other ports.
  close_endpoint(ep);
  return true;
}

// Drops the connections and the cached replies but keeps the token and the counters, as the
// endpoint object stays the same. False means the port is not served: it never was, or it could
// not be bound again and its entry is removed.
bool DemoGateway::restart(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  auto it = endpoints_.find(port);
  if (it == endpoints_.end()) return false;
  auto ep = it->second;
  close_endpoint(ep);
  {
    std::lock_guard ep_lock(ep->mutex);
    ep->cache.clear();
  }
  try {
    listen(ep);
  } catch (const std::exception&) {
    endpoints_.erase(it);
    return false;
  }
  return true;
}

bool DemoGateway::serving(std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  return endpoints_.count(port) != 0;
}

// Returns a shared_ptr so that the caller can go on using the endpoint after the lock is released,
// even if stop removes it meanwhile.
std::shared_ptr<DemoGateway::Endpoint> DemoGateway::find(std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  auto it = endpoints_.find(port);
  return it == endpoints_.end() ? nullptr : it->second;
}

// Returns how many replies were dropped; nullopt means the port is not served, which differs from
// 0 for an empty cache.
std::optional<std::size_t> DemoGateway::clear_cache(std::uint16_t port) {
  const auto ep = find(port);
  if (!ep) return std::nullopt;
  std::lock_guard lock(ep->mutex);
  const auto dropped = ep->cache.size();
  ep->cache.clear();
  return dropped;
}

std::optional<EndpointStats> DemoGateway::stats(std::uint16_t port) const {
  const auto ep = find(port);
  if (!ep) return std::nullopt;
  std::lock_guard lock(ep->mutex);
  auto out = ep->stats;
  // Filled in on the copy from the cache's present size, so it needs no upkeep when entries come
  // and go.
  out.cached = ep->cache.size();
  return out;
}

// A snapshot in ascending order, as the map is sorted by port; a port may be stopped as soon as
// the lock is released.
std::vector<std::uint16_t> DemoGateway::ports() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint16_t> out;
  for (const auto& [port, ep] : endpoints_) out.push_back(port);
  return out;
}

}  // namespace orvanta::gateway
