// Whose requests the sign-in rate limit counts together: one host's many
// loopback addresses, a /24, an IPv6 /64; behind a trusted proxy, the address
// it names, and nobody else's claim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "http/address_group.h"
#include "http/request_guard.h"

namespace orvanta::test {
namespace {

TEST(AddressGroups, GroupLoopbackAsOneAndOthersByNetwork) {
  struct Case {
    std::string address, group;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.0/8"},
      {"127.200.13.9", "127.0.0.0/8"},
      {"::ffff:127.0.0.5", "127.0.0.0/8"},
      {"192.168.1.20", "192.168.1.0/24"},
      {"192.168.1.254", "192.168.1.0/24"},
      {"192.168.2.20", "192.168.2.0/24"},
      {"::ffff:10.1.2.3", "10.1.2.0/24"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::address_group(c.address), c.group) << c.address;
}

TEST(AddressGroups, ForwardedAddressCountsOnlyFromATrustedProxy) {
  const std::vector<std::string> proxies = {"10.0.0.1", "::1"};
  struct Case {
    const char* name;
    std::string peer, forwarded, address;
  };
  const std::vector<Case> cases = {
      {"the proxy's last hop", "10.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"a claim before the last hop is not believed", "10.0.0.1", "203.0.113.9, 198.51.100.7",
       "198.51.100.7"},
      {"blanks around the hop", "10.0.0.1", "203.0.113.9 ,  198.51.100.7 ", "198.51.100.7"},
      {"IPv6 proxy and caller", "::1", "2001:db8::5", "2001:db8::5"},
      {"the proxy as an IPv4-mapped peer", "::ffff:10.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"a peer that is no proxy", "10.0.0.2", "198.51.100.7", "10.0.0.2"},
      {"no header", "10.0.0.1", "", "10.0.0.1"},
      {"a last hop that is no address", "10.0.0.1", "198.51.100.7, unknown", "10.0.0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::client_address(c.peer, c.forwarded, proxies), c.address) << c.name;
  EXPECT_EQ(http::client_address("10.0.0.1", "198.51.100.7", {}), "10.0.0.1")
      << "no proxy is trusted by default";
}

std::string wrong_login(const std::string& name) {
  return json::serialize(json::object{{"username", name}, {"password", "wrong-pw"}});
}

// Callers on one host take new loopback addresses for every request: all of
// them are one address to the limit.
TEST(AddressGroups, ManyLoopbackAddressesShareOneSignInBudget) {
  PlatformServer server({"--auth-rate", "5"});
  struct Call {
    std::string source;
    unsigned status;
  };
  const std::vector<Call> calls = {
      {"127.0.0.1", 401}, {"127.0.0.2", 401}, {"127.0.0.3", 401}, {"127.0.1.4", 401},
      {"127.9.8.7", 401}, {"127.0.0.6", 429}, {"127.1.2.3", 429}, {"127.0.0.1", 429},
  };
  int n = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.source);
    // A name of its own each time, so that only the address limit can refuse.
    auto r = request_from(c.source, server.port(), "POST", "/api/auth/login",
                          wrong_login("name" + std::to_string(n++)));
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status == 429) {
      EXPECT_NE(r.detail().find("请求过于频繁"), std::string::npos);
    }
  }
}

// Behind a trusted proxy each forwarded address has its budget; without the
// setting a forwarded header changes nothing.
TEST(AddressGroups, TrustedProxyForwardsTheCallersAddress) {
  struct Call {
    std::string forwarded;
    unsigned status;
  };
  struct Setup {
    const char* name;
    std::vector<std::string> args;
    std::vector<Call> calls;
  };
  const std::vector<Setup> setups = {
      {"trusted proxy",
       {"--auth-rate", "2", "--trusted-proxy", "127.0.0.1"},
       {
           {"198.51.100.7", 401},
           {"198.51.100.8", 401},  // the same /24
           {"198.51.100.9", 429},
           {"203.0.113.1, 198.51.100.7", 429},  // a claim before the proxy's hop
           {"198.51.100.7, 203.0.113.1", 401},  // the proxy names another caller
           {"203.0.113.2", 401},
           {"203.0.113.3", 429},
       }},
      {"no trusted proxy",
       {"--auth-rate", "2"},
       {
           {"198.51.100.7", 401},
           {"203.0.113.1", 401},
           {"192.0.2.1", 429},
       }},
  };
  for (const auto& s : setups) {
    SCOPED_TRACE(s.name);
    PlatformServer server(s.args);
    auto c = server.client();
    int n = 0;
    for (const auto& call : s.calls) {
      SCOPED_TRACE(call.forwarded);
      auto r = c.request("POST", "/api/auth/login", wrong_login("name" + std::to_string(n++)), "",
                         {{"X-Forwarded-For", call.forwarded}});
      EXPECT_EQ(r.status, call.status) << r.raw;
    }
  }
}

}  // namespace
}  // namespace orvanta::test
