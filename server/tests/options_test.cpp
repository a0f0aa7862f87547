// The command line of the platform server: what each option sets, and the
// message and exit code of a value it refuses.
#include "options.h"

#include <gtest/gtest.h>
#include <orvanta/build_config.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// The exit code starts at -1, a value no test expects, so a check for 0 or 2 passes only when
// parse_options has written the code itself.
struct Parsed {
  std::optional<Options> options;
  int exit_code = -1;
  std::string out, err;
};

// Takes its arguments by value because it puts the program name in front and hands out writable
// pointers into the strings. The caller's table entries stay as they were.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvanta-platform");
  std::vector<char*> argv;
  // The pointers are taken only after the insert above, since inserting may move the strings and
  // leave earlier pointers dangling. args lives until parse returns, so they hold for the whole
  // call. No null pointer follows the last entry; the count passed along is what bounds argv.
  for (auto& a : args) argv.push_back(a.data());
  Parsed p;
  std::ostringstream out, err;
  p.options = parse_options(static_cast<int>(argv.size()), argv.data(), out, err, p.exit_code);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(Options, EachOptionSetsItsField) {
  // Each row pairs a command line with a predicate over the parsed result. A predicate looks only
  // at the fields its options should set, so defaults elsewhere can change without touching the
  // table.
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
  } cases[] = {
      {{"--listen", "[::1]:0"}, [](const Options& o) { return o.host == "::1" && o.port == 0; }},
      {{"--gateway-listen", "127.0.0.2:9000"},
       [](const Options& o) { return o.gateway_host == "127.0.0.2" && o.gateway_port == 9000; }},
      {{"--port-pool", "20000-20010"},
       [](const Options& o) { return o.pool_first == 20000 && o.pool_last == 20010; }},
      {{"--demo", "--gateway-test-controls"},
       [](const Options& o) { return o.demo && o.gateway_test_controls; }},
      {{"--gateway-stream-interval", "0"},
       [](const Options& o) { return o.gateway_stream_interval_ms == 0; }},
      {{"--data", "/tmp/d", "--test-clock-file", "/tmp/c"},
       [](const Options& o) { return o.data_dir == "/tmp/d" && o.test_clock_file == "/tmp/c"; }},
      {{"--allow-origin", "http://a.test", "--allow-origin", "http://b.test"},
       [](const Options& o) {
         // Only the last two entries are compared, so origins that are there before the options
         // are read do not matter. The size test comes first because size() - 2 on a shorter
         // vector would wrap round to a huge index. The order of the two options must survive.
         const auto& v = o.allowed_origins;
         return v.size() >= 2 && v[v.size() - 2] == "http://a.test" && v.back() == "http://b.test";
       }},
      {{"--allow-host", "box.lan", "--trusted-proxy", "::1"},
       [](const Options& o) {
         // Unlike the origins above, these lists must equal the given value exactly, so a default
         // entry in either would fail the row.
         return o.allowed_hosts == std::vector<std::string>{"box.lan"} &&
                o.trusted_proxies == std::vector<std::string>{"::1"};
       }},
      {{"--interface-origin", "https://ui.test:8443"},
       [](const Options& o) { return o.interface_origin == "https://ui.test:8443"; }},
      {{"--admin-phone", "13912345678"},
       [](const Options& o) { return o.admin_phone == "13912345678"; }},
      {{"--max-connections", "7", "--anonymous-connections", "5", "--anonymous-per-address", "2"},
       [](const Options& o) {
         return o.limits.max_connections == 7 && o.limits.anonymous_connections == 5 &&
                o.limits.anonymous_per_address == 2;
       }},
      {{"--idle-timeout", "3", "--header-timeout", "4", "--first-byte-timeout", "5"},
       [](const Options& o) {
         return o.limits.idle_timeout == std::chrono::seconds(3) &&
                o.limits.header_timeout == std::chrono::seconds(4) &&
                o.limits.first_byte_timeout == std::chrono::seconds(5);
       }},
      {{"--threads", "64", "--chat-reply-limit", "16", "--instance-quota", "9"},
       [](const Options& o) {
         // 64 threads and a reply limit of 16 are the edges of the accepted ranges. The refusal
         // table below has their neighbours, 65 and 15, so the two tests together pin both bounds.
         return o.threads == 64 && o.chat_reply_limit == 16 && o.instance_quota == 9;
       }},
      {{"--live-queue-limit", "1024"}, [](const Options& o) { return o.live_queue_limit == 1024; }},
      {{"--chat-requests-per-user", "64"},
       [](const Options& o) { return o.chat_requests_per_user == 64; }},
      {{"--proxy", "http://proxy.test:3128"},
       [](const Options& o) { return o.proxy == "http://proxy.test:3128"; }},
      {{"--proxy", ""}, [](const Options& o) { return o.proxy.empty(); }},
  };
  for (const auto& t : cases) {
    const auto p = parse(t.args);
    // Has to be an ASSERT: the lines below dereference p.options, which is empty after a refusal.
    // The parser's own message is printed to show why.
    ASSERT_TRUE(p.options) << t.args.front() << ": " << p.err;
    EXPECT_EQ(p.exit_code, 0) << t.args.front();
    EXPECT_TRUE(t.holds(*p.options)) << t.args.front();
  }
}

TEST(Options, DataDirectoryDefaultsUnderXdgDataHome) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  // XDG_DATA_HOME is set before this call, with the overwrite flag, so a value from the
  // developer's environment cannot decide the result. With no --data given, the program's name is
  // appended to that directory.
  const auto p = parse({});
  ASSERT_TRUE(p.options);
  EXPECT_EQ(p.options->data_dir, "/tmp/xdg-test/orvanta-platform");
}

TEST(Options, RefusedValuesNameTheOptionAndExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    // Holds only the middle of the error output; the loop adds the program name before it and the
    // start of the usage text after it.
    std::string message;
  } cases[] = {
      {{"--listen", "127.0.0.1"}, "--listen needs HOST:PORT"},
      {{"--listen", "127.0.0.1:65536"}, "--listen needs HOST:PORT"},
      {{"--listen", "name.test:80"}, "--listen needs HOST:PORT"},
      {{"--gateway-listen"}, "--gateway-listen needs HOST:PORT"},
      {{"--port-pool", "18899-18800"}, "--port-pool needs FIRST-LAST"},
      {{"--port-pool", "0-10"}, "--port-pool needs FIRST-LAST"},
      {{"--gateway-stream-interval", "10001"},
       "--gateway-stream-interval needs milliseconds from 0 to 10000"},
      {{"--data", ""}, "--data needs a directory"},
      {{"--allow-origin"}, "--allow-origin needs an origin"},
      {{"--interface-origin", "http://ui.test/app"},
       "--interface-origin needs an origin such as http://127.0.0.1:8730"},
      {{"--interface-origin", "ftp://ui.test"},
       "--interface-origin needs an origin such as http://127.0.0.1:8730"},
      {{"--allow-host", ""}, "--allow-host needs a host name"},
      {{"--trusted-proxy", "proxy.test"}, "--trusted-proxy needs an IP address"},
      {{"--max-connections", "0"}, "--max-connections needs a number from 1 to 100000"},
      {{"--anonymous-per-address", "100001"},
       "--anonymous-per-address needs a number from 1 to 100000"},
      {{"--header-timeout", "3601"}, "--header-timeout needs a number of seconds from 1 to 3600"},
      {{"--admin-phone", "23800000000"}, "--admin-phone needs an 11-digit mobile number"},
      {{"--threads", "65"}, "--threads needs a number from 1 to 64"},
      {{"--chat-reply-limit", "15"}, "--chat-reply-limit needs a number from 16 to 67108864"},
      {{"--sign-in-failures", "1x"}, "--sign-in-failures needs a number from 1 to 1000"},
      {{"--live-queue-limit", "1023"}, "--live-queue-limit needs bytes from 1024 to 4294967296"},
      {{"--test-clock-file"}, "--test-clock-file needs a file"},
      {{"--proxy"}, "--proxy needs a URL such as http://proxy.example:3128"},
      {{"--proxy", "socks5://proxy.test:1080"},
       "--proxy needs a URL such as http://proxy.example:3128"},
      {{"--verbose"}, "unknown option --verbose"},
  };
  // The rows cover options with their value missing, malformed values and numbers just outside a
  // range, such as 10001 where 10000 is the maximum.
  for (const auto& t : cases) {
    const auto p = parse(t.args);
    EXPECT_FALSE(p.options) << t.message;
    EXPECT_EQ(p.exit_code, 2) << t.message;
    // rfind with position 0 can match only at the very start, so this is a prefix test. For
    // "--threads 65" the output must begin "orvanta-platform: --threads needs a number from 1 to
    // 64", then a new line and "Usage: "; the rest of the usage text is left open.
    EXPECT_EQ(p.err.rfind("orvanta-platform: " + t.message + "\nUsage: ", 0), 0u) << p.err;
  }
}

TEST(Options, HelpAndVersionPrintAndEndWithZero) {
  for (const char* arg : {"--help", "-h", "--version"}) {
    // The unknown option at the end would give exit code 2 if it were reached. Ending with 0 and
    // an empty error stream therefore shows that parsing stops at the help or version argument,
    // even after a valid option.
    const auto p = parse({"--threads", "2", arg, "--no-such-option"});
    EXPECT_FALSE(p.options) << arg;
    EXPECT_EQ(p.exit_code, 0) << arg;
    EXPECT_TRUE(p.err.empty()) << arg;
    const std::string expected = std::string(arg) == "--version"
                                     ? std::string(build::kProductName) + " " + build::kVersion
                                     : "Usage: orvanta-platform [options]";
    // Again a prefix test, so the list of options after the usage line can grow without breaking
    // it.
    EXPECT_EQ(p.out.rfind(expected, 0), 0u) << arg << ": " << p.out;
  }
}

}  // namespace
}  // namespace orvanta
