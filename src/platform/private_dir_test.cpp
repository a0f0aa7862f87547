/*
 * Exercises ensure_private_directory on real directories under the scratch root and reads the
 * resulting permission bits back with stat. One test takes a missing path and two directories with
 * wider modes, the other takes paths that cannot become directories. Success is std::nullopt, so
 * comparing with it tells the outcomes apart.
 */
#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/scratch_dir_test_support.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  // The mask keeps the setuid, setgid and sticky bits too, so a directory with mode 01700 would
  // not pass as 0700.
  return info.st_mode & 07777;
}

using PrivateDirectory = testing::ScratchDirTest;

TEST_F(PrivateDirectory, NewAndWiderDirectoriesEndUp0700WithTheirContentKept) {
  const fs::path fresh = root_ / "share" / "com.tessaly.orvanta";
  const fs::path wide = root_ / "wide";
  fs::create_directory(wide);
  ::chmod(wide.c_str(), 0755);
  std::ofstream(wide / "localstorage.db") << "token";
  const fs::path open_to_all = root_ / "open";
  fs::create_directory(open_to_all);
  ::chmod(open_to_all.c_str(), 0777);

  for (const fs::path& dir : {fresh, wide, open_to_all}) {
    EXPECT_EQ(ensure_private_directory(dir.string()), std::nullopt) << dir;
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_EQ(mode_of(root_ / "share"), 0700u);  // a missing parent is never wider either
  std::ifstream kept(wide / "localstorage.db");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "token");
}

TEST_F(PrivateDirectory, AFileInTheWayIsAnError) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_NE(ensure_private_directory((root_ / "file").string()), std::nullopt);
  // Here the regular file stands where a parent directory would be needed.
  EXPECT_NE(ensure_private_directory((root_ / "file" / "below").string()), std::nullopt);
  EXPECT_NE(ensure_private_directory(""), std::nullopt);
}

}  // namespace
}  // namespace orvanta::platform
