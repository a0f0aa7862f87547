/*
 * Runs the store against real files in a private data directory and checks three things: the bytes
 * on disk, the captured log lines and the rejection texts. The fixture supplies the directory,
 * reads that expect success and a list of the copies moved aside. Expected files are either
 * spelled out in full or produced by parsing the input and serialising it again. The last test
 * runs writers and a reader at once to exercise the process-wide lock.
 */
#include "commands/config/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "commands/config/config_json.h"
#include "commands/config/config_test_support.h"

namespace orvanta::config {
namespace {

namespace fs = std::filesystem;

// The default file, with the stamp of `lastActive` left to the caller.
std::string default_text(const std::string& stamp) {
  // Compared byte for byte, so indentation, key order and the missing final newline all count. The
  // host is what sample_host must extract from the build setting.
  return R"({
  "instances": [
    {
      "id": "550e8400-e29b-41d4-a716-446655440001",
      "name": "本地 OpenClaw",
      "host": "127.0.0.1",
      "port": 19000,
      "token": "samplekey7",
      "connectionMode": "host-port",
      "group": "主控制",
      "tasks": [
        "通用任务",
        "对话交互"
      ],
      "models": [
        "tc-code-latest",
        "glm-5",
        "kimi-k2.5"
      ],
      "resource": "Linux Server, 8核, 16GB RAM",
      "status": "online",
      "lastActive": ")" +
         stamp + R"("
    }
  ],
  "config": {
    "theme": "dark",
    "refreshInterval": 10,
    "windowSize": {
      "width": 1400,
      "height": 900
    }
  }
})";
}

const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// The sinks capture `this`, so the object must stay in place and outlive every call that logs
// through them.
struct Captured {
  std::vector<std::string> out, err;
  LogSinks sinks() {
    return {[this](const std::string& l) { out.push_back(l); },
            [this](const std::string& l) { err.push_back(l); }};
  }
};

class ConfigStoreTest : public testing::DataDirTest {
 protected:
  ConfigData read_ok(Captured& log) {
    auto r = read_config(log.sinks());
    // The streamed std::get runs only when the expectation fails, which is when the variant does
    // hold a string. After a failure an empty record is returned, so the calling test goes on.
    EXPECT_TRUE(std::holds_alternative<ConfigData>(r)) << std::get<std::string>(r);
    return std::holds_alternative<ConfigData>(r) ? std::get<ConfigData>(r) : ConfigData{};
  }
  // The order is whatever the directory yields, so callers that compare several copies must sort.
  // The directory has to exist, or the iterator throws.
  std::vector<fs::path> kept_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir())) {
      if (e.path().filename().string().rfind("instances.json.corrupt-", 0) == 0) {
        out.push_back(e.path());
      }
    }
    return out;
  }
  // What the file holds once written from `text` (or `text` itself when it has no record).
  std::string as_written(const std::string& text) {
    // `text` must parse; otherwise std::get throws and the test fails.
    return write_config_json(std::get<ConfigData>(parse_config(text)));
  }
};

TEST_F(ConfigStoreTest, FirstStartCreatesDirectoryAndDefaultFile) {
  // SetUp only names this directory and does not create it, so the read below has to make the
  // whole path.
  ASSERT_FALSE(fs::exists(root_ / "data"));
  Captured log;
  const ConfigData d = read_ok(log);
  ASSERT_EQ(d.instances.size(), 1u);
  const std::string stamp = d.instances[0].lastActive;
  EXPECT_TRUE(std::regex_match(stamp, kStamp)) << stamp;
  // The stamp comes from the returned record, so this also shows that the file and the record
  // carry the same time.
  EXPECT_EQ(slurp(file()), default_text(stamp));
  EXPECT_EQ(write_config_json(d), default_text(stamp));
  EXPECT_TRUE(log.out.empty() && log.err.empty());
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds tokens";
}

TEST_F(ConfigStoreTest, ReadsAnExistingFileAndLogsOnlyPathAndLength) {
  // Written compactly, unlike the indented layout the writer produces, so any rewrite during the
  // read would change the bytes and fail the comparison below.
  const std::string text = R"({"instances":[{"id":"i","name":"n","host":"h","port":1,)"
                           R"("token":"secret-token-42","group":"g","tasks":[],"models":[],)"
                           R"("resource":"r","status":"s","lastActive":"l"}],)"
                           R"("config":{"theme":"t","refreshInterval":1,)"
                           R"("windowSize":{"width":2,"height":3}}})";
  put(text);
  Captured log;
  const ConfigData d = read_ok(log);
  EXPECT_EQ(d.instances.at(0).token, "secret-token-42");
  EXPECT_EQ(slurp(file()), text) << "a good file is never rewritten by a read";
  ASSERT_EQ(log.out.size(), 3u);
  EXPECT_EQ(log.out[0], "[DEBUG] 配置文件路径: \"" + file().string() + "\"");
  EXPECT_EQ(log.out[1], "[DEBUG] 配置文件内容: " + std::to_string(text.size()));
  EXPECT_EQ(log.out[2], "[DEBUG] 成功解析 1 个实例");
  EXPECT_TRUE(log.err.empty());
}

// Covers valid JSON of the wrong shape, empty and truncated text, and ports on both sides of the 0
// to 65535 range.
TEST_F(ConfigStoreTest, UnparsableFileIsKeptAsideAndReplacedByTheDefault) {
  const std::string port_70000 = R"({"instances":[{"id":"i","name":"n","host":"h","port":70000,)"
                                 R"("group":"g","tasks":[],"models":[],"resource":"r",)"
                                 R"("status":"s","lastActive":"l"}],"config":{}})";
  std::string port_minus_1 = port_70000;
  // The 5 is the length of "70000", so the port becomes -1 and the rest of the record stays valid.
  port_minus_1.replace(port_minus_1.find("70000"), 5, "-1");
  for (const std::string& text : {std::string("{}"), std::string("[]"), std::string(""),
                                  std::string("{\"instances\": [tru"), port_70000, port_minus_1}) {
    SCOPED_TRACE(text);
    // Clears the copy kept in the previous round, without which the count of one below would fail
    // from the second round on.
    fs::remove_all(dir());
    put(text);
    Captured log;
    const ConfigData d = read_ok(log);
    EXPECT_EQ(slurp(file()), default_text(d.instances.at(0).lastActive));
    ASSERT_EQ(log.err.size(), 2u);
    EXPECT_EQ(log.err[0].rfind("配置文件解析失败 (将创建默认配置): ", 0), 0u) << log.err[0];
    EXPECT_EQ(log.err[1], "[DEBUG] 解析失败的内容: " + std::to_string(text.size()));
    const auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(copies[0]), text);
  }
}

// Rounds that fall within one second share a stamp, so their copies differ only by the numeric
// suffix. Each put overwrites the default that the round before had created.
TEST_F(ConfigStoreTest, RepeatedCorruptionKeepsEveryCopy) {
  for (const char* text : {"one", "two", "three"}) {
    put(text);
    Captured log;
    read_ok(log);
  }
  std::vector<std::string> contents;
  for (const auto& p : kept_copies()) contents.push_back(slurp(p));
  std::sort(contents.begin(), contents.end());
  // Sorted alphabetically, which puts "three" before "two".
  EXPECT_EQ(contents, (std::vector<std::string>{"one", "three", "two"}));
}

TEST_F(ConfigStoreTest, UnreadableFileRejectsAndStaysAsItIs) {
  // The byte 0xff cannot occur in UTF-8, so the read stops at the encoding check before the parser
  // sees the text.
  put("{\"instances\": \"\xff\"}");
  Captured log;
  auto r = read_config(log.sinks());
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "读取配置文件失败: stream did not contain valid UTF-8");
  EXPECT_EQ(slurp(file()), "{\"instances\": \"\xff\"}");

  fs::remove(file());
  // stat succeeds on a directory, so the code goes on to read it and must report the failure
  // instead of creating a default.
  fs::create_directory(file());  // a directory where the file should be
  r = read_config(log.sinks());
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  // Only the prefix is compared, because the rest is the system's own error text.
  EXPECT_EQ(std::get<std::string>(r).rfind("读取配置文件失败: ", 0), 0u);
  EXPECT_TRUE(kept_copies().empty());
}

// An unknown key and optional fields given as null must both vanish from the file, and absent
// optional fields must not appear as null.
TEST_F(ConfigStoreTest, WriteKeepsRecordAsGivenAndDropsUnknownKeys) {
  const std::string given =
      R"({"instances":[{"id":"i","name":"n","host":"h","port":1,"group":"g","tasks":[],)"
      R"("models":[],"resource":"r","status":"s","lastActive":"l","color":"red",)"
      R"("token":null,"resourceUsage":{"cpu":0.1,"memory":3,"gpu":null,"taskQueue":0}}],)"
      R"("config":{"theme":"t","refreshInterval":1,"windowSize":{"width":2,"height":3}}})";
  ASSERT_TRUE(std::holds_alternative<std::monostate>(write_config_file(given)));
  const std::string text = slurp(file());
  for (const char* absent : {"color", "token", "instanceUrl", "connectionMode", "gpu", "null"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(text.find("\"cpu\": 0.1,\n"), std::string::npos);
  // The integer 3 comes back as 3.0 because the writer prints this field as a floating-point
  // number.
  EXPECT_NE(text.find("\"memory\": 3.0,\n"), std::string::npos);
  EXPECT_EQ(text, as_written(given));
}

// The first instance has both fields empty and the second has both set, so one write shows the
// filling and the leaving alone.
TEST_F(ConfigStoreTest, WriteFillsEmptyStatusAndLastActiveOnly) {
  const std::string given =
      R"({"instances":[)"
      R"({"id":"a","name":"n","host":"h","port":1,"group":"g","tasks":[],"models":[],)"
      R"("resource":"r","status":"","lastActive":""},)"
      R"({"id":"b","name":"n","host":"h","port":1,"group":"g","tasks":[],"models":[],)"
      R"("resource":"r","status":"busy","lastActive":"x"}],)"
      R"("config":{"theme":"t","refreshInterval":1,"windowSize":{"width":2,"height":3}}})";
  ASSERT_TRUE(std::holds_alternative<std::monostate>(write_config_file(given)));
  const ConfigData d = std::get<ConfigData>(parse_config(slurp(file())));
  EXPECT_EQ(d.instances[0].status, "offline");
  EXPECT_TRUE(std::regex_match(d.instances[0].lastActive, kStamp));
  EXPECT_EQ(d.instances[1].status, "busy");
  EXPECT_EQ(d.instances[1].lastActive, "x");
}

TEST_F(ConfigStoreTest, BadArgumentRejectsAndLeavesTheFile) {
  // Not a valid configuration itself: a write does not read the old file, so only the argument can
  // cause the rejections below.
  put("previous");
  // In turn: no JSON at all, JSON without the required fields, and text left over after a closed
  // object.
  for (const char* bad : {"not json", "{}", "{\"instances\":[],\"config\":{}} x"}) {
    auto r = write_config_file(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r).rfind("解析传入的配置数据失败: ", 0), 0u)
        << std::get<std::string>(r);
    EXPECT_EQ(slurp(file()), "previous");
  }
}

TEST_F(ConfigStoreTest, FailedWriteRejectsAndLeavesNoTemporaryFile) {
  // The temporary file is fully written before the rename fails, so the cleanup of a finished
  // temporary file is what gets tested.
  fs::create_directories(file());  // rename over a directory fails
  const ConfigData d = default_config();
  auto r = save_config(file(), d);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).rfind("写入配置文件失败: ", 0), 0u);
  // The single entry left is the directory standing at the file's path.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigStoreTest, PathErrors) {
  // Both variables are put back by TearDown, so the changes do not reach other tests.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto r = config_file_path();
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).rfind("无法获取应用数据目录: ", 0), 0u);

  // A relative XDG_DATA_HOME is ignored in favour of HOME.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", root_.c_str(), 1);
  r = config_file_path();
  ASSERT_TRUE(std::holds_alternative<fs::path>(r));
  EXPECT_EQ(std::get<fs::path>(r), root_ / ".local/share/com.tessaly.orvanta/instances.json");
  EXPECT_TRUE(fs::is_directory(root_ / ".local/share/com.tessaly.orvanta"));

  // A regular file where a parent directory is needed makes create_directories fail.
  std::ofstream(root_ / "plain") << "x";
  setenv("XDG_DATA_HOME", (root_ / "plain").c_str(), 1);
  r = config_file_path();
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).rfind("创建应用数据目录失败: ", 0), 0u);
  EXPECT_TRUE(std::holds_alternative<std::string>(read_config()));
  // "{}" would also be rejected by the parser, but the path is resolved first, so the path error
  // is the one returned.
  EXPECT_TRUE(std::holds_alternative<std::string>(write_config_file("{}")));
}

TEST_F(ConfigStoreTest, OverlappingReadsNeverSeeAWriteInProgress) {
  // Two records of very different sizes: a read that saw a half-written file
  // would fail to parse and replace it with the default.
  ConfigData big = default_config();
  // Grows the list to 400 copies of the first instance.
  big.instances.resize(400, big.instances[0]);
  big.config.theme = "big";
  ConfigData small = default_config();
  small.config.theme = "small";
  const std::string texts[] = {write_config_json(big), write_config_json(small)};

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // `w` is captured by value because the loop changes it while the thread runs; the rest is
    // shared by reference and outlives the threads through the joins below.
    writers.emplace_back([&, w] {
      while (!stop)
        ASSERT_TRUE(std::holds_alternative<std::monostate>(write_config_file(texts[w])));
    });
  }
  for (int i = 0; i < 200; ++i) {
    Captured log;
    const ConfigData d = read_ok(log);
    EXPECT_TRUE(log.err.empty());
    // "dark" is allowed because a read that comes before the first write creates the default file.
    EXPECT_TRUE(d.config.theme == "big" || d.config.theme == "small" || d.config.theme == "dark");
  }
  // Must be set before the joins, since the writers loop until they see it.
  stop = true;
  for (auto& t : writers) t.join();
  // A kept copy would mean that some read had found text it could not parse.
  EXPECT_TRUE(kept_copies().empty());
}

}  // namespace
}  // namespace orvanta::config
