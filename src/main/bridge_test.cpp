/*
 * Tests the check on external addresses, the open_external command and the bridge's replies,
 * without starting a real program. Launch stands in for the desktop's handler: it records each
 * call and returns whatever failure the test has set. The bridge test sends JSON text through a
 * real registry and worker pool, and ask turns the callback into a plain return value. Replies are
 * compared as exact text, so wording and key order count.
 */
#include "main/bridge.h"

#include <gtest/gtest.h>

#include <future>

#include "main/open_external.h"

namespace orvanta {
namespace {
namespace json = boost::json;

TEST(OpenExternal, AddressCheck) {
  // The rows mark the edges of the pattern: one character after the https prefix is refused and
  // two are accepted, and the same holds for tel. An upper-case scheme or a leading space is
  // refused too, so the address is matched exactly as given.
  struct Case {
    const char* address;
    bool accepted;
  } cases[] = {
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<b>x</b>", false},
      {"smb://server/share", false},
      {"https://a", false},
      {"https://", false},
      {"mailto:", false},
      {"tel:1", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https://ab", true},
      {"http://example.com/path?q=1", true},
      {"https://example.com", true},
      {"mailto:x1", true},
      {"mailto:someone@example.com", true},
      {"tel:12", true},
      {"tel:+8613800000000", false},
  };
  for (const auto& c : cases) {
    auto error = check_external_address(c.address);
    EXPECT_EQ(!error.has_value(), c.accepted) << c.address;
    if (error) {
      // A refusal must quote the pattern, so that the caller can see which addresses are accepted.
      EXPECT_NE(error->find(kExternalAddressPattern), std::string::npos);
    }
  }
}

struct Launch {
  std::vector<std::pair<std::string, std::optional<std::string>>> calls;
  std::optional<std::string> fail;
  // The launcher holds a pointer to this object, so the Launch must outlive it. fail is read at
  // each call, which lets a test set it after earlier launches have succeeded; an empty fail means
  // the launch worked.
  ExternalLauncher launcher() {
    return [this](const std::string& a, const std::optional<std::string>& w) {
      calls.emplace_back(a, w);
      return fail;
    };
  }
};

TEST(OpenExternal, LaunchesOnlyCheckedAddressesAndKnownOpeners) {
  Launch launch;
  auto run = [&](const char* args) {
    return open_external(json::parse(args).as_object(), launch.launcher());
  };
  EXPECT_TRUE(run(R"({"path":"https://example.com"})").ok);
  EXPECT_TRUE(run(R"({"path":"https://example.com","with":null})").ok);
  EXPECT_TRUE(run(R"({"path":"https://example.com","with":"firefox"})").ok);
  EXPECT_FALSE(run(R"({"path":"javascript:void 0"})").ok);
  EXPECT_FALSE(run(R"({"path":"https://example.com","with":"/bin/sh"})").ok);
  EXPECT_FALSE(run(R"({"path":"https://example.com","with":"open"})").ok);
  EXPECT_EQ(run("{}").error, "command open_external missing required key path");
  EXPECT_EQ(run(R"({"path":["x"]})").error,
            "invalid args `path` for command `open_external`: invalid type: sequence, expected a "
            "string");
  // Only the first three runs may reach the launcher. A refused address, a refused opener or a bad
  // argument must stop before it, and a null "with" is accepted like a missing one.
  ASSERT_EQ(launch.calls.size(), 3u);
  EXPECT_EQ(launch.calls[2].second, "firefox");
  // Whatever text the launcher returns must come back unchanged as the command's error.
  launch.fail = "no handler for https";
  EXPECT_EQ(run(R"({"path":"https://example.com"})").error, "no handler for https");
}

std::string ask(Bridge& bridge, std::string_view message) {
  std::promise<std::string> answer;
  // The reply may come on this thread or on a worker. Waiting on the future covers both, and keeps
  // answer alive until the value has been set.
  auto future = answer.get_future();
  bridge.handle(message, [&answer](std::string text) { answer.set_value(std::move(text)); });
  return future.get();
}

TEST(Bridge, AnswersAndRejectionTexts) {
  WorkerPool pool(2);
  CommandRegistry registry(pool);
  registry.add("read_config", [](const json::object&, CommandDone done) {
    done(CommandResult::success(json::object{{"instances", json::array{}}}));
  });
  // This handler only reads its arguments. The readers throw on the worker thread, so the two
  // http_request failures below show that the registry turns an exception into a reply.
  registry.add("http_request", [](const json::object& args, CommandDone done) {
    require_string(args, "http_request", "url");
    optional_string_pairs(args, "http_request", "headers");
    done(CommandResult::success());
  });
  Bridge bridge(registry);
  Launch launch;
  bridge.add_shell_command(
      "open_external", [&](const json::object& a) { return open_external(a, launch.launcher()); });
  // The command would succeed if it ran, so the ACL error below proves that the permission is
  // checked first.
  bridge.add_shell_command(
      "window_close", [](const json::object&) { return CommandResult::success(); }, false);
  // The second row leaves out args and must give the same reply as an empty object. The headers
  // row passes a map where a list of pairs is needed, and its error names the key, the command and
  // both types.
  struct Case {
    const char* message;
    const char* reply;
  } cases[] = {
      {R"({"command":"read_config","args":{}})", R"({"ok":true,"value":{"instances":[]}})"},
      {R"({"command":"read_config"})", R"({"ok":true,"value":{"instances":[]}})"},
      {R"({"command":"open_external","args":{"path":"https://ab"}})",
       R"({"ok":true,"value":null})"},
      {R"({"command":"nope","args":{}})", R"({"ok":false,"error":"Command nope not found"})"},
      {R"({"command":"window_close","args":{}})",
       R"({"ok":false,"error":"Command window_close not allowed by ACL"})"},
      {R"({"command":"http_request","args":{"method":"GET"}})",
       R"({"ok":false,"error":"command http_request missing required key url"})"},
      {R"({"command":"http_request","args":{"url":"u","headers":{"a":"b"}}})",
       R"({"ok":false,"error":"invalid args `headers` for command `http_request`: invalid type: map, expected a sequence"})"},
      {R"({"args":{}})", R"({"ok":false,"error":"invalid IPC message: expected {command, args}"})"},
      {"not json", R"({"ok":false,"error":"invalid IPC message: expected {command, args}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(bridge, c.message), c.reply) << c.message;
  // Only the open_external row may launch anything.
  EXPECT_EQ(launch.calls.size(), 1u);
}

}  // namespace
}  // namespace orvanta
