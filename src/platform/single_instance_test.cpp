/*
 * Runs InstanceChannel against real lock files and Unix sockets in a scratch directory, with the
 * owner and the later start both played inside one process. That works because claim opens the
 * lock file anew each time, and flock treats separate opens as rivals even within a process. The
 * remaining test checks how instance_directory chooses its path from XDG_RUNTIME_DIR.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/scratch_dir_test_support.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;
using Claim = InstanceChannel::Claim;

class SingleInstance : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    // The base must run first, since it sets root_. The directory itself is left for claim to
    // create.
    ScratchDirTest::SetUp();
    dir_ = (root_ / "com.tessaly.orvanta").string();
  }
  std::string dir_;
};

TEST_F(SingleInstance, ALaterStartAsksTheOwnerForItsWindowAndEnds) {
  auto first = InstanceChannel::claim(dir_);
  ASSERT_EQ(first.claim, Claim::owner) << first.error;
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Nobody asked yet.
  EXPECT_FALSE(first.channel->take_requests());

  // claim blocks until the owner replies, so it needs its own thread while this one plays the
  // owner.
  auto second = std::async(std::launch::async, [&] { return InstanceChannel::claim(dir_); });
  pollfd waiting{first.channel->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, -1), 1);
  EXPECT_TRUE(first.channel->take_requests());
  const auto later = second.get();
  EXPECT_EQ(later.claim, Claim::handed_over) << later.error;
  EXPECT_EQ(later.channel, nullptr);
}

TEST_F(SingleInstance, TheNextStartOwnsTheChannelOnceTheOwnerHasEnded) {
  {
    // Leaving the block destroys the channel, which closes the lock descriptor and so frees the
    // lock for the next claim.
    auto first = InstanceChannel::claim(dir_);
    ASSERT_EQ(first.claim, Claim::owner) << first.error;
  }
  // The socket file of the ended owner is still there; it is replaced.
  ASSERT_TRUE(fs::exists(fs::path(dir_) / "instance.sock"));
  auto next = InstanceChannel::claim(dir_);
  EXPECT_EQ(next.claim, Claim::owner) << next.error;
}

TEST_F(SingleInstance, RefusesADirectoryThatIsNotThisUsersOwn) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir_);
  // claim inspects the path with lstat, which sees the link and not the directory behind it.
  auto through_link = InstanceChannel::claim(dir_);
  EXPECT_EQ(through_link.claim, Claim::failed);
  EXPECT_NE(through_link.error.find("not a private directory"), std::string::npos)
      << through_link.error;

  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  const std::string foreign = (root_ / "foreign").string();
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  auto taken = InstanceChannel::claim(foreign);
  EXPECT_EQ(taken.claim, Claim::failed);
  // No lock file may appear, because claim checks the directory before it opens anything in it.
  EXPECT_FALSE(fs::exists(fs::path(foreign) / "instance.lock"));
}

TEST(InstanceDirectory, RuntimeDirectoryOrAPerUserNameInTmp) {
  const std::string per_user = "/tmp/app-" + std::to_string(::geteuid());
  const struct {
    const char* runtime;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"/run/user/1000", "/run/user/1000/app"},
      {nullptr, per_user},
      {"", per_user},
      {"relative/dir", per_user},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv.
  const std::string kept = saved ? saved : "";
  for (const auto& c : cases) {
    if (c.runtime)
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_directory("app"), c.expected) << (c.runtime ? c.runtime : "(unset)");
  }
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace orvanta::platform
