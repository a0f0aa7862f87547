/*
 * Checks how an instance is located, reached and diagnosed, from the address outwards. Addresses
 * are parsed from URLs or record fields, TCP probes are run against listening, closed and hanging
 * loopback ports, and diagnose is then run on such addresses against live servers. The diagnosis
 * fixtures start a gateway or a TLS server on a port chosen by the system, so the expected result
 * follows from the token, certificate or port put into the address. Repairs are passed to diagnose
 * as a callback, and its outcome is judged by the state found afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "commands/http/test_server.h"
#include "gateway/gateway.h"
#include "probe/address.h"
#include "probe/diagnosis.h"
#include "probe/tcp_probe.h"

namespace {

namespace net = boost::asio;
using namespace orvanta::probe;
using tcp = net::ip::tcp;

// A loopback port that nothing listens on: bound once, then released.
std::uint16_t closed_port() {
  net::io_context io;
  // Port 0 lets the system choose a free port. The acceptor closes on return, after the number has
  // been read, so a connection to it is refused.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST(InstanceAddressTest, ParsesUrls) {
  struct Case {
    std::string url;
    bool ok;
    std::string scheme, host;
    std::uint16_t port;
    std::string base_path, token;
  };
  // The accepted rows show the defaults and clean-up: https without a port gives 443, a bare or
  // "/" path gives "/v1", the host is lowercased, "a%26b" is decoded to "a&b", and brackets around
  // an IPv6 host are removed.
  const Case cases[] = {
      {"http://127.0.0.1:8732", true, "http", "127.0.0.1", 8732, "/v1", ""},
      {"http://127.0.0.1:8732/?token=a%26b", true, "http", "127.0.0.1", 8732, "/v1", "a&b"},
      {"https://Gateway.Example.com/v1/?x=1&token=t#frag", true, "https", "gateway.example.com",
       443, "/v1", "t"},
      {"http://[::1]:9000/api/v1", true, "http", "::1", 9000, "/api/v1", ""},
      {"http://user@localhost/console", false, "", "", 0, "", ""},
      {"ftp://host/", false, "", "", 0, "", ""},
      {"http://host:0/", false, "", "", 0, "", ""},
      {"http://host:70000/", false, "", "", 0, "", ""},
      {"http://ho st/", false, "", "", 0, "", ""},
      {"http:///path", false, "", "", 0, "", ""},
      {"127.0.0.1:8732", false, "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    const auto addr = parse_url(c.url);
    // An ASSERT, because a wrongly refused address has no fields to compare. Rows that are rightly
    // refused end at the next line.
    ASSERT_EQ(addr.has_value(), c.ok) << c.url;
    if (!addr) continue;
    EXPECT_EQ(addr->scheme, c.scheme) << c.url;
    EXPECT_EQ(addr->host, c.host) << c.url;
    EXPECT_EQ(addr->port, c.port) << c.url;
    EXPECT_EQ(addr->base_path, c.base_path) << c.url;
    EXPECT_EQ(addr->token, c.token) << c.url;
  }
}

TEST(InstanceAddressTest, FromRecordFields) {
  auto hp = instance_address("host-port", "127.0.0.1", 8732, "", "tok");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->port, 8732);
  EXPECT_EQ(hp->token, "tok");
  // The record's token wins over one in the URL.
  auto url = instance_address("url", "", 0, "http://localhost:1/?token=inurl", "field");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->token, "field");
  EXPECT_FALSE(instance_address("host-port", "", 8732, "", ""));
  EXPECT_FALSE(instance_address("host-port", "127.0.0.1", 0, "", ""));
  // 65536 is one past the largest port. It must be refused as it is and not be cut down to 16
  // bits.
  EXPECT_FALSE(instance_address("host-port", "127.0.0.1", 65536, "", ""));
  EXPECT_FALSE(instance_address("host-port", "a;rm -rf", 80, "", ""));
  // With the kind "url" a usable host and port do not stand in for the missing URL.
  EXPECT_FALSE(instance_address("url", "127.0.0.1", 80, "", ""));
}

TEST(TcpProbeTest, ListeningAndClosedPorts) {
  net::io_context io;
  tcp::acceptor listening(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto open_port = listening.local_endpoint().port();
  const auto shut = closed_port();
  // Results come back in the order of the targets, one for each. An empty host or port 0 still
  // gets an entry marked unreachable, so callers can match results by index.
  const auto results = probe_all({{"127.0.0.1", open_port},
                                  {"127.0.0.1", shut},
                                  {"localhost", open_port},
                                  {"", open_port},
                                  {"127.0.0.1", 0}});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_TRUE(results[0].reachable);
  EXPECT_FALSE(results[1].reachable);
  EXPECT_EQ(results[1].error, "连接被拒绝");
  EXPECT_TRUE(results[2].reachable);
  EXPECT_FALSE(results[3].reachable);
  EXPECT_FALSE(results[4].reachable);
}

// A loopback listener that never accepts, its one-place queue taken: the kernel
// drops every further handshake, so a connection attempt to it hangs until the
// caller gives up.
class Blackhole {
 public:
  Blackhole() {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    // With a backlog of 0 Linux still queues one finished connection, and filler_ takes that
    // place. It must stay open for as long as the port is to hang.
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Acceptor and socket are built on this context, so it has to be declared before them.
  net::io_context io_;
  tcp::acceptor acceptor_{io_};
  tcp::socket filler_{io_};
};

// How many of this machine's IPv4 sockets are still sending their first
// handshake packet to `port` on the loopback address.
std::size_t connecting_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "02") ++count;  // 02: SYN_SENT
  }
  return count;
}

TEST(TcpProbeTest, ManyTargetsAreAllInFlightAtOnce) {
  Blackhole hole;
  if (std::ifstream("/proc/net/tcp").fail()) GTEST_SKIP() << "no /proc/net/tcp to watch";
  constexpr std::size_t kTargets = 10;
  const std::vector<ProbeTarget> targets(kTargets, ProbeTarget{"127.0.0.1", hole.port()});

  // Every attempt hangs until its limit; one at a time, at most one is ever in flight.
  auto probing = std::async(std::launch::async,
                            [&] { return probe_all(targets, std::chrono::milliseconds(2000)); });
  std::size_t most = 0;
  // Watches until all ten attempts have been seen together or the probing is over. The highest
  // count is kept, since a single look may come too early.
  while (probing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         most < kTargets) {
    most = std::max(most, connecting_to(hole.port()));
  }
  const auto results = probing.get();
  EXPECT_EQ(most, kTargets) << "attempts seen in flight at one time";
  ASSERT_EQ(results.size(), kTargets);
  // Running side by side must not change the outcome: each target still reports its own timeout.
  for (const auto& r : results) {
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.error, "连接超时");
  }
}

class DiagnosisTest : public ::testing::Test {
 protected:
  orvanta::gateway::DemoGateway gateway;
  // Declared after the gateway because its initialiser starts it. The gateway picks the port
  // itself and expects the token "tok".
  std::uint16_t port = gateway.serve("127.0.0.1", 0, "tok");
};

TEST_F(DiagnosisTest, ChecksAgainstGatewayAndClosedPort) {
  struct Case {
    const char* name;
    std::optional<InstanceAddress> address;
    std::string status;
    bool connection, auth, models;
    std::size_t issues;
  };
  // The status follows from how far the checks get: no address is "error", no connection is
  // "offline", a refused token is "degraded". The model check fails along with the token.
  const Case cases[] = {
      {"healthy", instance_address("host-port", "127.0.0.1", port, "", "tok"), "online", true, true,
       true, 0},
      {"url form",
       instance_address("url", "", 0, "http://127.0.0.1:" + std::to_string(port) + "/?token=tok",
                        ""),
       "online", true, true, true, 0},
      {"wrong token", instance_address("host-port", "127.0.0.1", port, "", "nope"), "degraded",
       true, false, false, 1},
      {"no token", instance_address("host-port", "127.0.0.1", port, "", ""), "degraded", true,
       false, false, 1},
      {"closed port", instance_address("host-port", "127.0.0.1", closed_port(), "", "tok"),
       "offline", false, false, false, 1},
      {"no address", std::nullopt, "error", false, false, false, 1},
  };
  for (const auto& c : cases) {
    const auto d = diagnose(c.address);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.connection, c.connection) << c.name;
    EXPECT_EQ(d.auth, c.auth) << c.name;
    EXPECT_EQ(d.models, c.models) << c.name;
    EXPECT_EQ(d.issues.size(), c.issues) << c.name;
    EXPECT_FALSE(d.fixed) << c.name;
    // All keys must be present whatever the outcome, also when there was no address, so that
    // readers of the record need not test for them.
    const auto record = to_json(d);
    for (const char* key : {"status", "checks", "issues", "fixes_applied", "fixed", "message"}) {
      EXPECT_TRUE(record.contains(key)) << c.name << " " << key;
    }
  }
}

TEST_F(DiagnosisTest, RepairThatWorksIsReportedAsFixed) {
  // Only the listener goes; the port number is kept so that the repair can open the same one
  // again.
  gateway.stop(port);
  const auto address = instance_address("host-port", "127.0.0.1", port, "", "tok");
  // The callback receives the first findings and acts on the real gateway. The state it leaves
  // behind decides the final status.
  const auto d = diagnose(address, [&](const Diagnosis& found) {
    EXPECT_FALSE(found.connection);
    gateway.serve("127.0.0.1", port, "tok");
    return std::vector<DiagnosisFix>{{"restart", "已重新启动实例服务"}};
  });
  EXPECT_TRUE(d.fixed);
  EXPECT_EQ(d.status, "online");
  EXPECT_EQ(d.fixes_applied.size(), 1u);
  EXPECT_EQ(d.issues.size(), 1u);  // what was found before the repair
}

TEST_F(DiagnosisTest, RepairThatDoesNotHelpIsNotFixed) {
  const auto address = instance_address("host-port", "127.0.0.1", port, "", "bad");
  // The callback reports a fix but changes nothing, so the wrong token is still refused. Claiming
  // a repair is not enough to count as fixed.
  const auto d = diagnose(address, [](const Diagnosis&) {
    return std::vector<DiagnosisFix>{{"clear-cache", "已清理缓存"}};
  });
  EXPECT_FALSE(d.fixed);
  EXPECT_EQ(d.status, "degraded");
  EXPECT_FALSE(d.issues.empty());
}

// An OpenAI-compatible model list behind TLS with a self-signed certificate for 127.0.0.1.
class HttpsDiagnosisTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The variable holds for the whole process; left set, it would change which certificates later
    // tests accept.
    unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(pem);
  }

  // The process id keeps test processes running side by side from sharing a file. The path comes
  // first because identity is made from it, and the server in turn is given a pointer to identity.
  std::string pem = (std::filesystem::temp_directory_path() /
                     ("probe-cert-" + std::to_string(::getpid()) + ".pem"))
                        .string();
  orvanta::http::testing::Identity identity{pem};
  orvanta::http::testing::TestServer server{
      [](const orvanta::http::testing::Received& r) {
        // The line ending is part of the match, so a longer token that merely starts with "tok" is
        // refused.
        const bool authorised = r.head.find("Authorization: Bearer tok\r\n") != std::string::npos;
        const std::string body = authorised ? R"({"data":[{"id":"m1"}]})" : R"({"error":"no"})";
        return orvanta::http::testing::Reply{
            std::string(authorised ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Unauthorized") +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body};
      },
      &identity};
};

TEST_F(HttpsDiagnosisTest, ChecksTokenAndModelsOverTlsOnlyWithATrustedCertificate) {
  const auto address = instance_address("url", "", 0, server.url("/?token=tok"), "");
  ASSERT_TRUE(address);

  // Not among the trusted roots: reachable, but nothing beyond the handshake is believed.
  auto d = diagnose(address);
  EXPECT_EQ(d.status, "degraded");
  EXPECT_TRUE(d.connection);
  EXPECT_FALSE(d.auth);
  ASSERT_EQ(d.issues.size(), 1u);
  EXPECT_NE(d.issues[0].message.find("TLS"), std::string::npos) << d.issues[0].message;
  EXPECT_TRUE(server.received().empty());  // the token never left over an unchecked channel

  // From here on the server's own certificate counts as a trusted root. The next diagnose has to
  // notice this within the same process.
  setenv("SSL_CERT_FILE", pem.c_str(), 1);
  d = diagnose(address);
  EXPECT_EQ(d.status, "online");
  EXPECT_EQ(d.model_ids, std::vector<std::string>{"m1"});

  // The certificate is now accepted and only the token is wrong, so the refusal comes from the
  // server's 401 and not from TLS.
  d = diagnose(instance_address("url", "", 0, server.url("/?token=other"), ""));
  EXPECT_EQ(d.status, "degraded");
  EXPECT_TRUE(d.connection);
  EXPECT_FALSE(d.auth);

  // A trusted certificate that names another host is refused as well.
  std::string by_name = server.url("/?token=tok");
  // Replaces the nine characters of the address. The name leads to the same server, but the
  // certificate was issued for 127.0.0.1.
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  // Earlier calls have already left requests on the server, so the count is taken first and must
  // not grow: the token may not be sent to a host whose name does not match.
  const auto received = server.received().size();
  d = diagnose(instance_address("url", "", 0, by_name, ""));
  EXPECT_TRUE(d.connection);
  EXPECT_FALSE(d.auth);
  ASSERT_EQ(d.issues.size(), 1u);
  EXPECT_NE(d.issues[0].message.find("TLS"), std::string::npos) << d.issues[0].message;
  EXPECT_EQ(server.received().size(), received);
}

}  // namespace
