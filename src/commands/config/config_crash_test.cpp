// A writer process killed at random moments never leaves a mixed or truncated file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "commands/config/config_json.h"
#include "commands/config/config_store.h"
#include "commands/config/config_test_support.h"

namespace orvanta::config {
namespace {

class ConfigCrashTest : public testing::DataDirTest {};

TEST_F(ConfigCrashTest, KilledWriterLeavesOldOrNewContent) {
  // Records of different sizes, so a torn write could not pass for a whole one.
  std::vector<std::string> versions;
  for (int n = 1; n <= 4; ++n) {
    ConfigData d = default_config();
    d.instances.resize(static_cast<std::size_t>(n * 60), d.instances[0]);
    d.config.theme =
        std::string("v").append(std::to_string(n));  // not "v" + ...: GCC 12 -O3 -Wrestrict
    versions.push_back(write_config_json(d));
  }
  ASSERT_TRUE(std::holds_alternative<std::monostate>(write_config_file(versions[0])));

  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)write_config_file(versions[i % versions.size()]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string now = slurp(file());
    EXPECT_NE(std::find(versions.begin(), versions.end(), now), versions.end())
        << "round " << round << ": file holds " << now.size() << " bytes of unknown content";
  }
  // The next write clears the temporary files the killed writers left behind.
  ASSERT_TRUE(std::holds_alternative<std::monostate>(write_config_file(versions[1])));
  EXPECT_EQ(slurp(file()), versions[1]);
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    EXPECT_EQ(entry.path().filename(), "instances.json");
  }
}

}  // namespace
}  // namespace orvanta::config
