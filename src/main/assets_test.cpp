/*
 * Checks how embedded files are looked up, typed, unpacked and given a policy, and that the
 * generated table agrees with the files on disk. Most lookup tests fill a Table with plain bytes,
 * which it compresses, and pass the resulting AssetTable to serve_asset. The corrupt-data test
 * builds its entry by hand, since Table can only hold bytes it packed itself. The last test reads
 * the table linked into the executable and compares it with a directory in both directions.
 */
#include "main/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace orvanta {
namespace {

// A small asset table built at run time, shaped like the embedder's output.
class Table {
 public:
  void add(std::string path, std::string bytes) {
    // The encoder needs its whole output buffer up front. size goes in as the room available and
    // comes back as the bytes written, so the string is cut to it afterwards.
    std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = packed.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(packed.data()));
    packed.resize(size);
    files_.push_back({std::move(path), std::move(packed), bytes.size()});
  }
  // Hashes are not derived from the files added, so a test that wants a script's hash in the
  // policy must add it here itself.
  void add_hash(std::string hash) { hashes_.push_back(std::move(hash)); }
  // The pointers are rebuilt on each call because adding to files_ or hashes_ can move the strings
  // they point into. The result only views this object's members: the Table must outlive it, and a
  // later add, add_hash or table call can leave it dangling.
  AssetTable table() {
    assets_.clear();
    for (const auto& f : files_) {
      assets_.push_back({f.path.c_str(), reinterpret_cast<const unsigned char*>(f.packed.data()),
                         f.packed.size(), f.size});
    }
    hash_ptrs_.clear();
    for (const auto& h : hashes_) hash_ptrs_.push_back(h.c_str());
    return {assets_, hash_ptrs_};
  }

 private:
  struct File {
    std::string path, packed;
    std::size_t size;
  };
  std::vector<File> files_;
  std::vector<std::string> hashes_;
  std::vector<EmbeddedAsset> assets_;
  std::vector<const char*> hash_ptrs_;
};

constexpr const char* kBase = "http://127.0.0.1:8731";

TEST(SecurityPolicy, DirectivesInOrderWithHashes) {
  const char* hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(security_policy(kBase, hashes),
            "default-src 'self'; img-src 'self' http://127.0.0.1:8731 data: https: blob:; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline' 'sha256-AAAA' 'sha256-BBBB'; "
            "connect-src 'self' http://127.0.0.1:8731 ws://127.0.0.1:8731 "
            "https://*.openai.com https://*.anthropic.com; font-src 'self' data:;");
}

// The socket source must be wss for an https server and ws for an http one, with the port kept.
TEST(SecurityPolicy, SocketSchemeFollowsTheServerScheme) {
  EXPECT_EQ(connect_sources("https://api.orvanta.example"),
            "'self' https://api.orvanta.example wss://api.orvanta.example "
            "https://*.openai.com https://*.anthropic.com");
  EXPECT_EQ(connect_sources("http://127.0.0.1:8731"),
            "'self' http://127.0.0.1:8731 ws://127.0.0.1:8731 "
            "https://*.openai.com https://*.anthropic.com");
}

TEST(ScriptHash, KnownDigestAndFormat) {
  // SHA-256("") = e3b0c442...b855, base64 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 32 bytes are ten groups of three and two left over: 40 characters, then three more and one
  // "=", which gives the 43 in the pattern.
  const std::regex shape("'sha256-[A-Za-z0-9+/]{43}='");
  for (const char* text : {"", "a", "console.log('x')", "\xe4\xbd\xa0\xe5\xa5\xbd"}) {
    std::string h = script_hash(text);
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(std::regex_match(h, shape)) << h;
  }
}

TEST(ServeAsset, LookupOrder) {
  Table t;
  t.add("/index.html", "<!doctype html><title>page</title>");
  t.add("/models.json", R"({"providers":[]})");
  t.add("/assets/index-abc.js", "export const x = 1;");
  t.add("/about.html", "<p>about</p>");
  t.add("/docs/index.html", "<p>docs</p>");
  t.add("/logo.png", "\x89PNG\r\n");
  t.add_hash(script_hash("export const x = 1;"));
  AssetTable table = t.table();
  // Each row takes a different way through the candidates. /models.json matches as it stands,
  // /about needs .html added, /docs and /docs/ both reach /docs/index.html, and /groups/42/chat
  // misses all three and falls back to /index.html.
  struct Case {
    const char* request;
    const char* served;
    const char* type;
    bool policy;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8", true},
      {"orvanta://app/index.html?x=1#top", "/index.html", "text/html; charset=utf-8", true},
      {"/groups/42/chat", "/index.html", "text/html; charset=utf-8", true},
      {"/models.json", "/models.json", "application/json", false},
      {"/models.json?v=2", "/models.json", "application/json", false},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript; charset=utf-8", false},
      {"/about", "/about.html", "text/html; charset=utf-8", true},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8", true},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8", true},
      {"/logo.png", "/logo.png", "image/png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ServedAsset r = serve_asset(table, c.request, kBase);
    ASSERT_TRUE(r.found) << r.error;
    EXPECT_EQ(r.path, c.served);
    EXPECT_EQ(r.content_type, c.type);
    if (c.policy) {
      EXPECT_EQ(r.policy, security_policy(kBase, table.script_hashes));
      // Comparing with security_policy alone would still pass if the table had lost its hashes, so
      // the script's hash is also looked for by itself.
      EXPECT_NE(r.policy.find(script_hash("export const x = 1;")), std::string::npos);
    } else {
      EXPECT_EQ(r.policy, "");
    }
  }
  EXPECT_EQ(serve_asset(table, "/models.json", kBase).body, R"({"providers":[]})");
}

TEST(ServeAsset, TableWithoutIndexReportsTheMissingPath) {
  Table t;
  t.add("/models.json", "{}");
  AssetTable table = t.table();
  // With no /index.html even the fallback fails. The error names the path after the query is cut
  // off, and "/" is reported as /index.html because request_path has already replaced it.
  ServedAsset r = serve_asset(table, "/groups/1?tab=2", kBase);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.error, "asset not found: /groups/1");
  EXPECT_EQ(serve_asset(table, "/", kBase).error, "asset not found: /index.html");
}

TEST(ServeAsset, CorruptBytesFailInsteadOfServingGarbage) {
  static const unsigned char junk[] = {1, 2, 3, 4};
  // The entry claims 100 bytes once unpacked but holds four that are no valid stream. The
  // exception must leave serve_asset, so that damage is not reported as a missing file.
  EmbeddedAsset bad{"/index.html", junk, sizeof junk, 100};
  AssetTable table{std::span(&bad, 1), {}};
  EXPECT_THROW(serve_asset(table, "/", kBase), std::runtime_error);
}

TEST(ContentType, ByNameThenByContent) {
  // /a.CSS shows that case is ignored, /v1.2/LICENSE that a dot in a directory is no extension,
  // and /blob that the first bytes decide when the name says nothing.
  struct Case {
    const char* path;
    const char* bytes;
    const char* type;
  } cases[] = {
      {"/a.CSS", "", "text/css; charset=utf-8"},
      {"/a.svg", "", "image/svg+xml"},
      {"/a.woff2", "", "font/woff2"},
      {"/v1.2/LICENSE", "plain words", "text/plain; charset=utf-8"},
      {"/blob", "\x89PNG\r\n", "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
  // The length is given because a view made from a plain literal would stop at the NUL, leaving
  // "a", which counts as text.
  EXPECT_EQ(content_type_for("/bin", std::string_view("a\0b", 3)), "application/octet-stream");
}

// The table that the embedder generated from the fixture interface holds each
// file exactly, and one hash per script.
std::string read(const std::filesystem::path& p) {
  // Binary mode keeps line endings as they are, which the byte-for-byte comparison needs.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Embedder, GeneratedTableMatchesTheFiles) {
  const std::filesystem::path dir = ORVANTA_TEST_ASSET_DIR;
  const AssetTable& table = embedded_assets();
  std::vector<std::string> scripts;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes on every platform, matching the form of the table's
    // paths.
    std::string path = "/" + std::filesystem::relative(entry.path(), dir).generic_string();
    std::string bytes = read(entry.path());
    if (entry.path().extension() == ".js") scripts.push_back(script_hash(bytes));
    auto it = std::find_if(table.assets.begin(), table.assets.end(),
                           [&](const EmbeddedAsset& a) { return path == a.path; });
    ASSERT_NE(it, table.assets.end()) << path;
    EXPECT_EQ(decompress(*it), bytes) << path;
  }
  // The loop proves that each file is in the table; equal counts then rule out extra entries.
  EXPECT_EQ(table.assets.size(), files);
  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  // Directory iteration has no fixed order, so both lists are sorted. Comparing whole lists also
  // catches a hash that is missing or repeated.
  std::sort(scripts.begin(), scripts.end());
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(hashes, scripts);
  // Two empty lists would be equal, so the fixture must hold at least one script for the check
  // above to mean anything.
  EXPECT_FALSE(scripts.empty());
}

}  // namespace
}  // namespace orvanta
