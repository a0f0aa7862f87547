/*
 * Runs read_dropped_file on real entries made in the scratch directory `root_`, and
 * page_files_json on entries built by hand. Refusal texts are compared whole, so a change of
 * wording in the reader must be repeated here.
 */
#include "platform/dropped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/scratch_dir_test_support.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

using DroppedFileTest = testing::ScratchDirTest;

TEST_F(DroppedFileTest, ReadsRegularFilesWholeAndRefusesEverythingElse) {
  // Each temporary stream closes at the end of its statement, so the content is on disk before the
  // read.
  std::ofstream(root_ / "notes.md") << "# 周报\n";
  std::ofstream(root_ / "empty.txt");
  std::ofstream(root_ / "big.bin") << std::string(11, 'x');
  std::ofstream(root_ / "exact.bin") << std::string(10, 'x');
  fs::create_directory(root_ / "folder");
  fs::create_symlink(root_ / "notes.md", root_ / "link.md");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* content;  // nullptr: refused with `reason`
    const char* reason;
  } cases[] = {
      {"notes.md", "# 周报\n", nullptr},
      {"empty.txt", "", nullptr},
      {"exact.bin", "xxxxxxxxxx", nullptr},
      {"big.bin", nullptr, "文件大小超过 10 字节 上限"},
      {"folder", nullptr, "不支持拖入文件夹"},
      {"link.md", nullptr, "不支持拖入链接"},
      {"pipe", nullptr, "不是普通文件"},  // would block a reader without a writer
      {"missing", nullptr, "无法读取: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a limit of 10, the 10-byte file passes and the 11-byte one is refused, because the
    // reader compares with `>`.
    const auto got = read_dropped_file((root_ / c.name).string(), 10);
    if (c.content) {
      // ASSERT stops the test here, before std::get could throw on the wrong alternative.
      ASSERT_TRUE(std::holds_alternative<DroppedFile>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<DroppedFile>(got).name, c.name);
      EXPECT_EQ(std::get<DroppedFile>(got).bytes, c.content);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), c.reason);
    }
  }
}

TEST_F(DroppedFileTest, TheUploadLimitIsTheDefault) {
  const fs::path path = root_ / "large.bin";
  std::ofstream(path) << "x";
  // Gives the file a size of 52428801 bytes without writing them; the size check refuses it before
  // any read. The limit is a whole number of megabytes, hence "50 MB" rather than a byte count.
  fs::resize_file(path, kDroppedFileLimit + 1);
  const auto got = read_dropped_file(path.string());
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "文件大小超过 50 MB 上限");
}

TEST(PageFilesJson, NamesAreEscapedSoThatNoneEndsItsString) {
  const std::vector<PageFile> files = {
      {"周报 \"终稿\".md", "text/markdown", "IyBh"},
      {"a\\b\nc\x01.txt", "text/plain", ""},
  };
  EXPECT_EQ(page_files_json(files),
            R"([{"name":"周报 \"终稿\".md","type":"text/markdown","data":"IyBh"},)"
            R"({"name":"a\\b\u000ac\u0001.txt","type":"text/plain","data":""}])");
  EXPECT_EQ(page_files_json({}), "[]");
}

}  // namespace
}  // namespace orvanta::platform
