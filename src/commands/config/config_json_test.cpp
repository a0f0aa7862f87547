/*
 * Pins the JSON form of the configuration in both directions. full_record and kFullText are two
 * views of the same data, used to check the writer byte by byte and the reader by a round trip.
 * with_instance_fields builds near-valid texts for the tables of accepted and refused input, where
 * each row varies one aspect. Further tests cover float formatting, duplicate-key scope and the
 * value form of a record.
 */
#include "commands/config/config_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvanta::config {
namespace {

// One instance with every field set, and the exact text the file form gives it.
ConfigData full_record() {
  ConfigData d;
  OpenClawInstance i;
  i.id = "a1";
  // Mixes non-ASCII text with quotes, so the expected output shows the quotes escaped and the
  // characters left as UTF-8.
  i.name = "节点 \"一\"";
  i.host = "10.0.0.2";
  i.port = 8080;
  i.token = "t\\k";
  i.instanceUrl = "http://10.0.0.2:8080/";
  i.connectionMode = "url";
  i.group = "g";
  i.tasks = {"x"};
  // Empty on purpose, to sit beside the one-element `tasks` and show both list layouts in one
  // text.
  i.models = {};
  i.resource = "r\n2";
  i.status = "online";
  i.lastActive = "2026-04-06T09:05:03Z";
  // 3.0f checks that a whole number keeps its ".0", and 0.1f that no digits of the wider double
  // expansion appear.
  i.resourceUsage = ResourceUsage{0.1f, 3.0f, 12.5f, 7};
  d.instances.push_back(i);
  // 0 and 4294967295 are the two ends of the 32-bit unsigned range.
  d.config = {"light", 0, {1, 4294967295u}};
  return d;
}

// The raw string ends right after the last brace, so the comparison also proves that the writer
// adds no final newline. Escapes such as \n inside it are two literal characters, as in the file.
constexpr const char* kFullText = R"({
  "instances": [
    {
      "id": "a1",
      "name": "节点 \"一\"",
      "host": "10.0.0.2",
      "port": 8080,
      "token": "t\\k",
      "instanceUrl": "http://10.0.0.2:8080/",
      "connectionMode": "url",
      "group": "g",
      "tasks": [
        "x"
      ],
      "models": [],
      "resource": "r\n2",
      "status": "online",
      "lastActive": "2026-04-06T09:05:03Z",
      "resourceUsage": {
        "cpu": 0.1,
        "memory": 3.0,
        "gpu": 12.5,
        "taskQueue": 7
      }
    }
  ],
  "config": {
    "theme": "light",
    "refreshInterval": 0,
    "windowSize": {
      "width": 1,
      "height": 4294967295
    }
  }
})";

TEST(ConfigWriter, WritesTheFileFormByteForByte) {
  EXPECT_EQ(write_config_json(full_record()), kFullText);
}

TEST(ConfigWriter, LeavesOutOptionalFieldsWithoutValueAndWritesEmptyLists) {
  ConfigData d = full_record();
  auto& i = d.instances[0];
  i.token.reset();
  i.instanceUrl.reset();
  i.connectionMode.reset();
  i.resourceUsage->gpu.reset();
  const std::string text = write_config_json(d);
  // Searching for "null" as well rules out a writer that keeps a key and gives it a null value.
  for (const char* key : {"token", "instanceUrl", "connectionMode", "gpu", "null"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  d.instances.clear();
  // The first 22 characters run from the opening brace to the first indent space before `config`,
  // enough to show "[]" on one line and the comma after it.
  EXPECT_EQ(write_config_json(d).substr(0, 22), "{\n  \"instances\": [],\n ");
}

TEST(ConfigWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  ConfigData d = full_record();
  d.config.theme = "a\"b\\c/d\x01\x1f\t\b\f\r\x7f 中文";
  const std::string text = write_config_json(d);
  // The literal is in two parts because 0x7f must be a real byte, which a raw string cannot
  // express as an escape.
  EXPECT_NE(text.find(R"("theme": "a\"b\\c/d\u0001\u001f\t\b\f\r)"
                      "\x7f 中文\""),
            std::string::npos)
      << text;
}

// The rows take different paths through format_float: 16777216 gains ".0", 1e20 loses the plus
// sign of its exponent, 1.5e-7 loses a padding zero, and values that are not finite become "null".
TEST(ConfigWriter, FormatsFloatsShortestWithWholeNumbersMarked) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {3.0f, "3.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {1e20f, "1e20"},
      {1.5e-7f, "1.5e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text) << c.value;
    // Reading the text back must give the same float, which shows that the short form loses
    // nothing. "null" is no number, so those rows skip this.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stof(c.text), c.value) << c.text;
    }
  }
}

TEST(ConfigReader, ReadsBackWhatItWrites) {
  auto parsed = parse_config(kFullText);
  // GoogleTest evaluates the streamed message only when the assertion fails, so
  // std::get<std::string> does not throw when the variant holds a ConfigData. Later tests rely on
  // the same behaviour.
  ASSERT_TRUE(std::holds_alternative<ConfigData>(parsed)) << std::get<std::string>(parsed);
  EXPECT_EQ(write_config_json(std::get<ConfigData>(parsed)), kFullText);
}

// A valid file with one instance whose members are the base ones with
// `overrides` ("key": raw JSON) replacing or added to them.
std::string with_instance_fields(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Values are raw JSON and are inserted without checks. That lets a caller smuggle in extra
  // members: giving `group` the text "g","port":2 produces an object with two `port` keys.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"id", R"("i")"},     {"name", R"("n")"},      {"host", R"("h")"}, {"port", "1"},
      {"group", R"("g")"},  {"tasks", "[]"},         {"models", "[]"},   {"resource", R"("r")"},
      {"status", R"("s")"}, {"lastActive", R"("l")"}};
  for (const auto& field : overrides) {
    auto it =
        std::find_if(fields.begin(), fields.end(), [&](auto& f) { return f.first == field.first; });
    // Replacing in place keeps the key unique; a key outside the base set, such as `token`, is
    // appended.
    if (it != fields.end()) {
      it->second = field.second;
    } else {
      fields.push_back(field);
    }
  }
  std::string instance;
  for (const auto& [key, raw] : fields)
    instance += (instance.empty() ? "" : ",") + ("\"" + key + "\":" + raw);
  return R"({"instances":[{)" + instance +
         R"(}],"config":{"theme":"dark","refreshInterval":10,"windowSize":{"width":1400,"height":900}}})";
}

// Each row must parse to a record; apart from the kind of result, the values read are not examined
// here.
TEST(ConfigReader, AcceptsTheAllowedForms) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"minimal", with_instance_fields({})},
      {"white space around", " \n\t" + with_instance_fields({}) + " \r\n "},
      {"optional fields null", with_instance_fields({{"token", "null"},
                                                     {"instanceUrl", "null"},
                                                     {"connectionMode", "null"},
                                                     {"resourceUsage", "null"}})},
      {"unknown keys at every level",
       R"({"x":{"y":[1,{"z":2}]},"instances":[],"config":{"theme":"t","refreshInterval":0,)"
       R"("windowSize":{"width":0,"height":0,"depth":3},"extra":true}})"},
      {"floats from integers and exponents",
       with_instance_fields(
           {{"resourceUsage", R"({"cpu":1,"memory":2.5e1,"gpu":-3,"taskQueue":0})"}})},
      {"largest integers",
       with_instance_fields({{"resourceUsage", R"({"cpu":0,"memory":0,"taskQueue":4294967295})"}})},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    EXPECT_TRUE(std::holds_alternative<ConfigData>(parsed))
        << c.name << ": " << std::get<std::string>(parsed);
  }
}

// Rows check a fragment of the message, so they can pin the reason, the place or both. The
// trailing-value row matches just the start of the column number: the base text is 225 bytes long,
// a space follows, and the stray brace is at column 227. The port of 18446744073709551616 is 2^64,
// one past the largest unsigned 64-bit integer, so it is read as a double and refused for its
// type.
TEST(ConfigReader, RejectsWithTheReasonAndPlace) {
  const struct {
    const char* name;
    std::string text;
    const char* error;  // expected to be contained in the message
  } cases[] = {
      {"empty text", "", "incomplete"},
      {"object without fields", "{}", "missing field `instances`"},
      {"list", "[]", "invalid type: sequence, expected struct ConfigData"},
      {"not JSON", "hello", "line 1 column 1"},
      {"trailing value", with_instance_fields({}) + " {}",
       "trailing characters at line 1 column 2"},
      {"comment", "// c\n" + with_instance_fields({}), "syntax"},
      {"port too large", with_instance_fields({{"port", "70000"}}),
       "integer `70000`, expected u16 at instances[0].port"},
      {"port negative", with_instance_fields({{"port", "-1"}}), "integer `-1`, expected u16"},
      {"port with fraction", with_instance_fields({{"port", "1.0"}}), "floating point"},
      {"port with exponent", with_instance_fields({{"port", "1e2"}}), "floating point"},
      {"port beyond 64 bits", with_instance_fields({{"port", "18446744073709551616"}}),
       "expected u16"},
      {"taskQueue past u32",
       with_instance_fields({{"resourceUsage", R"({"cpu":0,"memory":0,"taskQueue":4294967296})"}}),
       "expected u32 at instances[0].resourceUsage.taskQueue"},
      {"refreshInterval negative",
       R"({"instances":[],"config":{"theme":"t","refreshInterval":-5,)"
       R"("windowSize":{"width":0,"height":0}}})",
       "at config.refreshInterval"},
      {"missing height",
       R"({"instances":[],"config":{"theme":"t","refreshInterval":1,"windowSize":{"width":0}}})",
       "missing field `height` at config.windowSize"},
      {"text field given a number", with_instance_fields({{"token", "5"}}),
       "invalid type: integer `5`, expected a string at instances[0].token"},
      {"required text null", R"({"instances":[{"id":null}],"config":{}})",
       "invalid type: null, expected a string at instances[0].id"},
      {"list item not text", with_instance_fields({{"tasks", R"(["a",true])"}}),
       "at instances[0].tasks[1]"},
      {"float given text",
       with_instance_fields({{"resourceUsage", R"({"cpu":"1","memory":0,"taskQueue":0})"}}),
       "expected f32"},
      {"cpu null",
       with_instance_fields({{"resourceUsage", R"({"cpu":null,"memory":0,"taskQueue":0})"}}),
       "expected f32"},
      {"duplicate known key", with_instance_fields({{"group", R"("g","port":2)"}}),
       "duplicate field `port`"},
      {"duplicate unknown key", R"({"instances":[],"x":{"a":1,"a":2},"config":{}})",
       "duplicate field `a`"},
      {"duplicate top-level key", R"({"instances":[],"instances":[]})", "duplicate field"},
      {"invalid UTF-8 in a string", with_instance_fields({{"token", "\"\xff\""}}), "syntax error"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    // Stops the test on an accepted text, because the std::get in the next check would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.name;
    EXPECT_NE(std::get<std::string>(parsed).find(c.error), std::string::npos)
        << c.name << ": " << std::get<std::string>(parsed);
  }
}

// `theme` occurs under `config` and again under the unknown `u`, where it is even a number.
// Neither counts as a duplicate or a mismatch, since key sets are kept per object and Reader does
// not look inside unknown keys.
TEST(ConfigReader, SameKeyInSeparateObjectsIsFine) {
  auto parsed = parse_config(R"({"instances":[],"config":{"theme":"t","refreshInterval":1,)"
                             R"("windowSize":{"width":1,"height":2}},"u":{"theme":1}})");
  EXPECT_TRUE(std::holds_alternative<ConfigData>(parsed));
}

TEST(ConfigReader, NullGpuIsAbsentAndFloatsReadAs32Bit) {
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so narrowing turns it into
  // infinity.
  auto parsed = parse_config(with_instance_fields(
      {{"resourceUsage", R"({"cpu":0.1,"memory":1e39,"gpu":null,"taskQueue":3})"}}));
  ASSERT_TRUE(std::holds_alternative<ConfigData>(parsed));
  const ResourceUsage& u = *std::get<ConfigData>(parsed).instances[0].resourceUsage;
  EXPECT_EQ(u.cpu, 0.1f);
  EXPECT_TRUE(std::isinf(u.memory));
  EXPECT_FALSE(u.gpu.has_value());
}

TEST(ConfigValue, MirrorsTheFileForm) {
  const boost::json::value v = config_to_value(full_record());
  const auto& usage = v.at("instances").at(0).at("resourceUsage");
  // The page sees 0.1, not the nearest double to the 32-bit value (0.10000000149...).
  EXPECT_EQ(usage.at("cpu").as_double(), 0.1);
  EXPECT_EQ(usage.at("memory").as_double(), 3.0);
  EXPECT_EQ(usage.at("taskQueue").as_int64(), 7);
  // This height does not fit a signed 32-bit integer, but the parsed value holds it as int64.
  EXPECT_EQ(v.at("config").at("windowSize").at("height").as_int64(), 4294967295);
  EXPECT_FALSE(v.at("instances").at(0).as_object().contains("missing"));
}

}  // namespace
}  // namespace orvanta::config
