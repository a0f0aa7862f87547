// Live pushes of instance statuses: a probe that changes an instance's stored
// status tells the owner's live connections, and nobody else; a probe that
// finds the same status again pushes nothing.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "harness.h"
#include "ws_client.h"

namespace {

namespace json = boost::json;
namespace net = boost::asio;
using namespace std::chrono_literals;
using orvanta::test::PlatformServer;
using orvanta::test::WsClient;

// A loopback address that can stop and start answering.
class Address {
 public:
  Address() { listen(0); }
  std::uint16_t port() const { return port_; }
  void open() { listen(port_); }
  void close() { acceptor_.reset(); }

 private:
  void listen(std::uint16_t port) {
    acceptor_ = std::make_unique<net::ip::tcp::acceptor>(
        io_, net::ip::tcp::endpoint{net::ip::make_address("127.0.0.1"), port});
    port_ = acceptor_->local_endpoint().port();
  }

  net::io_context io_;
  std::unique_ptr<net::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
};

// A live connection of the user that joined a fresh group of theirs.
std::unique_ptr<WsClient> watching(PlatformServer& server, const std::string& token) {
  const auto group = server.client().post("/api/groups", json::object{{"name", "看板"}}, token);
  EXPECT_EQ(group.status, 201u) << group.raw;
  auto ws = std::make_unique<WsClient>(server.port(), "/ws?token=" + token);
  ws->send(json::object{{"type", "join_group"},
                        {"group_id", std::to_string(group.obj().at("id").as_int64())}});
  EXPECT_TRUE(ws->round_trip());
  return ws;
}

std::int64_t create_instance(PlatformServer& server, const std::string& token, std::uint16_t port) {
  const auto r = server.client().post(
      "/api/instances", json::object{{"name", "被观察"}, {"host", "127.0.0.1"}, {"port", port}},
      token);
  EXPECT_EQ(r.status, 201u) << r.raw;
  return r.obj().at("id").as_int64();
}

void expect_push(WsClient& ws, std::int64_t id, const std::string& status,
                 std::chrono::milliseconds within = 5s) {
  const auto frame = ws.next("instance_status", within);
  ASSERT_TRUE(frame) << "no push of " << status;
  EXPECT_EQ(frame->at("data"),
            (json::object{{"instance_id", std::to_string(id)}, {"status", status}}));
}

// Everything queued for the connection has arrived and none was a status.
bool no_push(WsClient& ws) { return ws.round_trip() && !ws.next("instance_status", 0ms); }

TEST(InstanceStatusPushTest, ProbeRoutesPushEachChangeToTheOwnerOnly) {
  // No background round during the test: only the routes probe.
  PlatformServer server({"--status-probe-interval", "86400"});
  const auto owner = server.sign_in("13900000701");
  const auto stranger_token = server.sign_in("13900000702");
  auto own = watching(server, owner);
  auto stranger = watching(server, stranger_token);
  Address address;
  address.close();
  const auto id = create_instance(server, owner, address.port());
  const auto path = "/api/instances/" + std::to_string(id);

  for (const auto& route :
       {path + "/check-status", std::string("/api/instances/check-all-status")}) {
    SCOPED_TRACE(route);
    const auto probe = [&] {
      EXPECT_EQ(server.client().post(route, json::object{}, owner).status, 200u);
    };
    address.open();
    probe();
    expect_push(*own, id, "online");
    probe();  // still answering: stored again, not pushed again
    EXPECT_TRUE(no_push(*own));
    address.close();
    probe();
    expect_push(*own, id, "offline");
  }
  EXPECT_TRUE(no_push(*stranger));
}

TEST(InstanceStatusPushTest, BackgroundRoundsPushChanges) {
  PlatformServer server({"--status-probe-interval", "1"});
  const auto owner = server.sign_in("13900000703");
  auto own = watching(server, owner);
  auto stranger = watching(server, server.sign_in("13900000704"));
  Address address;
  const auto id = create_instance(server, owner, address.port());

  expect_push(*own, id, "online");
  address.close();
  expect_push(*own, id, "offline");
  // Rounds go on finding it offline: nothing more is pushed.
  EXPECT_FALSE(own->next("instance_status", 2500ms));
  address.open();
  expect_push(*own, id, "online");
  EXPECT_TRUE(no_push(*stranger));
}

}  // namespace
