// The timed part of chat_first_chunk.mjs without Node: plain blocking
// sockets, one thread per stream, so that the client's own event loop does
// not add to the figures on a small machine. chat_first_chunk.mjs starts the
// server, makes the group and runs this with --client PATH; it reads one line
// per stream from stdout:
//
//   first-chunk-client PORT TOKEN GROUP MEMBER GATEWAY_PORT INSTANCE_TOKEN ROUNDS STREAMS
//   -> "chat|gateway ROUND MS COMPLETE" per stream (MS -1: no content came)
//
// Each round opens STREAMS streams at once of each kind, the kind that goes
// first alternating by round, each on a fresh connection (Connection: close).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double first_ms = -1;
  bool complete = false;
};

struct Kind {
  const char* name;
  unsigned short port;
  std::string request;
  bool (*first_seen)(std::string_view text);
  bool (*end_seen)(std::string_view text);
};

// The server writes every event as one chunk, so the raw bytes hold each
// event whole.
bool chat_first(std::string_view t) {
  const auto at = t.find("event: content\ndata: ");
  return at != std::string_view::npos && t.find('\n', at + 21) != std::string_view::npos;
}
bool chat_end(std::string_view t) {
  return t.find("event: member_done\n") != std::string_view::npos &&
         t.find("event: error\n") == std::string_view::npos;
}
// The gateway's opening chunk names the role only; the first content is a
// "content" text that is not empty.
bool gateway_first(std::string_view t) {
  for (auto at = t.find("\"content\":\""); at != std::string_view::npos;
       at = t.find("\"content\":\"", at + 1)) {
    if (at + 11 < t.size() && t[at + 11] != '"') return true;
  }
  return false;
}
bool gateway_end(std::string_view t) { return t.find("data: [DONE]") != std::string_view::npos; }

std::string post(const std::string& target, unsigned short port, const std::string& token,
                 const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Result time_stream(const Kind& kind) {
  Result r;
  const auto started = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(kind.port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, kind.request.data(), kind.request.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return r;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (r.first_ms < 0 && kind.first_seen(text)) {
      r.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    if (kind.end_seen(text)) break;  // the rest is the end of the body
  }
  ::close(fd);
  r.complete = r.first_ms >= 0 && kind.end_seen(text);
  return r;
}

void run_batch(const Kind& kind, int round, int streams) {
  std::vector<Result> results(static_cast<std::size_t>(streams));
  std::vector<std::thread> threads;
  for (auto& slot : results) threads.emplace_back([&kind, &slot] { slot = time_stream(kind); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    std::printf("%s %d %.3f %d\n", kind.name, round, r.first_ms, r.complete ? 1 : 0);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: %s PORT TOKEN GROUP MEMBER GATEWAY_PORT INSTANCE_TOKEN ROUNDS STREAMS\n",
                 argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string token = argv[2], group = argv[3], member = argv[4];
  const auto gateway_port = static_cast<unsigned short>(std::atoi(argv[5]));
  const std::string instance_token = argv[6];
  const int rounds = std::atoi(argv[7]);
  const int streams = std::atoi(argv[8]);

  const Kind chat{"chat", port,
                  post("/api/chat/groups/" + group + "/chat/stream", port, token,
                       R"({"message":"@测试工程师 请给出本次发布的测试计划","member_ids":[")" +
                           member + R"("]})"),
                  chat_first, chat_end};
  const Kind gateway{
      "gateway", gateway_port,
      post(
          "/v1/chat/completions", gateway_port, instance_token,
          R"({"model":"openclaw","stream":true,"messages":[)"
          R"({"role":"system","content":"你是团队中的测试工程师，请从测试工程师的角度回答问题。"},)"
          R"({"role":"user","content":"请给出本次发布的测试计划"}]})"),
      gateway_first, gateway_end};

  // One of each first, so that neither side pays for a cold start.
  time_stream(chat);
  time_stream(gateway);
  for (int round = 0; round < rounds; ++round) {
    const Kind* order[] = {&gateway, &chat};
    if (round % 2) std::swap(order[0], order[1]);
    for (const auto* kind : order) run_batch(*kind, round, streams);
  }
  return 0;
}
