/*
 * Checks the zoom steps as a table of levels, then saves and loads the state file in a scratch
 * directory. The file tests cover the round trip, the mode of the directory, content that must
 * fall back to 1.0, and a path that cannot be created.
 */
#include "platform/view_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/scratch_dir_test_support.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

TEST(ZoomSteps, MoveToTheNeighbouringLevelAndStopAtTheEnds) {
  struct Case {
    double from, in, out;
  };
  for (const Case& c : {
           Case{1.0, 1.1, 0.9},
           Case{1.1, 1.25, 1.0},
           Case{0.5, 0.67, 0.5},  // smallest stays
           Case{3.0, 3.0, 2.5},   // largest stays
           Case{1.2, 1.25, 1.1},  // between two levels
           Case{0.2, 0.5, 0.5},   // below all of them
           Case{1.1000000001, 1.25, 1.0},
       }) {
    // For 1.2 the first level above is 1.25 and the first below is 1.1. The value 1.1000000001
    // lies within the tolerance of 1.1, so stepping out gives 1.0 and not 1.1.
    EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out) << c.from;
  }
}

class ViewStateFile : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Neither parent directory exists yet, so save_view_state has to create both.
    path_ = (root_ / "state" / "com.tessaly.orvanta" / "view-state").string();
  }
  void write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
  }
  std::string path_;
};

TEST_F(ViewStateFile, SavedLevelsReadBackInAPrivateDirectoryWithoutALeftoverFile) {
  for (double zoom : {1.25, 0.67, 1.1, 3.0, 1.0}) {
    ASSERT_EQ(save_view_state(path_, {zoom}), std::nullopt);
    EXPECT_DOUBLE_EQ(load_view_state(path_).zoom, zoom);
  }
  struct stat info {};
  ASSERT_EQ(::stat(fs::path(path_).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // One entry means the temporary ".new" file was renamed away and did not stay beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST_F(ViewStateFile, MissingOrBadContentGivesTheActualSize) {
  EXPECT_DOUBLE_EQ(load_view_state(path_).zoom, 1.0) << "no file";
  // 0.1 and 40 parse as numbers but fall outside 0.5 to 3.0, while "Zoom=1.5" and "1.5" lack the
  // exact prefix.
  for (const char* text : {"", "zoom=", "zoom=abc", "zoom=1,25\n", "zoom=1.25x", "zoom=nan",
                           "zoom=inf", "zoom=0.1", "zoom=40", "zoom=-1", "Zoom=1.5", "1.5"}) {
    write(text);
    EXPECT_DOUBLE_EQ(load_view_state(path_).zoom, 1.0) << text;
  }
  write("other=1\nzoom=1.5\n");
  EXPECT_DOUBLE_EQ(load_view_state(path_).zoom, 1.5) << "other lines are passed over";
}

TEST_F(ViewStateFile, AFileWhereTheDirectoryShouldBeIsAnError) {
  std::ofstream(root_ / "state") << "";
  EXPECT_NE(save_view_state(path_, {1.5}), std::nullopt);
}

}  // namespace
}  // namespace orvanta::platform
