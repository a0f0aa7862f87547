// Addresses and query strings: the instance address of the probes and of
// agent routing, the model service address of upstream requests, and the
// query readers of HTTP requests and the live channel follow one rule for
// user info, malformed escapes and "+".
#include "http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agents/upstream.h"
#include "probe/address.h"

namespace {

using orvanta::http::QueryPairs;

// One URL with what both readers must make of it. host and port are compared with the results of
// parse_url and of build_upstream_request; base_path and token are checked on the first only,
// upstream_url on the second only. The rows below fill the fields by position, so a field added in
// the middle shifts the values of every row.
struct AddressCase {
  const char* name;
  std::string url;
  std::string host;
  std::uint16_t port;
  std::string base_path;     // of the instance address
  std::string token;         // of the instance address
  std::string upstream_url;  // of an OpenAI-compatible request to it
};

// Builds a real upstream request for a one-message prompt on a direct route. UpstreamError becomes
// nullopt whatever its cause, so a refusal alone doesn't prove that the address was at fault; the
// test of accepted addresses shows that the same configuration otherwise builds. Other exceptions
// pass through and fail the test.
std::optional<orvanta::agents::UpstreamRequest> upstream_to(const std::string& base_url) {
  using namespace orvanta::agents;
  RouteDecision d;
  d.route = Route::direct;
  d.model = "model-x";
  ModelConfigKey config;
  config.provider = "openai";
  config.base_url = base_url;
  config.api_key = "sk-1";
  // The list holds the same name as d.model, which leaves the address as the one input that
  // differs between calls.
  config.models = {"model-x"};
  d.direct = DirectTarget{config};
  Prompt p;
  p.messages = {{"user", "你好"}};
  try {
    return build_upstream_request(d, p);
  } catch (const UpstreamError&) {
    return std::nullopt;
  }
}

TEST(UrlTest, InstanceAndModelServiceAddressesRefuseTheSame) {
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"user name", "http://user@localhost/console"},
      {"user and password", "https://u:p@api.example.com/v1"},
      {"empty user info", "http://@localhost:8732/v1"},
      {"malformed escape in the query", "http://127.0.0.1:8732/v1?token=a%zz"},
      {"malformed escape in the path", "http://127.0.0.1:8732/v%zz1"},
      {"cut escape", "http://127.0.0.1:8732/v1?token=a%4"},
      {"non-ASCII host", "http://api.例子.com/v1"},
      {"IPvFuture host", "http://[v1.x]/v1"},
      {"not http", "ftp://host/"},
      {"port 0", "http://host:0/"},
      {"port too large", "http://host:70000/"},
      {"space", "http://ho st/"},
      {"no host", "http:///path"},
      {"no scheme", "127.0.0.1:8732"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so that a row accepted by one reader still shows what the other
    // did, and the later rows run too.
    EXPECT_FALSE(orvanta::probe::parse_url(c.url));
    EXPECT_FALSE(upstream_to(c.url));
  }
}

TEST(UrlTest, InstanceAndModelServiceAddressesReadTheSame) {
  const AddressCase cases[] = {
      {"host in capitals", "http://Gateway.Example.COM:8080/v1", "gateway.example.com", 8080, "/v1",
       "", "http://gateway.example.com:8080/v1/chat/completions"},
      {"plus is a blank in the query", "http://127.0.0.1:8732/v1?token=a+b%2Bc", "127.0.0.1", 8732,
       "/v1", "a b+c", "http://127.0.0.1:8732/v1/chat/completions"},
      {"the first of two tokens", "http://127.0.0.1:8732/?token=first&token=second", "127.0.0.1",
       8732, "/v1", "first", "http://127.0.0.1:8732/v1/chat/completions"},
      {"escaped ampersand", "http://127.0.0.1:8732/?token=a%26b", "127.0.0.1", 8732, "/v1", "a&b",
       "http://127.0.0.1:8732/v1/chat/completions"},
      {"non-ASCII path", "http://127.0.0.1:8732/路径/v1", "127.0.0.1", 8732,
       "/%E8%B7%AF%E5%BE%84/v1", "",
       "http://127.0.0.1:8732/%E8%B7%AF%E5%BE%84/v1/chat/completions"},
      {"characters browsers send encoded", "https://h.example/v1/?a[]=1&token=t|x#x#y", "h.example",
       443, "/v1", "t|x", "https://h.example:443/v1/chat/completions"},
      {"IPv6", "http://[::1]:9000/api/v1", "::1", 9000, "/api/v1", "",
       "http://[::1]:9000/api/v1/chat/completions"},
      {"empty port", "https://api.example.com:/v1", "api.example.com", 443, "/v1", "",
       "https://api.example.com:443/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto addr = orvanta::probe::parse_url(c.url);
    const auto upstream = upstream_to(c.url);
    // Both results are dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(addr);
    ASSERT_TRUE(upstream);
    EXPECT_EQ(addr->host, c.host);
    EXPECT_EQ(addr->port, c.port);
    EXPECT_EQ(addr->base_path, c.base_path);
    EXPECT_EQ(addr->token, c.token);
    EXPECT_EQ(upstream->host, c.host);
    EXPECT_EQ(upstream->port, c.port);
    EXPECT_EQ(upstream->url, c.upstream_url);
  }
}

TEST(UrlTest, QueryStrings) {
  const struct {
    const char* name;
    std::string query;
    // nullopt means the query was refused, which is not the same as an empty list: the query "" is
    // accepted and has no pairs.
    std::optional<QueryPairs> pairs;
  } cases[] = {
      {"pairs in order", "a=1&b=2", QueryPairs{{"a", "1"}, {"b", "2"}}},
      {"plus is a blank, %2B a plus", "q=x+y%2Bz", QueryPairs{{"q", "x y+z"}}},
      {"escaped key", "sort%20by=%E4%B8%AD", QueryPairs{{"sort by", "中"}}},
      {"raw UTF-8 and marks", "q=中文&r={a|b}[0]", QueryPairs{{"q", "中文"}, {"r", "{a|b}[0]"}}},
      {"no value, empty pairs skipped", "a&&b=&", QueryPairs{{"a", ""}, {"b", ""}}},
      {"empty key", "=x", QueryPairs{{"", "x"}}},
      {"repeated key", "k=1&k=2", QueryPairs{{"k", "1"}, {"k", "2"}}},
      {"empty", "", QueryPairs{}},
      {"bad hex digit", "token=%zz", std::nullopt},
      {"cut escape", "a=1&b=%4", std::nullopt},
      {"lone percent", "a=%", std::nullopt},
      {"percent before UTF-8", "a=%中", std::nullopt},
      {"bad escape in a key", "%g1=x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One bad escape refuses the whole string: "a=1&b=%4" gives nullopt, not the pair a=1. In
    // "a&&b=&" the empty pieces vanish, while a and b stay with empty values.
    EXPECT_EQ(orvanta::http::read_query(c.query), c.pairs);
  }
}

// In a path "+" is an ordinary character, unlike in a query, where it is a blank. An escaped slash
// is decoded as well, "..%2F.." to "../..", so a path has to be split into segments before they
// are decoded, and a decoded segment may itself contain a slash.
TEST(UrlTest, PathSegmentsKeepPlus) {
  const struct {
    std::string segment;
    std::optional<std::string> decoded;
  } cases[] = {
      {"a+b", "a+b"},        {"%E4%B8%AD%20x", "中 x"}, {"..%2F..", "../.."},
      {"%zz", std::nullopt}, {"a%", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvanta::http::decode_segment(c.segment), c.decoded) << c.segment;
  }
}

}  // namespace
