// Files kept on the platform: multipart uploads streamed to disk, pastes,
// owner scoping, caps, signed links and the bytes on disk.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "harness.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Drives a running platform server over HTTP and compares what the file routes answer with what is
// then in the store directory and the database. part() and closing() build a body, upload() or
// upload_file() sends it, and the id, local_path and full_url in the answer lead a test to the
// record, the bytes and the signed link. The Files fixture gives each test its own server and a
// signed-in user. Some tests also edit platform.db or the store directly, or move the server's
// clock, to reach states that plain requests would not produce.
const std::string kBoundary = "----orvanta-test-7f3a";
// The header names the boundary bare; in the body part() and closing() put two more dashes before
// it, as multipart requires.
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;
// The length 12 is given because the bytes include NULs: built from the bare literal, the string
// would end after the first four bytes.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", 12) + "jpeg body";

// An empty filename or type leaves that attribute or header out altogether, which is how the cases
// below send a plain form field or a file without a declared type. The CRLF after the content
// belongs to the delimiter that follows, so it is not part of the stored bytes. A body is complete
// only once closing() is appended.
std::string part(const std::string& name, const std::string& filename, const std::string& type,
                 const std::string& content) {
  std::string p = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (!filename.empty()) p += "; filename=\"" + filename + "\"";
  p += "\r\n";
  if (!type.empty()) p += "Content-Type: " + type + "\r\n";
  return p + "\r\n" + content + "\r\n";
}

std::string closing() { return "--" + kBoundary + "--\r\n"; }

class Files : public ::testing::Test {
 protected:
  // Takes the body as it is, so a test can send broken multipart or a Content-Type that does not
  // match it.
  HttpResult upload(const std::string& body, const std::string& token,
                    const std::string& type = kMultipart) {
    return server.client().request("POST", "/api/files/upload", body, token,
                                   {{"Content-Type", type}});
  }
  HttpResult upload_file(const std::string& filename, const std::string& content,
                         const std::string& token, const std::string& type = "text/plain") {
    // The name goes into the part header unescaped, so control characters and path separators
    // reach the server as written.
    return upload(part("file", filename, type, content) + closing(), token);
  }

  fs::path files_dir() const { return fs::path(server.data_dir()) / "files"; }
  // Every file the store directory holds, finished or not.
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    // Unfinished uploads count too, since they are spooled in this same directory. The order is
    // whatever the file system gives, so compare whole lists only when at most one file is
    // expected.
    for (const auto& e : fs::directory_iterator(files_dir()))
      out.push_back(e.path().filename().string());
    return out;
  }
  // True once the store directory holds `left` files (a refused body's spool
  // file goes when the request ends, which may be just after its answer).
  bool nothing_stored(std::size_t left = 0) const {
    // Waits at most 100 times 20 ms, about two seconds, and stops early once the count matches.
    for (int i = 0; i < 100 && stored().size() != left; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counts afresh after the wait, so a timeout yields false instead of hanging the test.
    return stored().size() == left;
  }
  // A file that can't be opened reads as an empty string, so a comparison with non-empty content
  // also fails when the bytes are missing.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The target of a full_url on this server.
  std::string target_of(const json::value& full_url) const {
    // Cuts the scheme, host and port off, since the client takes only a path and query. The prefix
    // check also pins that the server writes its own listening port into the links it hands out.
    const std::string url(full_url.as_string());
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    return url.substr(prefix.size());
  }
  // VmHWM is the kernel's peak resident size for the server process, in kB. It is a high-water
  // mark: freeing memory does not lower it, so a short spike between two readings still shows in
  // the second.
  long vm_hwm_kb() const {
    std::ifstream in("/proc/" + std::to_string(server.pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmHWM";
    return 0;
  }

  // Must stay declared before alice: members are initialised in declaration order, and alice's
  // token comes from a sign-in on this server.
  PlatformServer server;
  std::string alice = server.sign_in("13900000001");
};

// Follows one file through its whole life, checking the answer, the list, the served bytes and the
// disk against each other.
TEST_F(Files, UploadListServeAndDeleteRemovesTheBytes) {
  auto r = upload_file("notes.txt", "hello files", alice);
  ASSERT_EQ(r.status, 200) << r.raw;
  const auto id = r.obj().at("id").as_int64();
  const std::string local(r.obj().at("local_path").as_string());
  // The server is expected to report a resolved absolute path, hence canonical() on the expected
  // side; a symlink in the data directory's path would otherwise make equal directories differ.
  EXPECT_EQ(fs::path(local).parent_path(), fs::canonical(files_dir()));
  EXPECT_EQ(read(local), "hello files");
  EXPECT_EQ(fs::status(local).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto list = server.client().get("/api/files/", alice);
  ASSERT_EQ(list.status, 200);
  const auto& files = list.obj().at("files").as_array();
  ASSERT_EQ(files.size(), 1u);
  const auto& f = files[0].as_object();
  EXPECT_EQ(f.at("id").as_int64(), id);
  EXPECT_EQ(f.at("original_name"), "notes.txt");
  EXPECT_EQ(f.at("size").to_number<std::int64_t>(), 11);
  EXPECT_EQ(f.at("mime_type"), "text/plain");
  EXPECT_EQ(f.at("local_path").as_string(), local);

  const std::string content = "/api/files/" + std::to_string(id) + "/content";
  auto served = server.client().get(content, alice);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.raw, "hello files");
  EXPECT_EQ(served.header("x-content-type-options"), "nosniff");
  // The content route needs a token; access without one goes through the signed full_url instead.
  EXPECT_EQ(server.client().get(content).status, 401);

  auto del = server.client().del("/api/files/" + std::to_string(id), alice);
  EXPECT_EQ(del.status, 200);
  EXPECT_TRUE(del.obj().contains("message"));
  EXPECT_FALSE(fs::exists(local));
  // Checked without waiting, unlike nothing_stored(): by the time a delete is answered the bytes
  // must already be gone.
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(server.client().get("/api/files/", alice).obj().at("files").as_array().empty());
  EXPECT_EQ(server.client().del("/api/files/" + std::to_string(id), alice).status, 404);
}

// An upload whose record does not commit leaves no bytes behind.
TEST_F(Files, AnUploadWhoseCommitFailsLeavesNoBytes) {
  // Every new record breaks a deferred constraint: the insert passes, the
  // commit fails.
  sql_exec(server.data_dir(),
           "CREATE TABLE broken (user_id INTEGER REFERENCES users(id) DEFERRABLE INITIALLY "
           "DEFERRED); CREATE TRIGGER break_commit AFTER INSERT ON files BEGIN "
           "INSERT INTO broken VALUES (-1); END;");
  // The trigger adds a row for user -1, who does not exist. Because the constraint is deferred,
  // SQLite objects only at commit, after the insert into files has succeeded, so the server has to
  // undo work it had every reason to think was done.
  EXPECT_EQ(upload_file("a.txt", "lost?", alice).status, 500);
  EXPECT_TRUE(nothing_stored());

  // With the trigger gone the same upload path must work again, which shows that the failed commit
  // did not leave a transaction open or the database locked.
  sql_exec(server.data_dir(), "DROP TRIGGER break_commit; DROP TABLE broken;");
  auto kept = upload_file("b.txt", "kept", alice);
  ASSERT_EQ(kept.status, 200) << kept.raw;
  // Exactly one file means the kept one; a late leftover from the failed upload would make it two.
  EXPECT_TRUE(nothing_stored(1));
}

// What a crash left between a record and its bytes is gone after the next
// start; complete files stay.
TEST_F(Files, StartRemovesBytesWithoutRecordAndRecordsWithoutBytes) {
  auto kept = upload_file("kept.txt", "kept", alice);
  ASSERT_EQ(kept.status, 200) << kept.raw;
  // The record planted below must belong to alice, or her list would not show it even if the start
  // failed to remove it.
  const auto user = server.client().get("/api/auth/me", alice).obj().at("id").as_int64();
  // Stopped first, so that the leftovers are dealt with by the next start and not by a running
  // server.
  server.stop();
  // Has the shape of a finished stored name, 32 hex digits and an extension, so only the absence
  // of a record marks it as an orphan.
  std::ofstream(files_dir() / "0123456789abcdef0123456789abcdef.txt") << "orphan";
  // The .new- prefix stands for an upload that never finished.
  std::ofstream(files_dir() / ".new-0123456789abcdef0123456789abcdee") << "cut off";
  sql_exec(server.data_dir(),
           "INSERT INTO files (user_id, original_name, stored_name, size, mime_type, created_at) "
           "VALUES (" +
               std::to_string(user) +
               ", 'gone.txt', 'fedcba9876543210fedcba9876543210.txt', 4, 'text/plain', "
               "'2026-01-01T00:00:00.000Z')");
  server.start();

  // Compares the whole listing, so it catches both a leftover that survived and a complete file
  // removed by mistake.
  EXPECT_EQ(stored(),
            std::vector<std::string>{
                fs::path(kept.obj().at("local_path").as_string().c_str()).filename().string()});
  const auto list = server.client().get("/api/files/", alice).obj().at("files").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("original_name"), "kept.txt");
}

// The cap is tested at its edge: 1073741814 bytes on record plus a 10-byte file make exactly
// 1073741824, which is allowed, and one byte more is refused. The planted record has no bytes on
// disk, so the total has to come from the recorded sizes.
TEST_F(Files, TheUsersTotalIsCappedAtOneGigabyte) {
  // Files of 1 GB less 10 bytes already on record for the user.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((server.data_dir() + "/platform.db").c_str(), &db), SQLITE_OK);
  // The server has the same database open; waiting up to five seconds for its lock avoids a chance
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  const char* sql =
      "INSERT INTO files (user_id, original_name, stored_name, size, mime_type, created_at) "
      "SELECT id, 'old', 'old-bytes', 1073741814, 'application/octet-stream', "
      "'2026-01-01T00:00:00.000Z' FROM users WHERE phone = '13900000001'";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  // INSERT ... SELECT succeeds even when no user matches, so the row count is what proves that the
  // record was planted.
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);

  EXPECT_EQ(upload_file("fits.txt", "0123456789", alice).status, 200);
  const auto over = upload_file("over.txt", "x", alice);
  EXPECT_EQ(over.status, 413);
  EXPECT_FALSE(over.detail().empty());
  // One file is fits.txt; the planted record never had any bytes.
  EXPECT_TRUE(nothing_stored(1));
  // Another user's room is their own.
  EXPECT_EQ(upload_file("b.txt", "x", server.sign_in("13900000002")).status, 200);
}

// Each case breaks one thing in an otherwise plausible request. The answer must be 400 with a
// message, and the spooled part must go, even where a complete file part was already read, as with
// two file parts or a missing closing delimiter.
TEST_F(Files, BadMultipartIsRefusedWithoutLeavingAFile) {
  // Cutting six bytes from the end of this part leaves its content as "con", with no delimiter
  // after it.
  const std::string file = part("file", "a.txt", "text/plain", "content");
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"no boundary", "multipart/form-data", file + closing()},
      {"no closing delimiter", kMultipart, file},
      {"cut inside the content", kMultipart, file.substr(0, file.size() - 6)},
      {"no file part", kMultipart, part("other", "", "", "x") + closing()},
      {"two file parts", kMultipart, file + file + closing()},
      {"part header never ends", kMultipart,
       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n--" + kBoundary +
           "--\r\n"},
      {"not multipart at all", kMultipart, "just some text"},
      {"empty body", kMultipart, ""},
  };
  // The cases share one server and user, so a file left by one would also fail those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.body, alice, c.content_type);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_FALSE(r.detail().empty());
    EXPECT_TRUE(nothing_stored());
  }
  EXPECT_TRUE(server.client().get("/api/files/", alice).obj().at("files").as_array().empty());
}

// Tries both ways over the limit: a length far too large to start on, and a file of 52428801 bytes
// that shows itself as too large only by its content. Multipart framing makes the body longer than
// the file, so the limit on the declared length has to leave room above 50 MB, or the last upload
// of exactly 52428800 bytes would be refused.
TEST_F(Files, OverTheFileCapIs413WithNothingLeftOnDisk) {
  const std::size_t mb = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"60 MB: refused by its declared length", 60 * mb},
      {"one byte over 50 MB: refused after reading", 50 * mb + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload_file("big.bin", std::string(c.size, 'x'), alice, "application/octet-stream");
    EXPECT_EQ(r.status, 413) << r.raw;
    EXPECT_FALSE(r.detail().empty());
    EXPECT_TRUE(nothing_stored());
  }
  // Exactly 50 MB is allowed.
  EXPECT_EQ(upload_file("ok.bin", std::string(50 * mb, 'y'), alice).status, 200);
}

// A raw socket is used so that the request can promise 20000000 bytes, send a little over 4 MB and
// then stop, leaving the server waiting for the rest.
TEST_F(Files, AnUploadCutOffByTheClientLeavesNothing) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head =
      "POST /api/files/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nAuthorization: Bearer " + alice + "\r\nContent-Type: " + kMultipart +
      "\r\nContent-Length: 20000000\r\n\r\n" +
      part("file", "cut.bin", "", std::string(4 * 1024 * 1024, 'z'));
  // The socket is blocking, so this returns once the kernel has taken all of it; the server has to
  // read along while the body is still incomplete.
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // The spooled body is on disk while the upload runs...
  bool spooling = false;
  // Seeing the spool file first matters: without it, the empty directory at the end would also
  // pass if nothing had ever been written.
  for (int i = 0; i < 100 && !spooling; ++i) {
    spooling = !stored().empty();
    if (!spooling) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(spooling);
  ::close(fd);
  // ...and gone once the client has gone.
  EXPECT_TRUE(nothing_stored());
}

// The sent name survives only as a label in original_name and has no say in where the bytes go.
// Both slash and backslash end a directory part, control characters are dropped, outer spaces are
// trimmed, and a name with nothing usable left becomes "file".
TEST_F(Files, SentNamesAreKeptAsCleanDataOnly) {
  struct Case {
    std::string sent;
    std::string kept;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {std::string("a\0b\x1f.txt", 8), "ab.txt"},
      {"..", "file"},
      {"  report 2026.pdf  ", "report 2026.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    auto r = upload_file(c.sent, "data", alice);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.obj().at("original_name").as_string(), c.kept);
    const fs::path local(std::string(r.obj().at("local_path").as_string()));
    EXPECT_EQ(local.parent_path(), fs::canonical(files_dir()));
    // The stored name is 32 hex digits, and its extension is .txt even for boot.ini and report
    // 2026.pdf, so it does not come from the sent name; all these uploads are declared text/plain.
    EXPECT_TRUE(std::regex_match(local.filename().string(), std::regex("[0-9a-f]{32}\\.txt")))
        << local;
  }
  EXPECT_FALSE(fs::exists(fs::path(server.data_dir()).parent_path() / "passwd"));
}

// For images the leading bytes decide, over both the name and the declared type. A false image
// claim falls back to application/octet-stream, so the SVG text is not later served as an image; a
// type that claims no image, such as PDF, is kept as declared.
TEST_F(Files, ImageTypesComeFromTheContent) {
  struct Case {
    const char* name;
    std::string filename, declared, content, kept;
  } cases[] = {
      {"a JPEG named .png", "photo.png", "image/png", kJpeg, "image/jpeg"},
      {"text claiming to be an image", "x.png", "image/png", "<svg onload=x>",
       "application/octet-stream"},
      {"a PNG sent without a type", "p", "", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"a PDF keeps its declared type", "d.pdf", "application/pdf", "%PDF-1.7", "application/pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload_file(c.filename, c.content, alice, c.declared);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.obj().at("mime_type").as_string(), c.kept);
  }
}

// The answer is 404, the same as for a deleted id, so bob can't tell that the file exists.
TEST_F(Files, AnotherUsersFileIsNotFound) {
  const auto r = upload_file("mine.txt", "secret", alice);
  const std::string id = std::to_string(r.obj().at("id").as_int64());
  const std::string bob = server.sign_in("13900000002");
  EXPECT_EQ(server.client().del("/api/files/" + id, bob).status, 404);
  EXPECT_EQ(server.client().get("/api/files/" + id + "/content", bob).status, 404);
  EXPECT_TRUE(server.client().get("/api/files/", bob).obj().at("files").as_array().empty());
  // The refused delete must not have touched the bytes either.
  EXPECT_EQ(read(std::string(r.obj().at("local_path").as_string())), "secret");
}

TEST_F(Files, SignedLinkServesWithoutTokenUntilItExpires) {
  const auto r = upload_file("pic.jpg", kJpeg, alice, "image/jpeg");
  const std::string link = target_of(r.obj().at("full_url"));
  auto served = server.client().get(link);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.raw, kJpeg);
  EXPECT_EQ(served.header("content-type"), "image/jpeg");

  std::string forged = link;
  // Swaps the last character for one that is sure to differ: '0' becomes '1', anything else
  // becomes '0'.
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(server.client().get(forged).status, 403);
  // The same signature for another file does not open it.
  const auto other = upload_file("b.txt", "other", alice);
  std::string moved = link;
  // Built by appending: GCC 12 at -O3 misreads "/" + string as an overlapping copy.
  std::string own_segment = "/", other_segment = "/";
  own_segment += std::to_string(r.obj().at("id").as_int64());
  own_segment += '/';
  other_segment += std::to_string(other.obj().at("id").as_int64());
  other_segment += '/';
  // The slashes on both sides make the match a whole path segment, so id 1 can't match inside 12.
  moved.replace(moved.find(own_segment), own_segment.size(), other_segment);
  EXPECT_EQ(server.client().get(moved).status, 403);

  // 25 hours is past the link's life but well within that of alice's token, so the list request
  // below still works.
  server.set_clock_offset(25 * 3600);
  EXPECT_EQ(server.client().get(link).status, 403);
  // A fresh list hands out a fresh link.
  auto list = server.client().get("/api/files/", alice);
  // Which of the two files comes last does not matter, as both are alice's.
  const auto fresh = target_of(list.obj().at("files").as_array().back().as_object().at("full_url"));
  EXPECT_EQ(server.client().get(fresh).status, 200);
}

// A link lends its owner's rights: it stops working once they are gone.
TEST_F(Files, SignedLinkEndsWithTheOwnersRights) {
  const auto admin = server.admin_token();
  const auto client = server.client();
  const auto user_path = [](std::int64_t id) { return "/api/users/" + std::to_string(id); };
  // A role with no permissions at all; giving it to a user takes files.read away while the account
  // stays active.
  auto no_files = client.post(
      "/api/permissions/roles",
      json::object{
          {"name", "no_files"}, {"display_name", "无文件"}, {"permission_ids", json::array{}}},
      admin);
  ASSERT_EQ(no_files.status, 201) << no_files.raw;
  const auto no_files_id = no_files.obj().at("id").as_int64();
  struct Case {
    const char* name;
    const char* phone;
    // Takes the rights away from the user with this id and returns the server's answer, which must
    // be 200 for the case to mean anything.
    std::function<HttpResult(std::int64_t user)> take;
  };
  const std::vector<Case> cases = {
      {"disabled", "13900000011",
       [&](std::int64_t user) {
         return client.put(user_path(user), json::object{{"is_active", false}}, admin);
       }},
      {"deleted", "13900000012",
       [&](std::int64_t user) { return client.del(user_path(user), admin); }},
      {"lost files.read", "13900000013",
       [&](std::int64_t user) {
         return client.post("/api/permissions/users/" + std::to_string(user) + "/role",
                            json::object{{"role_id", no_files_id}}, admin);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case signs in its own phone number, since the account is unusable or gone afterwards.
    const auto token = server.sign_in(c.phone);
    const auto id = client.get("/api/auth/me", token).obj().at("id").as_int64();
    const auto r = upload_file("pic.jpg", kJpeg, token, "image/jpeg");
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string link = target_of(r.obj().at("full_url"));
    // The link has to work beforehand, so that the later refusal can only come from the lost
    // rights.
    ASSERT_EQ(client.get(link).status, 200);
    const auto taken = c.take(id);
    ASSERT_EQ(taken.status, 200) << taken.raw;
    const auto after = client.get(link);
    // Either status will do, as a deleted owner's file may be refused or no longer found.
    EXPECT_TRUE(after.status == 403 || after.status == 404) << after.status << " " << after.raw;
    EXPECT_NE(after.raw, kJpeg);
  }
  // Another owner's link still serves.
  const auto r = upload_file("a.txt", "still here", alice);
  EXPECT_EQ(client.get(target_of(r.obj().at("full_url"))).raw, "still here");
}

TEST_F(Files, MemoryStaysFlatWhileALargeFileUploads) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine, so the peak grows with
  // every byte that passes through, however little is held at once.
  GTEST_SKIP() << "runs only without sanitizers";
#endif
  // A first small upload brings in the memory that any upload needs once, so it does not count as
  // growth.
  ASSERT_EQ(upload_file("warm.txt", "warm up", alice).status, 200);
  const long before = vm_hwm_kb();
  // This copy lives in the test process; the peak is read from the server's process, so it does
  // not disturb the measurement.
  const std::string big(45 * 1024 * 1024, 'm');
  auto r = upload_file("big.bin", big, alice, "application/octet-stream");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.obj().at("size").to_number<std::int64_t>(), 45 * 1024 * 1024);
  const long grown_kb = vm_hwm_kb() - before;
  // The file is 46080 KB and the allowance 8192 KB, so holding the body whole, even once, would
  // fail.
  EXPECT_LT(grown_kb, 8 * 1024) << "peak memory grew by " << grown_kb << " KB";
  EXPECT_EQ(fs::file_size(std::string(r.obj().at("local_path").as_string())), big.size());

  // Served from disk in pieces, not read whole first.
  const auto served = server.client().get(target_of(r.obj().at("full_url")));
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.raw.size(), big.size());
  // Measured from the same starting point, so upload and download together must fit the one
  // allowance.
  const long served_kb = vm_hwm_kb() - before;
  EXPECT_LT(served_kb, 8 * 1024) << "peak memory grew by " << served_kb << " KB";
}

// A paste arrives as JSON holding a data URL, not as multipart, but must end up as the same kind
// of stored file. The name is kept although its .png does not match the JPEG content.
TEST_F(Files, PasteStoresTheDecodedImage) {
  // kJpeg in base64.
  const std::string b64 = "/9j/4AAQSkZJRgABanBlZyBib2R5";
  auto r = server.client().post("/api/files/paste",
                                json::object{{"data", "data:image/jpeg;base64," + b64},
                                             {"filename", "pasted_image_1700000000000.png"},
                                             {"mime_type", "image/jpeg"}},
                                alice);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.obj().at("original_name"), "pasted_image_1700000000000.png");
  EXPECT_EQ(r.obj().at("mime_type"), "image/jpeg");
  EXPECT_EQ(read(std::string(r.obj().at("local_path").as_string())), kJpeg);

  // In turn: no data URL, a data URL without the base64 marker, and characters outside the base64
  // alphabet.
  for (const char* bad :
       {"not a data url", "data:image/png,rawtext", "data:image/png;base64,@@@@"}) {
    SCOPED_TRACE(bad);
    auto refused = server.client().post("/api/files/paste",
                                        json::object{{"data", bad}, {"filename", "x.png"}}, alice);
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.detail().empty());
  }
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace orvanta::test
