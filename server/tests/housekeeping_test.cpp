// What the server tidies by itself: expired sessions, sign-in codes and
// failure counts, and the text-message outbox.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns -1 when opening, preparing or stepping fails, a value COUNT(*) cannot give, so a failure
// does not pass for an empty table.
std::int64_t count_rows(const std::string& data_dir, const std::string& sql) {
  sqlite3* db = nullptr;
  const auto path = data_dir + "/platform.db";
  std::int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// The mask drops the file type, so a regular file's 0100600 becomes 0600. A file that cannot be
// read by stat gives 0, which fails the comparisons below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Housekeeping, ExpiredSessionsAndCodesAreDeletedOnceADay) {
  PlatformServer server;
  const auto old_token = server.sign_in("13900000401");
  // In days, the first session runs from 0 to 7 and the second from 6 to 13, so on day 8 just the
  // first is over.
  server.set_clock_offset(6 * 86400);
  const auto recent_token = server.sign_in("13900000402");
  const auto dir = server.data_dir();
  const std::string tokens = "SELECT COUNT(*) FROM auth_tokens";
  const std::string codes = "SELECT COUNT(*) FROM sms_codes";
  const auto tokens_before = count_rows(dir, tokens);
  ASSERT_GE(tokens_before, 2);
  ASSERT_GE(count_rows(dir, codes), 1);

  // A day and more later the first session (seven days) and every code (five
  // minutes) have expired; the second session has not.
  server.set_clock_offset(8 * 86400);
  // The server cleans up in its own time, so this polls until the count changes or 20 seconds of
  // real time pass.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       count_rows(dir, tokens) == tokens_before && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_rows(dir, tokens), tokens_before - 1);
  EXPECT_EQ(count_rows(dir, codes), 0);
  EXPECT_EQ(server.client().get("/api/auth/me", recent_token).status, 200u);
  EXPECT_EQ(server.client().get("/api/auth/me", old_token).status, 401u);
}

// A failure count lives as long as its window or lock; the next daily sweep
// after that deletes it, while a count still in its window stays.
TEST(Housekeeping, SignInFailureCountsAreDeletedOnceTheirWindowIsOver) {
  PlatformServer server;
  auto c = server.client();
  const auto dir = server.data_dir();
  auto wrong_guess = [&](const std::string& phone) {
    ASSERT_EQ(c.post("/api/auth/send-code", json::object{{"phone", phone}}).status, 200u);
    std::string wrong = server.latest_code(phone);
    wrong[0] = wrong[0] == '9' ? '0' : char(wrong[0] + 1);
    ASSERT_EQ(
        c.post("/api/auth/login-by-phone", json::object{{"phone", phone}, {"code", wrong}}).status,
        400u);
  };
  const std::string failures = "SELECT COUNT(*) FROM sign_in_failures";
  wrong_guess("13900000420");
  ASSERT_EQ(count_rows(dir, failures), 1);

  // A day later (the sweep runs) a fresh failure is counted next to the old one's end.
  server.set_clock_offset(86400 + 60);
  wrong_guess("13900000421");
  for (auto until = std::chrono::steady_clock::now() + 20s;
       count_rows(dir, failures) != 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_rows(dir, failures), 1);
  EXPECT_EQ(count_rows(dir, "SELECT COUNT(*) FROM sign_in_failures WHERE phone = '13900000421'"),
            1);
}

TEST(Housekeeping, OutboxRotatesAtTenMegabytesKeepingOneOldFile) {
  PlatformServer server;
  const fs::path outbox = fs::path(server.data_dir()) / "sms-outbox.jsonl";
  const fs::path old = outbox.string() + ".1";
  const std::string filler(10 * 1024 * 1024, 'x');
  server.sign_in("13900000410");  // the server makes the outbox
  ASSERT_EQ(mode_of(outbox), 0600u);
  // The second round has to replace the .1 file left by the first, not add another.
  for (const char* phone : {"13900000411", "13900000412"}) {
    SCOPED_TRACE(phone);
    // The temporary stream closes at the end of the statement, so the filler is in the file before
    // the sign-in. It is not JSON: outbox_for would throw on it if it were still in the current
    // outbox.
    std::ofstream(outbox, std::ios::app) << filler << '\n';
    server.sign_in(phone);  // finds its code in the new file
    ASSERT_TRUE(fs::exists(old));
    // The filler is 10485760 bytes; the earlier code line and the newline make the rotated file
    // larger.
    EXPECT_GT(fs::file_size(old), filler.size());
    EXPECT_LT(fs::file_size(outbox), 4096u);
    EXPECT_EQ(mode_of(outbox), 0600u);
    EXPECT_EQ(mode_of(old), 0600u);
  }
  EXPECT_FALSE(fs::exists(outbox.string() + ".2"));
  // Counts by prefix, so a leftover under any other suffix is noticed too.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(server.data_dir()))
    files += e.path().filename().string().starts_with("sms-outbox") ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace orvanta::test
