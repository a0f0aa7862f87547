// The data directory holds API keys, instance tokens and live sign-in codes:
// only the server's own user may read it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every regular file directly in the directory, with its mode.
std::map<std::string, unsigned> file_modes(const fs::path& dir) {
  std::map<std::string, unsigned> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = mode_of(e.path());
  return out;
}

void expect_private(const fs::path& dir, const std::vector<std::string>& must_exist) {
  EXPECT_EQ(mode_of(dir), 0700u);
  const auto modes = file_modes(dir);
  for (const auto& name : must_exist) EXPECT_TRUE(modes.count(name)) << name;
  for (const auto& [name, mode] : modes) {
    // The test's own clock file is written by the test, not the server.
    if (name.rfind("test-clock", 0) == 0) continue;
    EXPECT_EQ(mode, 0600u) << name;
  }
}

TEST(DataFiles, AreOwnerOnlyWhenCreatedAndWhenFoundWider) {
  PlatformServer server;
  server.sign_in("13900000001");  // writes the outbox and the database's log
  const fs::path dir = server.data_dir();
  expect_private(dir, {"platform.db", "platform.db-wal", "platform.db-shm", "sms-outbox.jsonl"});

  // As an older version left them: everything readable by all.
  server.stop();
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  for (const char* name : {"platform.db-wal", "platform.db-shm", "platform.db-journal"})
    std::ofstream(dir / name).flush();  // left empty by a crash
  for (const auto& [name, mode] : file_modes(dir)) {
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  }
  ASSERT_EQ(mode_of(dir / "platform.db"), 0644u);

  server.start();
  expect_private(dir, {"platform.db", "sms-outbox.jsonl"});
  // The outbox keeps its lines and still takes codes.
  server.sign_in("13900000002");
  EXPECT_EQ(server.outbox_count("13900000001"), 1u);
  EXPECT_EQ(server.outbox_count("13900000002"), 1u);
  expect_private(dir, {"platform.db", "sms-outbox.jsonl"});
}

}  // namespace
}  // namespace orvanta::test
