// The group a caller's address counts in, for limits per caller.
//
// One host easily holds many addresses of a block: every 127.x.y.z reaches
// the loopback interface, and an IPv6 host picks addresses of its /64 at
// will. Limits therefore count a block as one caller:
//   IPv4 loopback (127.0.0.0/8)   one group, "127.0.0.0/8"
//   other IPv4                    its /24, e.g. "192.168.1.0/24"
//   IPv6                          its /64, e.g. "2001:db8:1:2::/64"
//   IPv4-mapped IPv6              as the IPv4 address it carries
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

namespace orvanta::http {

std::string address_group(const boost::asio::ip::address& address);

// The same for an address in text form; a text that is no address stands for
// itself.
std::string address_group(std::string_view address);

}  // namespace orvanta::http
