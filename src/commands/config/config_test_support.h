// Test helpers: a private data directory and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvanta::config::testing {

// Points XDG_DATA_HOME at a fresh temporary directory for the test's lifetime.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/orvanta-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Copied into a string at once, since setenv may invalidate the pointer getenv returned.
    if (const char* old = getenv("XDG_DATA_HOME")) saved_xdg_ = old;
    if (const char* old = getenv("HOME")) saved_home_ = old;
    // Only named here, not created, so tests can watch the store create it.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", saved_xdg_);
    restore("HOME", saved_home_);
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path dir() const { return root_ / "data" / "com.tessaly.orvanta"; }
  std::filesystem::path file() const { return dir() / "instances.json"; }

  // A file that cannot be opened yields an empty string, not a failure.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& text) const {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }

  std::filesystem::path root_;

 private:
  static void restore(const char* name, const std::string& value) {
    // An empty saved value also stands for a variable that was not set, so both cases end with it
    // unset.
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }
  std::string saved_xdg_, saved_home_;
};

}  // namespace orvanta::config::testing
