/*
 * Checks the relay's credential and redirect rules by calling the policy functions directly,
 * without sending a request. Most cases sit in tables that pair an input with its exact expected
 * result, so a new rule usually needs just a new row. The redirect table starts every row from the
 * same headers and body, and compares the complete header list afterwards. A last test chains two
 * calls, because dropping credentials for good shows only across hops.
 */
#include "commands/http/relay_policy.h"

#include <gtest/gtest.h>

namespace orvanta::http {
namespace {

// The names mix letter case and cover both ways to match: the fixed names, and names that merely
// contain "token", "key" or "secret".
TEST(RelayPolicy, CredentialHeaders) {
  for (const char* name : {"Authorization", "cookie", "Proxy-Authorization", "X-API-KEY",
                           "X-Auth-Token", "x-goog-api-key", "Client-Secret", "apikey"}) {
    EXPECT_TRUE(is_credential_header(name)) << name;
  }
  for (const char* name : {"Content-Type", "Accept", "User-Agent", "X-Request-Id", "Set"}) {
    EXPECT_FALSE(is_credential_header(name)) << name;
  }
}

TEST(RelayPolicy, LoggedAddressesHideCredentials) {
  // Besides plain hits, the rows pin what must stay untouched: a value that looks like a
  // credential name ("q=token"), a parameter without '=', an empty name, and a bare '?' at the
  // end. The last row shows that an address need not parse to be masked.
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"http://h/p?access_token=abc&page=2", "http://h/p?access_token=***&page=2"},
      {"http://h/p?page=2&API_KEY=abc", "http://h/p?page=2&API_KEY=***"},
      {"http://h/ws?token=abc#sig=x&tab=1", "http://h/ws?token=***#sig=***&tab=1"},
      {"http://h/register?code=123456", "http://h/register?code=***"},
      {"http://h/p?password=a&pwd=b&client_secret=c",
       "http://h/p?password=***&pwd=***&client_secret=***"},
      {"http://h/p?q=token&flag&=x", "http://h/p?q=token&flag&=x"},
      {"http://h/p?", "http://h/p?"},
      {"http://h/p", "http://h/p"},
      {"http://u:pw@h/p?key=1", "http://u:***@h/p?key=***"},
      {"not an address?secret=1", "not an address?secret=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_url(c.url, "***"), c.logged) << c.url;
}

TEST(RelayPolicy, Origins) {
  EXPECT_EQ(url_origin("HTTPS://Example.COM/a?b"), "https://example.com:443");
  EXPECT_EQ(url_origin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(url_origin("http://example.com/"), url_origin("http://example.com:80/x"));
  EXPECT_EQ(url_origin("not an address"), "");
}

TEST(RelayPolicy, RedirectsKeepCredentialsOnlyAtHomeAndNeverDowngrade) {
  const HeaderList sent = {{"Authorization", "Bearer t"},
                           {"X-Api-Key", "k"},
                           {"Cookie", "c=1"},
                           {"X-Session-Token", "s"},
                           {"Content-Type", "text/plain"},
                           {"X-Trace", "7"}};
  // What is left of `sent` on a foreign origin when the body is kept: the four credential headers
  // go, Content-Type stays.
  const HeaderList plain = {{"Content-Type", "text/plain"}, {"X-Trace", "7"}};
  // What is left on the home origin when the body is dropped: credentials stay, and only
  // Content-Type goes.
  const HeaderList no_body = {{"Authorization", "Bearer t"},
                              {"X-Api-Key", "k"},
                              {"Cookie", "c=1"},
                              {"X-Session-Token", "s"},
                              {"X-Trace", "7"}};
  // Written in the form url_origin returns, port included. Without ":443" the rows that stay at
  // home would count as leaving it and lose their credentials.
  const std::string home = "https://api.example.com:443";
  const struct {
    const char* name;
    const char* from_url;
    const char* method;
    long status;
    const char* location;
    // expected
    const char* refusal;  // nullptr: followed
    const char* method_after;
    bool body_kept;
    HeaderList headers;
  } cases[] = {
      {"same origin keeps all", "https://api.example.com/a", "POST", 307,
       "https://api.example.com/b", nullptr, "POST", true, sent},
      {"other host drops credentials", "https://api.example.com/a", "PUT", 308,
       "https://cdn.example.net/b", nullptr, "PUT", true, plain},
      {"other port drops credentials", "https://api.example.com/a", "GET", 302,
       "https://api.example.com:8443/b", nullptr, "GET", true, plain},
      {"303 turns into a bodiless GET", "https://api.example.com/a", "POST", 303,
       "https://api.example.com/c", nullptr, "GET", false, no_body},
      {"302 after POST too", "https://api.example.com/a", "POST", 302, "https://api.example.com/c",
       nullptr, "GET", false, no_body},
      {"301 keeps DELETE", "https://api.example.com/a", "DELETE", 301, "https://api.example.com/c",
       nullptr, "DELETE", true, sent},
      {"https to http refused",
       "https://api.example.com/a",
       "GET",
       302,
       "http://api.example.com/a",
       "refused a redirect from https to http",
       "",
       false,
       {}},
      {"to another scheme refused",
       "http://api.example.com/a",
       "GET",
       302,
       "ftp://x.example/f",
       "refused a redirect to ftp",
       "",
       false,
       {}},
      {"unparsable location",
       "https://api.example.com/a",
       "GET",
       302,
       "http://[::1/",
       "invalid redirect address",
       "",
       false,
       {}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure, as the assertions below are shared by all rows.
    SCOPED_TRACE(c.name);
    // Every row carries a body, even the GET ones, so `body_kept` shows whether next_hop rewrote
    // the request and not whether there was a body to begin with.
    const Hop from{c.from_url, c.method, sent, std::string("payload")};
    const auto next = next_hop(from, c.status, c.location, home);
    if (c.refusal) {
      // Has to be an ASSERT: std::get throws when the variant holds the other type. A failure here
      // ends the whole test, so later rows do not run.
      ASSERT_TRUE(std::holds_alternative<std::string>(next));
      EXPECT_EQ(std::get<std::string>(next), c.refusal);
      continue;
    }
    // The streamed std::get runs only when the assertion fails, which is when the variant does
    // hold the refusal text.
    ASSERT_TRUE(std::holds_alternative<Hop>(next)) << std::get<std::string>(next);
    const Hop& hop = std::get<Hop>(next);
    EXPECT_EQ(hop.url, c.location);
    EXPECT_EQ(hop.method, c.method_after);
    EXPECT_EQ(hop.body.has_value(), c.body_kept);
    // Equality includes order, so this also checks that removing headers leaves the rest in the
    // order they were sent.
    EXPECT_EQ(hop.headers, c.headers);
  }
}

TEST(RelayPolicy, CredentialsDroppedOnceStayDropped) {
  const Hop start{"https://api.example.com/a", "GET", {{"Authorization", "Bearer t"}}, {}};
  const std::string home = url_origin(start.url);
  // `home` stays the origin of `start` for both calls, as the function expects; the first hop goes
  // elsewhere and loses Authorization.
  auto away = std::get<Hop>(next_hop(start, 302, "https://other.example/b", home));
  // This target is the home origin again, so nothing is erased in this step. The list can be empty
  // only because `away` was already without the header.
  auto back = std::get<Hop>(next_hop(away, 302, "https://api.example.com/c", home));
  EXPECT_TRUE(back.headers.empty());
}

}  // namespace
}  // namespace orvanta::http
