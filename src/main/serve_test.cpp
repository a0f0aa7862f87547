#include "main/serve.h"

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace orvanta {
namespace {
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

http::response<http::string_body> fetch(unsigned short port, http::verb verb,
                                        const std::string& target) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.keep_alive(false);
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(verb == http::verb::head);
  http::read(socket, buffer, parser);
  return parser.release();
}

// The embedded fixture interface served over HTTP, as a browser sees it.
class ServeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { server_.run(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  InterfaceServer server_{embedded_assets(), "http://127.0.0.1:8731", 0};
  std::thread thread_;
};

TEST_F(ServeMode, SameAnswersAsTheWindow) {
  const std::string policy =
      security_policy("http://127.0.0.1:8731", embedded_assets().script_hashes);
  auto page = fetch(server_.port(), http::verb::get, "/groups/7/chat?tab=1");
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page["Content-Security-Policy"], policy);
  EXPECT_NE(page.body().find("<title>fixture</title>"), std::string::npos);

  auto models = fetch(server_.port(), http::verb::get, "/models.json");
  EXPECT_EQ(models[http::field::content_type], "application/json");
  EXPECT_EQ(models.count("Content-Security-Policy"), 0u);

  auto head = fetch(server_.port(), http::verb::head, "/app.js");
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_TRUE(head.body().empty());

  auto post = fetch(server_.port(), http::verb::post, "/index.html");
  EXPECT_EQ(post.result(), http::status::method_not_allowed);
}

TEST(ServeModeStart, PortInUseIsAnError) {
  InterfaceServer first(embedded_assets(), "http://127.0.0.1:8731", 0);
  EXPECT_ANY_THROW(InterfaceServer(embedded_assets(), "http://127.0.0.1:8731", first.port()));
}

}  // namespace
}  // namespace orvanta
