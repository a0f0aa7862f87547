/*
 * Cuts an address down to a text key for its block, so that nearby addresses compare equal as
 * strings.
 */
#include "http/address_group.h"

namespace orvanta::http {

namespace net = boost::asio;

namespace {

std::string v4_group(const net::ip::address_v4& v4) {
  auto bytes = v4.to_bytes();
  if (bytes[0] == 127) return "127.0.0.0/8";
  bytes[3] = 0;
  return net::ip::address_v4(bytes).to_string() + "/24";
}

}  // namespace

std::string address_group(const net::ip::address& address) {
  if (address.is_v4()) return v4_group(address.to_v4());
  const auto v6 = address.to_v6();
  // Must precede the /64 cut: mapped addresses all begin with eight zero bytes, so every IPv4
  // caller would land in "::/64".
  if (v6.is_v4_mapped()) return v4_group(net::ip::make_address_v4(net::ip::v4_mapped, v6));
  auto bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return net::ip::address_v6(bytes).to_string() + "/64";
}

std::string address_group(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = net::ip::make_address(std::string(address), ec);
  return ec ? std::string(address) : address_group(parsed);
}

}  // namespace orvanta::http
