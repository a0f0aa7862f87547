// TLS for outgoing connections: the system's trusted roots (or the files named
// by SSL_CERT_FILE / SSL_CERT_DIR) and a check that the certificate names the
// host the caller asked for, by name (with server name indication) or by IP
// address.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <string>

namespace orvanta::outbound {

// A client context with the trusted roots loaded. Shared between calls; built
// again when SSL_CERT_FILE or SSL_CERT_DIR changed since the last one.
std::shared_ptr<boost::asio::ssl::context> client_context();

// Makes the stream verify its peer as `host`. Throws boost::system::system_error
// when OpenSSL refuses the name.
void verify_peer_as(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                    const std::string& host);

}  // namespace orvanta::outbound
