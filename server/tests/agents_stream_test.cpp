// Upstream event streams fed in awkward pieces.
#include <gtest/gtest.h>

#include "agents/attempt.h"
#include "agents/prices.h"
#include "agents/stream_parser.h"

namespace {

using namespace orvanta::agents;

// The input cut at `cuts` (byte offsets, ascending).
std::vector<std::string> split_at(const std::string& text, const std::vector<std::size_t>& cuts) {
  // Cuts {1, 3} turn "abcd" into "a", "bc" and "d": n cuts give n + 1 pieces. The offsets must not
  // descend, because cut - from is unsigned and would wrap around.
  std::vector<std::string> out;
  std::size_t from = 0;
  for (auto cut : cuts) {
    out.push_back(text.substr(from, cut - from));
    from = cut;
  }
  out.push_back(text.substr(from));
  return out;
}

// Every way of cutting the text once, and the text one byte at a time.
std::vector<std::vector<std::string>> all_splits(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  // Both ends are included, so an empty first or last chunk is tried as well. Cutting by bytes
  // also splits multi-byte characters and CR LF pairs.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) out.push_back(split_at(text, {cut}));
  std::vector<std::size_t> every;
  // Runs from 1 to size - 1 so that no piece is empty: "abc" is cut at 1 and 2.
  for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
  out.push_back(split_at(text, every));
  return out;
}

struct Outcome {
  std::string text;
  std::optional<Usage> usage;
  std::optional<std::string> error;
  bool done = false;
};

// Feeds one parser chunk by chunk, as a connection would, and gathers the result. Text adds up
// over the chunks, while the latest usage and error win.
Outcome run(Protocol protocol, const std::vector<std::string>& chunks) {
  StreamParser parser(protocol);
  Outcome o;
  for (const auto& chunk : chunks) {
    auto u = parser.feed(chunk);
    o.text += u.text;
    if (u.usage) o.usage = u.usage;
    if (u.error) o.error = u.error;
    // Overwritten by each feed, so after the end the parser must keep reporting done for later
    // chunks too.
    o.done = u.done;
  }
  return o;
}

TEST(SseDecoder, SameEventsHoweverTheStreamIsCut) {
  // LF, CR LF and lone CR endings, a comment, two data lines, an event name.
  const std::string stream =
      ": keep-alive\r\n"
      "data: one\n\n"
      "event: delta\r\ndata: 两行\r\ndata: second\r\n\r\n"
      "data:no-space\r\r"
      "data: {\"a\":1}\n\n";
  // The comment line yields no event. Two data lines are joined by a line feed, a single space
  // after the colon is dropped, and the name "delta" does not carry over to the next event.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"", "one"}, {"delta", "两行\nsecond"}, {"", "no-space"}, {"", "{\"a\":1}"}};
  for (const auto& chunks : all_splits(stream)) {
    // A decoder keeps unfinished lines between calls, so each way of cutting needs a new one.
    SseDecoder decoder;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& chunk : chunks) {
      for (auto& e : decoder.feed(chunk)) got.emplace_back(e.event, e.data);
    }
    ASSERT_EQ(got, expected) << "first chunk: " << chunks.front().size() << " bytes";
  }
}

TEST(SseDecoder, CrLfSplitBetweenChunksIsOneLineEnd) {
  SseDecoder decoder;
  // The CR may be half of a CR LF, and the event stays open because no blank line has come yet.
  EXPECT_TRUE(decoder.feed("data: a\r").empty());
  // The LF completes the CR LF; only the following blank line ends the event.
  EXPECT_TRUE(decoder.feed("\n").empty());
  const auto events = decoder.feed("\r\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "a");
}

TEST(StreamParser, TextUsageAndEndOfBothProtocols) {
  // Text after the end marker must be ignored in both streams. The OpenAI usage comes in a chunk
  // with no choices. Anthropic reports in two places: 30 input tokens at the start, and an output
  // count of 1 that the later 9 replaces.
  const struct {
    Protocol protocol;
    std::string stream;
    std::string text;
    std::int64_t input, output;
  } cases[] = {
      {Protocol::openai,
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}\r\n\r\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"，世界\"},\"finish_reason\":null}]}\n\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5}}\n\n"
       "data: [DONE]\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n",
       "你好，世界", 12, 5},
      {Protocol::anthropic,
       "event: message_start\n"
       "data: "
       "{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":30,\"output_tokens\":"
       "1}}}\n\n"
       "event: content_block_start\n"
       "data: "
       "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\","
       "\"text\":\"\"}}\n\n"
       "event: ping\ndata: {\"type\":\"ping\"}\n\n"
       "event: content_block_delta\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"方案\"}}"
       "\n\n"
       "event: content_block_delta\r\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"如下\"}}"
       "\r\n\r\n"
       "event: message_delta\n"
       "data: "
       "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_"
       "tokens\":9}}\n\n"
       "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"
       "event: content_block_delta\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"after\"}}"
       "\n\n",
       "方案如下", 30, 9},
  };
  for (const auto& c : cases) {
    for (const auto& chunks : all_splits(c.stream)) {
      const auto o = run(c.protocol, chunks);
      ASSERT_EQ(o.text, c.text);
      ASSERT_TRUE(o.usage);
      EXPECT_EQ(o.usage->input_tokens, c.input);
      EXPECT_EQ(o.usage->output_tokens, c.output);
      EXPECT_TRUE(o.done);
      EXPECT_FALSE(o.error);
    }
  }
}

TEST(StreamParser, ErrorsEndTheStream) {
  // An error keeps the text received before it, drops what follows and marks the stream done. The
  // message comes from the upstream's error object, or is a fixed text where the data is not JSON.
  const struct {
    const char* name;
    Protocol protocol;
    std::string stream;
    std::string text;
    std::string error;
  } cases[] = {
      {"openai error object", Protocol::openai,
       "data: {\"choices\":[{\"delta\":{\"content\":\"半\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"rate limited\"}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"不再\"}}]}\n\n",
       "半", "rate limited"},
      {"anthropic error event", Protocol::anthropic,
       "event: error\ndata: "
       "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"
       "\n\n",
       "", "Overloaded"},
      {"data that is not JSON", Protocol::openai, "data: <html>\n\n", "",
       "上游返回了无法解析的数据"},
  };
  for (const auto& c : cases) {
    for (const auto& chunks : all_splits(c.stream)) {
      const auto o = run(c.protocol, chunks);
      EXPECT_EQ(o.text, c.text) << c.name;
      ASSERT_TRUE(o.error) << c.name;
      EXPECT_EQ(*o.error, c.error) << c.name;
      EXPECT_TRUE(o.done) << c.name;
    }
  }
}

TEST(StreamParser, EndlessLineIsAnError) {
  StreamParser parser(Protocol::openai);
  const std::string piece(64 * 1024, 'x');
  std::optional<std::string> error;
  // At most 20 times 64 KiB, 1,310,720 bytes, arrive without a line end. The parser must give up
  // within that instead of buffering on; the loop stops at the first error.
  for (int i = 0; i < 20 && !error; ++i) error = parser.feed(piece).error;
  EXPECT_TRUE(error);
}

TEST(StreamParser, RefusedCallNamesTheUpstreamMessage) {
  // The upstream's message is appended when the body is JSON that carries one; the HTML page below
  // is not quoted.
  EXPECT_EQ(upstream_failure(401, R"({"error":{"message":"Invalid API key"}})"),
            "上游服务返回 HTTP 401：Invalid API key");
  EXPECT_EQ(upstream_failure(502, "<html>bad gateway</html>"), "上游服务返回 HTTP 502");
}

// Model and address stay the same, so the provider is what varies between the attempts.
RouteDecision direct_decision(std::string provider) {
  RouteDecision d;
  d.route = Route::direct;
  d.member_type = MemberType::advisor;
  d.reason = "顾问型成员直连";
  d.model = "gpt-4o";
  ModelConfigKey c;
  c.provider = std::move(provider);
  c.base_url = "https://api.example.com/v1";
  c.api_key = "k";
  c.models = {"gpt-4o"};
  d.direct = DirectTarget{c};
  return d;
}

TEST(Attempt, RecordCarriesOutcomeTokensAndCost) {
  RouteInput in;
  in.member_id = "m1";
  in.member_name = "产品小云";
  Prompt prompt;
  prompt.system = "系统";                    // 2 characters
  prompt.messages = {{"user", "你好世界"}};  // 4 characters
  // The expected cost is computed from this same table, so the test does not depend on the prices
  // themselves.
  const auto& prices = PriceTable::builtin();

  // No usage in the stream: estimated from characters.
  Attempt estimated(direct_decision("openai"), in, prompt);
  estimated.feed("data: {\"choices\":[{\"delta\":{\"content\":\"好的\"}}]}\n\ndata: [DONE]\n\n");
  auto r = estimated.finish(true, "", 5, "群", 9);
  EXPECT_EQ(r.member_name, "产品小云");
  EXPECT_EQ(r.member_type, "advisor");
  EXPECT_EQ(r.route, "direct");
  EXPECT_EQ(r.provider, "openai");
  EXPECT_EQ(r.group_id, 5);
  EXPECT_EQ(r.user_id, 9);
  EXPECT_TRUE(r.success);
  // The 2 characters of system text and 4 of the message make 6 input tokens, one per character
  // here; the reply "好的" gives 2.
  EXPECT_EQ(r.usage.input_tokens, 6);
  EXPECT_EQ(r.usage.output_tokens, 2);
  EXPECT_DOUBLE_EQ(r.cost_yuan, prices.cost_yuan("openai", "gpt-4o", {6, 2}));

  // Usage reported by an Anthropic stream wins.
  Attempt reported(direct_decision("anthropic"), in, prompt);
  reported.feed(
      "data: "
      "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"嗯\"}}\n\n"
      "data: "
      "{\"type\":\"message_delta\",\"usage\":{\"input_tokens\":100,\"output_tokens\":40}}\n\n");
  EXPECT_TRUE(reported.has_content());
  r = reported.finish(true, "", 5, "群", 9);
  // An estimate would have given 6 and 1, so 100 and 40 can only come from the stream. No
  // message_stop was fed, and the record is still complete.
  EXPECT_EQ(r.usage.input_tokens, 100);
  EXPECT_EQ(r.usage.output_tokens, 40);

  // A failure before any text: no tokens, no cost, and the error kept.
  Attempt failed(direct_decision("openai"), in, prompt);
  EXPECT_FALSE(failed.has_content());
  // Nothing was fed to this attempt, so the 6 characters of its prompt are not estimated as input
  // tokens either.
  r = failed.finish(false, "连接超时", 5, "群", 9);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "连接超时");
  EXPECT_EQ(r.usage.input_tokens, 0);
  EXPECT_DOUBLE_EQ(r.cost_yuan, 0);
}

}  // namespace
