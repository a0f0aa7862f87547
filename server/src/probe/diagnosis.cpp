#include "probe/diagnosis.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>

namespace orvanta::probe {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
namespace json = boost::json;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kModelListLimit = 1 << 20;

std::string host_port(const InstanceAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// One pass of the checks, without repairs.
Diagnosis check(const InstanceAddress& address, const DiagnosisLimits& limits) {
  Diagnosis d;
  const auto reach = probe({address.host, address.port}, limits.connect);
  d.connection = reach.reachable;
  if (!d.connection) {
    d.issues.push_back({"connection", "无法连接到 " + host_port(address) + "：" + reach.error});
    return d;
  }
  const auto answer = http_get(address, address.base_path + "/models", limits.request);
  if (!answer.completed) {
    d.issues.push_back({"api", "连接已建立，但模型列表接口没有正常应答：" + answer.error});
    return d;
  }
  if (answer.status == 401 || answer.status == 403) {
    d.issues.push_back({"auth", address.token.empty() ? "实例要求访问令牌，但没有配置 Token"
                                                      : "实例拒绝了配置的 Token (HTTP " +
                                                            std::to_string(answer.status) + ")"});
    return d;
  }
  if (answer.status < 200 || answer.status > 299) {
    d.issues.push_back(
        {"api", "模型列表接口返回 HTTP " + std::to_string(answer.status) + "，可能不是兼容的网关"});
    return d;
  }
  d.auth = true;
  boost::system::error_code ec;
  const auto value = json::parse(answer.body, ec);
  const auto* obj = ec ? nullptr : value.if_object();
  const auto* data = obj ? obj->if_contains("data") : nullptr;
  if (!data || !data->is_array()) {
    d.issues.push_back({"models", "模型列表的格式无法识别"});
    return d;
  }
  for (const auto& entry : data->as_array()) {
    const auto* model = entry.if_object();
    const auto* id = model ? model->if_contains("id") : nullptr;
    if (id && id->is_string()) d.model_ids.emplace_back(id->as_string());
  }
  d.models = !d.model_ids.empty();
  if (!d.models) d.issues.push_back({"models", "实例没有可用的模型"});
  return d;
}

void settle(Diagnosis& d) {
  if (d.connection && d.auth && d.models) {
    d.status = "online";
  } else {
    d.status = d.connection ? "degraded" : "offline";
  }
  if (d.fixed) {
    d.message = "已自动修复问题，实例恢复正常";
  } else if (d.issues.empty()) {
    d.message = "实例状态正常";
  } else {
    d.message = "发现 " + std::to_string(d.issues.size()) + " 个问题";
  }
}

}  // namespace

namespace {

// Sends `req` over `stream` and reads the answer into `answer`.
template <class Stream>
void exchange(Stream& stream, const http::request<http::string_body>& req, HttpAnswer& answer) {
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kModelListLimit);
  http::read(stream, buffer, parser);
  answer.completed = true;
  answer.status = static_cast<int>(parser.get().result_int());
  answer.content_type = std::string(parser.get()[http::field::content_type]);
  answer.body = std::move(parser.get().body());
}

// A TLS client that trusts the system's roots (or SSL_CERT_FILE / SSL_CERT_DIR) and checks
// that the certificate names `host`, by name or by IP address.
void verify_peer_as(ssl::stream<beast::tcp_stream>& stream, const std::string& host) {
  SSL* handle = stream.native_handle();
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  if (ec) {
    // Server name indication goes with names only.
    if (!SSL_set_tlsext_host_name(handle, host.c_str()) || !SSL_set1_host(handle, host.c_str())) {
      throw boost::system::system_error(boost::system::error_code(static_cast<int>(ERR_get_error()),
                                                                  net::error::get_ssl_category()));
    }
  } else if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str())) {
    throw boost::system::system_error(net::error::invalid_argument);
  }
  stream.set_verify_mode(ssl::verify_peer);
}

std::string failure_text(const boost::system::system_error& e) {
  if (e.code() == beast::error::timeout) return "请求超时";
  if (e.code().category() == net::error::get_ssl_category()) {
    return "TLS 握手失败：" + e.code().message();
  }
  return e.code().message();
}

}  // namespace

HttpAnswer http_call(const InstanceAddress& address, const std::string& method,
                     const std::string& target, const std::string& json_body,
                     std::chrono::milliseconds limit) {
  HttpAnswer answer;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host_port(address));
  req.set(http::field::accept, "application/json");
  req.set(http::field::user_agent, "orvanta-platform");
  if (!address.token.empty()) req.set(http::field::authorization, "Bearer " + address.token);
  if (!json_body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = json_body;
    req.prepare_payload();
  }
  try {
    net::io_context io;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(address.host, std::to_string(address.port));
    boost::system::error_code ignored;
    if (address.scheme == "https") {
      ssl::context tls(ssl::context::tls_client);
      tls.set_default_verify_paths();
      ssl::stream<beast::tcp_stream> stream(io, tls);
      beast::get_lowest_layer(stream).expires_after(limit);
      verify_peer_as(stream, address.host);
      beast::get_lowest_layer(stream).connect(endpoints);
      stream.handshake(ssl::stream_base::client);
      exchange(stream, req, answer);
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    } else {
      beast::tcp_stream stream(io);
      stream.expires_after(limit);
      stream.connect(endpoints);
      exchange(stream, req, answer);
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
  } catch (const boost::system::system_error& e) {
    answer.error = failure_text(e);
  }
  return answer;
}

Diagnosis diagnose(const std::optional<InstanceAddress>& address, const Repair& repair,
                   const DiagnosisLimits& limits) {
  if (!address) {
    Diagnosis d;
    d.status = "error";
    d.issues.push_back({"config", "实例地址无效，请检查服务器地址、端口或 URL"});
    d.message = "发现 1 个问题";
    return d;
  }
  auto d = check(*address, limits);
  if (!d.issues.empty() && repair) {
    auto fixes = repair(d);
    if (!fixes.empty()) {
      auto again = check(*address, limits);
      again.fixes_applied = std::move(fixes);
      again.fixed = again.issues.empty();
      // A full repair still reports what was found before it.
      if (again.fixed) again.issues = std::move(d.issues);
      d = std::move(again);
    }
  }
  settle(d);
  return d;
}

json::object to_json(const Diagnosis& d) {
  json::array issues;
  for (const auto& issue : d.issues) {
    issues.push_back(json::object{{"type", issue.type}, {"message", issue.message}});
  }
  json::array fixes;
  for (const auto& fix : d.fixes_applied) {
    fixes.push_back(json::object{{"action", fix.action}, {"message", fix.message}});
  }
  json::array models(d.model_ids.begin(), d.model_ids.end());
  return json::object{
      {"status", d.status},
      {"checks",
       json::object{{"connection", d.connection}, {"auth", d.auth}, {"models", d.models}}},
      {"issues", std::move(issues)},
      {"fixes_applied", std::move(fixes)},
      {"fixed", d.fixed},
      {"message", d.message},
      {"models", std::move(models)},
  };
}

}  // namespace orvanta::probe
