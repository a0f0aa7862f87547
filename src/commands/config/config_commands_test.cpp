/*
 * Drives the two configuration commands end to end through a registry backed by a real worker
 * pool, inside the data directory the base fixture sets up. One test reads, edits, writes and
 * reads again, and also inspects what reaches stdout; the other pins the exact texts of refused
 * writes.
 */
#include "commands/config/config_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/config/config_test_support.h"
#include "main/worker_pool.h"

namespace orvanta {
namespace {

class ConfigCommandsTest : public config::testing::DataDirTest {
 protected:
  // Blocks on the future until the callback delivers its result, so tests can use the callback
  // interface as a plain function call.
  CommandResult call(const std::string& name, boost::json::value args) {
    std::promise<CommandResult> answer;
    registry_.invoke(name, args, [&](CommandResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  // Declared before the registry, which is constructed from it and so must be destroyed first.
  WorkerPool pool_{2};
  CommandRegistry registry_{pool_};
  void SetUp() override {
    DataDirTest::SetUp();
    register_config_commands(registry_);
  }
};

TEST_F(ConfigCommandsTest, ReadAndWriteThroughTheRegistry) {
  ::testing::internal::CaptureStdout();
  CommandResult r = call("read_config", boost::json::object{});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.at("instances").at(0).at("port").as_int64(), 19000);
  EXPECT_FALSE(r.value.at("instances").at(0).as_object().contains("instanceUrl"));

  // The edited result goes back as a JSON string inside `jsonData`; the extra key `x` must not
  // cause a refusal.
  r.value.at("config").at("windowSize").as_object()["width"] = 800;
  r = call("write_config_file", {{"jsonData", boost::json::serialize(r.value)}, {"x", 1}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());

  r = call("read_config", nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.at("config").at("windowSize").at("width").as_int64(), 800);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("samplekey7"), std::string::npos) << "file content reached the log";
  EXPECT_NE(out.find("[DEBUG] 成功解析 1 个实例\n"), std::string::npos) << out;
}

TEST_F(ConfigCommandsTest, RejectionTexts) {
  const struct {
    boost::json::value args;
    std::string error;
  } cases[] = {
      {boost::json::object{}, "command write_config_file missing required key jsonData"},
      {{{"jsonData", 5}},
       "invalid args `jsonData` for command `write_config_file`: invalid type: integer `5`, "
       "expected a string"},
      {{{"jsonData", "[]"}},
       "解析传入的配置数据失败: invalid type: sequence, expected struct ConfigData"},
  };
  // The cases fail at successive stages: key lookup, argument type, then the record's shape.
  for (const auto& c : cases) {
    const CommandResult r = call("write_config_file", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace orvanta
