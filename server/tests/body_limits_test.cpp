// Request bodies on raw connections: what an unsigned-in caller can make the
// server hold, and the cap on body memory across all connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kDeclared = 20 * 1024 * 1024;  // the instance chat's body limit

int open_raw(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends what the peer takes; a peer that has closed ends the sending.
void send_some(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    const auto n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// What the server answered on `fd` (its head and what followed), or "" when
// nothing came before the deadline.
std::string answer_of(int fd, Clock::time_point deadline) {
  std::string got;
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const auto n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find("}") != std::string::npos) break;  // the JSON answer is in
  }
  return got;
}

std::string head(const std::string& target, const std::string& token, bool chunked,
                 unsigned short port) {
  std::string h = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/json\r\n";
  if (!token.empty()) h += "Authorization: Bearer " + token + "\r\n";
  h += chunked ? "Transfer-Encoding: chunked\r\n"
               : "Content-Length: " + std::to_string(kDeclared) + "\r\n";
  return h + "\r\n";
}

long vm_hwm_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  ADD_FAILURE() << "no VmHWM";
  return 0;
}

std::size_t spool_files(const fs::path& dir) {
  std::size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".spool-")) ++n;
  return n;
}

// 200 callers without a token start 20 MB bodies (declared or chunked) to the
// routes with the largest limits and send 2 MB each. Held in memory, that is
// 400 MB; the server keeps its peak growth under 64 MB, writes nothing to
// disk, and a signed-in request is answered while they are all still open.
TEST(BodyLimits, UnsignedInBodiesStaySmallWhileSignedInRequestsAreAnswered) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine, so the peak grows with
  // every byte that passes through, however little is held at once.
  GTEST_SKIP() << "runs only without sanitizers";
#endif
  PlatformServer server;
  const auto token = server.sign_in("13900000001");
  ASSERT_EQ(server.client().get("/api/auth/me", token).status, 200u);
  const long before = vm_hwm_kb(server.pid());

  const std::vector<std::string> targets = {"/api/instances/1/chat", "/api/files/paste",
                                            "/api/files/upload"};
  const std::string piece(2 * 1024 * 1024, 'x');
  std::string chunk = "200000\r\n" + piece + "\r\n";  // 2 MB as one chunk
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    const int fd = open_raw(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
    const bool chunked = i % 2 == 1;
    send_some(fd, head(targets[i % targets.size()], "", chunked, server.port()));
    send_some(fd, chunked ? chunk : piece);
  }
  // Every connection is still open on this side: the signed-in caller is served.
  const auto me = server.client().get("/api/auth/me", token);
  EXPECT_EQ(me.status, 200u) << me.raw;
  EXPECT_EQ(spool_files(fs::path(server.data_dir()) / "files"), 0u);

  const auto deadline = Clock::now() + 30s;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const auto answer = answer_of(fds[i], deadline);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << "connection " << i << ": " << answer;
  }
  const long grown_kb = vm_hwm_kb(server.pid()) - before;
  EXPECT_LT(grown_kb, 64 * 1024) << "peak memory grew by " << grown_kb << " KB";
  for (int fd : fds) ::close(fd);
}

// Signed-in callers declaring 20 MB bodies each reserve them: past the cap on
// body memory (256 MB) the next one is answered 503 at once, and the memory
// comes back when the connections go.
TEST(BodyLimits, BodyMemoryAcrossConnectionsHasACap) {
  PlatformServer server;
  const auto token = server.sign_in("13900000001");
  // 13 × 20 MB passes 256 MB: whichever header comes last is refused.
  std::vector<int> fds;
  for (int i = 0; i < 13; ++i) {
    const int fd = open_raw(server.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    send_some(fd, head("/api/instances/1/chat", token, false, server.port()));
  }
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  std::string busy;
  for (auto until = Clock::now() + 30s; busy.empty() && Clock::now() < until;) {
    if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (const auto& p : polled)
      if (p.revents != 0) busy = answer_of(p.fd, Clock::now() + 5s);
  }
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
  EXPECT_NE(busy.find("服务器繁忙"), std::string::npos) << busy;

  for (int fd : fds) ::close(fd);
  // Once the held bodies are gone, a body of the same size is taken again.
  const std::string body(kDeclared - 2, ' ');
  unsigned status = 503;
  for (auto until = Clock::now() + 10s; status == 503 && Clock::now() < until;)
    status =
        server.client().request("POST", "/api/instances/1/chat", "{" + body + "}", token).status;
  EXPECT_NE(status, 503u);
  EXPECT_NE(status, 413u);
}

}  // namespace
}  // namespace orvanta::test
