/*
 * Prepares OpenSSL for outgoing TLS: client_context yields a shared context with the trusted
 * roots, and verify_peer_as ties one stream to the host it must reach. That tie has to be made
 * before the handshake, because OpenSSL checks the certificate during it.
 */
#include "outbound/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>

namespace orvanta::outbound {

namespace net = boost::asio;
namespace ssl = net::ssl;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::shared_ptr<ssl::context> client_context() {
  static std::mutex mutex;
  static std::shared_ptr<ssl::context> cached;
  static std::string cached_key;
  const std::string key = env("SSL_CERT_FILE") + '\n' + env("SSL_CERT_DIR");
  std::lock_guard lock(mutex);
  // The new context is cached only once it is fully set up, so an exception on the way leaves the
  // previous one in place. Calls still holding the old pointer keep that context alive.
  if (!cached || key != cached_key) {
    auto fresh = std::make_shared<ssl::context>(ssl::context::tls_client);
    fresh->set_default_verify_paths();
    fresh->set_verify_mode(ssl::verify_peer);
    cached = std::move(fresh);
    cached_key = key;
  }
  return cached;
}

void verify_peer_as(ssl::stream<net::ip::tcp::socket>& stream, const std::string& host) {
  SSL* handle = stream.native_handle();
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  // An error here means `host` did not parse as an IP address and is treated as a name.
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

}  // namespace orvanta::outbound
