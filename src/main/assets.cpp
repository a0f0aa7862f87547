/*
 * Answers a request for an embedded interface file with its bytes, content type and, for HTML, a
 * security policy. serve_asset drives the rest: request_path cuts the address down to a path, find
 * searches the table and decompress unpacks the match. The type is then chosen from the matched
 * asset, and it decides whether security_policy is built from the server origin and the table's
 * script hashes. No state is kept between calls.
 */
#include "main/assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orvanta {

std::string script_hash(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // The digest is 32 bytes, so the buffer is 4 * ((32 + 2) / 3) + 1 = 45: 44 base64 characters and
  // the NUL that EVP_EncodeBlock adds. n is 44, without the NUL.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
  int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), n) + "'";
}

std::string decompress(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  // decoded goes in as the room in out and comes back as the bytes written. A stream shorter than
  // original_size still decodes with success, so the second test is what catches it.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size) {
    throw std::runtime_error(std::string("corrupt embedded asset: ") + asset.path);
  }
  return out;
}

std::string connect_sources(std::string_view base_url) {
  // Host and port stay and only the scheme changes, so 8 and 7 are the lengths of the prefixes cut
  // off. An origin with neither prefix adds no socket source.
  std::string socket_origin;
  if (base_url.starts_with("https://")) {
    socket_origin = "wss://" + std::string(base_url.substr(8));
  } else if (base_url.starts_with("http://")) {
    socket_origin = "ws://" + std::string(base_url.substr(7));
  }
  std::string out = "'self' " + std::string(base_url);
  if (!socket_origin.empty()) out += " " + socket_origin;
  return out + " https://*.openai.com https://*.anthropic.com";
}

std::string security_policy(std::string_view base_url, std::span<const char* const> hashes) {
  std::string scripts = "'self' 'unsafe-inline'";
  for (const char* h : hashes) scripts += std::string(" ") + h;
  // Images also come from the platform server itself (file thumbnails by signed link).
  return "default-src 'self'; img-src 'self' " + std::string(base_url) +
         " data: https: blob:; style-src 'self' 'unsafe-inline'; script-src " + scripts +
         "; connect-src " + connect_sources(base_url) + "; font-src 'self' data:;";
}

namespace {

std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in /v1.2/LICENSE the dot is at 3 and the
  // slash at 5, so the result is empty rather than 2/LICENSE.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool looks_like_text(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

}  // namespace

std::string content_type_for(std::string_view path, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
  };
  std::string ext(extension(path));
  // std::tolower is undefined for negative values, which a plain char can hold, hence unsigned
  // char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  // Only names without a known extension get here. HTML would also pass the text test below, so it
  // must be checked first.
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("<!DOCTYPE html") || bytes.starts_with("<!doctype html")) {
    return "text/html; charset=utf-8";
  }
  return looks_like_text(bytes) ? "text/plain; charset=utf-8" : "application/octet-stream";
}

std::string request_path(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
    auto slash = address.find('/');
    address = slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  }
  address = address.substr(0, address.find_first_of("?#"));
  if (address.empty() || address == "/") return "/index.html";
  return std::string(address);
}

namespace {

const EmbeddedAsset* find(const AssetTable& table, std::string_view path) {
  for (const auto& asset : table.assets) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

}  // namespace

ServedAsset serve_asset(const AssetTable& table, std::string_view path, std::string_view base_url) {
  ServedAsset out;
  std::string wanted = request_path(path);
  // Without the trim, /docs/ would be tried as /docs/.html and /docs//index.html and miss its
  // page.
  std::string trimmed = wanted;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const EmbeddedAsset* asset = nullptr;
  for (const std::string& candidate :
       {wanted, trimmed + ".html", trimmed + "/index.html", std::string("/index.html")}) {
    if ((asset = find(table, candidate))) break;
  }
  if (!asset) {
    out.error = "asset not found: " + wanted;
    return out;
  }
  out.found = true;
  out.path = asset->path;
  out.body = decompress(*asset);
  // The type follows the asset that answered, not the request: /groups/42/chat answered by
  // /index.html is HTML and so gets a policy.
  out.content_type = content_type_for(out.path, out.body);
  if (out.content_type.starts_with("text/html")) {
    out.policy = security_policy(base_url, table.script_hashes);
  }
  return out;
}

}  // namespace orvanta
