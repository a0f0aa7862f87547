#include "main/command_registry.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orvanta {
namespace {
namespace json = boost::json;

// Turns the asynchronous invoke into a blocking call. The callback may hold the local promise by
// reference because get() does not return before the answer has been set; this relies on the
// registry answering exactly once, since a handler that stayed silent would block the test here.
CommandResult call(CommandRegistry& registry, std::string_view name, const json::value& args) {
  std::promise<CommandResult> promise;
  auto future = promise.get_future();
  registry.invoke(name, args, [&promise](CommandResult r) { promise.set_value(std::move(r)); });
  return future.get();
}

// A command shaped like http_request, to check the readers' rejection texts.
void add_request_like(CommandRegistry& registry) {
  registry.add("http_request", [](const json::object& args, CommandDone done) {
    // A reader that rejects its argument throws ArgError out of the handler before done is
    // reached, so the rejection the test sees has to be made by the registry.
    auto url = require_string(args, "http_request", "url");
    auto body = optional_string(args, "http_request", "body");
    auto headers = optional_string_pairs(args, "http_request", "headers");
    json::object out{{"url", url}, {"body", body ? json::value(*body) : json::value(nullptr)}};
    // The count tells an absent or null list (-1) from an empty one (0).
    out["headers"] = headers ? static_cast<std::int64_t>(headers->size()) : -1;
    done(CommandResult::success(std::move(out)));
  });
}

TEST(CommandRegistry, RejectionTexts) {
  WorkerPool pool(2);
  CommandRegistry registry(pool);
  add_request_like(registry);
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"no_such_command", "{}", "Command no_such_command not found"},
      {"HTTP_REQUEST", "{}", "Command HTTP_REQUEST not found"},
      {"http_request", "{}", "command http_request missing required key url"},
      {"http_request", "[1,2]", "command http_request missing required key url"},
      {"http_request", R"({"url":5})",
       "invalid args `url` for command `http_request`: invalid type: integer `5`, expected a "
       "string"},
      {"http_request", R"({"url":null})",
       "invalid args `url` for command `http_request`: invalid type: null, expected a string"},
      {"http_request", R"({"url":"u","body":true})",
       "invalid args `body` for command `http_request`: invalid type: boolean `true`, expected a "
       "string"},
      {"http_request", R"({"url":"u","headers":{"a":"b"}})",
       "invalid args `headers` for command `http_request`: invalid type: map, expected a "
       "sequence"},
      {"http_request", R"({"url":"u","headers":[["a"]]})",
       "invalid args `headers` for command `http_request`: invalid length 1, expected a tuple of "
       "size 2"},
      {"http_request", R"({"url":"u","headers":[["a",1.5]]})",
       "invalid args `headers` for command `http_request`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"http_request", R"({"url":"u","headers":["a"]})",
       "invalid args `headers` for command `http_request`: invalid type: string \"a\", expected a "
       "tuple of size 2"},
  };
  // The rows also pin two rules of invoke: names are case-sensitive, so HTTP_REQUEST is unknown,
  // and an array as arguments counts as an empty object, so [1,2] is reported as a missing url.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CommandResult r = call(registry, c.command, json::parse(c.args));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(CommandRegistry, ResolvesWithOptionalArgumentsAbsentOrNull) {
  WorkerPool pool(2);
  CommandRegistry registry(pool);
  add_request_like(registry);
  CommandResult r = call(registry, "http_request",
                         json::parse(R"({"url":"u","body":null,"headers":[["a","b"]],"x":1})"));
  ASSERT_TRUE(r.ok) << r.error;
  // Boost.JSON objects keep insertion order, so comparing the serialized text is stable. The null
  // body reads as absent, the one header pair gives 1, and the unknown key x is ignored.
  EXPECT_EQ(json::serialize(r.value), R"({"url":"u","body":null,"headers":1})");
}

TEST(CommandRegistry, HandlerRunsOffTheCallingThreadAndAnswersOnce) {
  WorkerPool pool(2);
  CommandRegistry registry(pool);
  // Answers, answers again and then throws: just the first of the three may reach the caller.
  registry.add("twice", [](const json::object&, CommandDone done) {
    done(CommandResult::success(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    done(CommandResult::failure("second answer"));
    throw std::runtime_error("after answering");
  });
  registry.add("throws",
               [](const json::object&, CommandDone) { throw std::runtime_error("disk on fire"); });
  std::atomic<int> answers = 0;
  std::promise<CommandResult> first;
  registry.invoke("twice", json::object{}, [&](CommandResult r) {
    // The counter rises on every answer but the promise is set on the first one, because a second
    // set_value would itself throw.
    if (answers++ == 0) first.set_value(std::move(r));
  });
  CommandResult r = first.get_future().get();
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.value.as_uint64(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
  CommandResult thrown = call(registry, "throws", json::object{});
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.error, "disk on fire");
  EXPECT_EQ(answers.load(), 1);
}

TEST(WorkerPool, TasksOverlap) {
  WorkerPool pool(2);
  std::promise<void> a_started, b_started;
  // Shared futures can be copied, so each task holds its own handle on the other's start signal.
  auto a = a_started.get_future().share();
  auto b = b_started.get_future().share();
  std::promise<bool> both;
  // Each task waits for the other to start: this only finishes if they run at once.
  pool.post([&, b] {
    a_started.set_value();
    b.wait();
  });
  pool.post([&, a] {
    b_started.set_value();
    both.set_value(a.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  });
  EXPECT_TRUE(both.get_future().get());
}

}  // namespace
}  // namespace orvanta
