#include "main/serve.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <thread>

namespace orvanta {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

http::response<http::string_body> answer(const http::request<http::string_body>& req,
                                         const AssetTable& table, const std::string& base_url) {
  http::response<http::string_body> res;
  res.version(req.version());
  res.keep_alive(req.keep_alive());
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, "GET, HEAD");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "method not allowed";
  } else {
    ServedAsset asset;
    try {
      asset = serve_asset(table, std::string(req.target()), base_url);
    } catch (const std::exception& e) {
      asset.error = e.what();
    }
    if (asset.found) {
      res.result(http::status::ok);
      res.set(http::field::content_type, asset.content_type);
      if (!asset.policy.empty()) res.set("Content-Security-Policy", asset.policy);
      res.body() = std::move(asset.body);
    } else {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = asset.error;
    }
  }
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

void session(tcp::socket socket, const AssetTable& table, const std::string& base_url) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    req = parser.release();
    auto res = answer(req, table, base_url);
    bool keep = res.keep_alive();
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      http::write_header(socket, sr, ec);
    } else {
      http::write(socket, res, ec);
    }
    if (ec || !keep) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

InterfaceServer::InterfaceServer(const AssetTable& table, std::string base_url, unsigned short port)
    : table_(table),
      base_url_(std::move(base_url)),
      acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)) {}

unsigned short InterfaceServer::port() const { return acceptor_.local_endpoint().port(); }

void InterfaceServer::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (acceptor_.is_open()) accept();
      return;
    }
    std::thread(session, std::move(socket), std::cref(table_), base_url_).detach();
    accept();
  });
}

void InterfaceServer::run() {
  accept();
  io_.run();
}

void InterfaceServer::stop() {
  boost::asio::post(io_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
  });
  io_.stop();
}

}  // namespace orvanta
