// The interface's files, embedded in the executable at build time, and how a
// request path of the application's origin is answered from them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orvanta {

// One embedded file: its absolute path ("/index.html") and its Brotli-compressed bytes.
struct EmbeddedAsset {
  const char* path;
  const unsigned char* data;
  std::size_t size;           // compressed size
  std::size_t original_size;  // size once decompressed
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  // "'sha256-<base64>'" of every embedded script, in path order.
  std::span<const char* const> script_hashes;
};

// Defined by the source file that the asset embedder generates for each executable.
const AssetTable& embedded_assets();

// "'sha256-" + base64(SHA-256(bytes)) + "'" (53 characters).
std::string script_hash(std::string_view bytes);

// Brotli-decompresses an asset; throws std::runtime_error on corrupt data.
std::string decompress(const EmbeddedAsset& asset);

// The sources of connect-src for a platform server origin such as "https://api.example.com".
std::string connect_sources(std::string_view base_url);

// The page's content security policy, with the script hashes appended to script-src.
std::string security_policy(std::string_view base_url, std::span<const char* const> hashes);

// The content type header value for a file, by name and, for unknown names, by content.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The path of a request address: no scheme/authority, query or fragment; "" means "/".
std::string request_path(std::string_view address);

struct ServedAsset {
  bool found = false;
  std::string path;          // the asset that answered
  std::string content_type;  // header value, e.g. "text/html; charset=utf-8"
  std::string body;
  std::string policy;  // security policy header for HTML, empty otherwise
  std::string error;   // "asset not found: {path}" when !found
};

// Answers a request path: the path, then path + ".html", path + "/index.html" and
// finally "/index.html" itself, so every route of the single-page interface gets the page.
ServedAsset serve_asset(const AssetTable& table, std::string_view path, std::string_view base_url);

}  // namespace orvanta
