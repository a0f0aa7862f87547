// What one account may hold: groups, their members, tasks and message sizes,
// instances; and the group list, which never sits whole in the server's memory.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <string>

#include "harness.h"
#include "quick_groups_support.h"

namespace {

namespace json = boost::json;
namespace net = boost::asio;
using orvanta::test::PlatformServer;

json::object message(int n, std::size_t content_bytes) {
  char ts[40];
  std::snprintf(ts, sizeof ts, "2026-03-01T%02d:%02d:%02d.000Z", 8 + n / 3600, n / 60 % 60, n % 60);
  std::string id = "m";  // built in two steps: GCC 12 warns wrongly on "m" + to_string
  id += std::to_string(n);
  return {{"id", id},
          {"senderId", "user"},
          {"content", std::string(content_bytes, 'x')},
          {"timestamp", ts}};
}

json::array objects(std::size_t n, std::size_t field_bytes = 8) {
  json::array out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = "e";
    id += std::to_string(i);
    out.push_back(json::object{{"id", id},
                               {"name", std::string(field_bytes, 'n')},
                               {"title", std::string(field_bytes, 't')}});
  }
  return out;
}

class QuotasTest : public ::testing::Test {
 protected:
  std::int64_t create_group(const std::string& token, const std::string& name = "群") {
    const auto r = client.post("/api/groups", json::object{{"name", name}}, token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.status == 201u ? r.obj().at("id").as_int64() : 0;
  }

  PlatformServer server;
  orvanta::test::HttpClient client = server.client();
};

// A write past a cap is refused whole with a detail naming the cap; one at the
// cap is taken. Creation and update hold the same caps.
TEST_F(QuotasTest, ListsAndMessagesPastTheirCapsAreRefusedAndChangeNothing) {
  const auto token = server.sign_in("13900000401");
  const auto id = create_group(token);
  const auto path = "/api/groups/" + std::to_string(id);
  constexpr std::size_t kMB = 1024 * 1024;
  struct Case {
    const char* name;
    json::object body;
    unsigned status;
    const char* detail;  // a part of it
  };
  const Case cases[] = {
      {"50 members", {{"members", objects(50)}}, 200, ""},
      {"51 members", {{"members", objects(51)}}, 400, "最多 50 名成员"},
      {"members of 256 KB and more", {{"members", objects(2, 130 * 1024)}}, 413, "256 KB"},
      {"500 tasks", {{"tasks", objects(500)}}, 200, ""},
      {"501 tasks", {{"tasks", objects(501)}}, 400, "最多 500 个任务"},
      {"tasks of more than 1 MB", {{"tasks", objects(3, 200 * 1024)}}, 413, "1 MB"},
      {"message of 1 MB", {{"messages", json::array{message(1, kMB)}}}, 200, ""},
      {"message above 1 MB",
       {{"messages", json::array{message(2, 10), message(3, kMB + 1)}}},
       413,
       "第 2 条消息过长"},
  };
  for (const bool creating : {false, true}) {
    for (const auto& k : cases) {
      auto body = k.body;
      body["name"] = "新名字";
      const auto r =
          creating ? client.post("/api/groups", body, token) : client.put(path, body, token);
      const auto expected = creating && k.status == 200 ? 201u : k.status;
      EXPECT_EQ(r.status, expected) << k.name << (creating ? " (create)" : "") << r.detail();
      EXPECT_NE(r.detail().find(k.detail), std::string::npos) << k.name << ": " << r.detail();
    }
  }
  // The refused writes left the group as the last accepted one made it.
  const auto group = client.get(path, token);
  EXPECT_EQ(group.obj().at("members").as_array().size(), 50u);
  EXPECT_EQ(group.obj().at("tasks").as_array().size(), 500u);
  ASSERT_EQ(group.obj().at("messages").as_array().size(), 1u);
  EXPECT_EQ(group.obj().at("messages").at(0).at("id"), "m1");
  EXPECT_EQ(client.get("/api/groups", token).arr().size(), 4u);  // 1 + the 3 accepted creations
}

// Past 200 groups and 100 instances a user is refused, while another user is
// not; deleting one frees a place.
TEST_F(QuotasTest, EachUserHoldsAtMostItsGroupsAndInstances) {
  const auto token = server.sign_in("13900000402");
  const auto other = server.sign_in("13900000403");
  struct Case {
    const char* name;
    std::string path;
    json::object body;
    std::size_t cap;
    const char* detail;
  };
  const Case cases[] = {
      {"groups", "/api/groups", {{"name", "群"}}, 200, "最多创建 200 个群组"},
      {"instances",
       "/api/instances",
       {{"name", "实例"}, {"host", "127.0.0.1"}, {"port", 1}},
       100,
       "最多添加 100 个实例"},
  };
  for (const auto& k : cases) {
    std::int64_t last = 0;
    for (std::size_t i = 0; i < k.cap; ++i) {
      const auto r = client.post(k.path, k.body, token);
      ASSERT_EQ(r.status, 201u) << k.name << " " << i << r.raw;
      last = r.obj().at("id").as_int64();
    }
    const auto over = client.post(k.path, k.body, token);
    EXPECT_EQ(over.status, 400u) << k.name;
    EXPECT_NE(over.detail().find(k.detail), std::string::npos) << k.name << ": " << over.detail();
    EXPECT_EQ(client.get(k.path, token).arr().size(), k.cap) << k.name;
    EXPECT_EQ(client.post(k.path, k.body, other).status, 201u) << k.name;
    ASSERT_EQ(client.del(k.path + "/" + std::to_string(last), token).status, 200u) << k.name;
    EXPECT_EQ(client.post(k.path, k.body, token).status, 201u) << k.name;
  }
}

// A group the team builder makes counts among the user's groups.
TEST_F(QuotasTest, TheTeamBuilderMakesNoGroupPastTheCap) {
  const orvanta::test::Builder b{server, server.sign_in("13900000406")};
  b.instance("开发机", {b.config({"m1"}, "http://127.0.0.1:9/v1")});
  const json::object build{{"task_description", "负责云服务部署和运维"}};
  ASSERT_EQ(b.build(build).status, 201u);
  for (int i = 1; i < 200; ++i) ASSERT_NE(create_group(b.token), 0) << i;
  const auto over = b.build(build);
  EXPECT_EQ(over.status, 400u) << over.raw;
  EXPECT_NE(over.detail().find("最多创建 200 个群组"), std::string::npos) << over.detail();
  EXPECT_EQ(b.groups().size(), 200u);
}

// A client that reads a little of the list and hangs up: the server lets the
// list go and goes on serving.
void read_a_little_and_leave(unsigned short port, const std::string& token) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  const auto request = "GET /api/groups HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  net::write(socket, net::buffer(request));
  std::string head(64 * 1024, '\0');
  boost::system::error_code ec;
  net::read(socket, net::buffer(head), ec);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 200);
}

// Twelve groups of 200 messages of 24 KB make a list of about 58 MB; the
// server streams it with its peak memory growing by far less than that, and
// the list is the same groups as they answer one by one.
TEST_F(QuotasTest, TheGroupListIsSentWithoutHoldingEveryGroupAtOnce) {
  const auto token = server.sign_in("13900000404");
  constexpr int kGroups = 12, kMessages = 200;
  for (int g = 0; g < kGroups; ++g) {
    const auto id = create_group(token, "大群 " + std::to_string(g));
    json::array list;
    for (int n = 0; n < kMessages; ++n) list.push_back(message(n, 24 * 1024));
    ASSERT_EQ(
        client.put("/api/groups/" + std::to_string(id), json::object{{"messages", list}}, token)
            .status,
        200u);
  }
  server.reset_peak_memory();
  const long before = server.peak_memory_kb();
  const auto listed = client.get("/api/groups", token);
  const long grown_kb = server.peak_memory_kb() - before;
  ASSERT_EQ(listed.status, 200u);
  ASSERT_EQ(listed.arr().size(), std::size_t(kGroups));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine, so the peak grows with
  // every byte that passes through, however little is held at once: the
  // memory figure runs only without sanitizers.
  (void)grown_kb;
#else
  EXPECT_LT(grown_kb, 40 * 1024) << "peak memory grew by " << grown_kb << " KB";
#endif
  EXPECT_EQ(listed.header("transfer-encoding"), "chunked");
  for (const auto& g : listed.arr()) {
    const auto one = client.get("/api/groups/" + std::to_string(g.at("id").as_int64()), token);
    EXPECT_EQ(g, one.body) << g.at("name");
    EXPECT_EQ(g.at("messages").as_array().size(), std::size_t(kMessages));
  }
  read_a_little_and_leave(server.port(), token);
  EXPECT_EQ(client.get("/api/groups", token).arr().size(), std::size_t(kGroups));

  // A short list is answered whole, as any other answer.
  const auto other = server.sign_in("13900000405");
  EXPECT_EQ(client.get("/api/groups", other).raw, "[]");
  create_group(other, "小群");
  const auto small = client.get("/api/groups", other);
  ASSERT_EQ(small.arr().size(), 1u);
  EXPECT_EQ(small.header("content-length"), std::to_string(small.raw.size()));
}

}  // namespace
