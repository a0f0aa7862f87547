/*
 * Makes random tokens, digests and password hashes as plain text that can be stored or sent.
 * Random values all come through random_bytes, which throws instead of handing back a partly
 * filled buffer. hash_password writes the iteration count and salt into its result, and
 * verify_password reads them back and derives the hash again with the same pbkdf2 helper. No state
 * is kept between calls.
 */
#include "auth/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace orvanta::auth {

namespace {

// Applies to new hashes; verify_password takes the count from the stored text, so a change here
// leaves existing hashes valid.
constexpr int kIterations = 600000;
constexpr std::size_t kSaltBytes = 16;
// verify_password refuses a stored hash of another length, so changing this invalidates the
// existing ones.
constexpr std::size_t kHashBytes = 32;

std::string to_hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  out.resize(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    // For "4g" from_chars reports success after one character with v = 4; the pointer check is
    // what rejects it.
    if (ec != std::errc() || p != hex.data() + 2 * i + 2) return false;
    out[i] = static_cast<unsigned char>(v);
  }
  return true;
}

void random_bytes(unsigned char* buf, std::size_t n) {
  if (RAND_bytes(buf, int(n)) != 1) throw std::runtime_error("RAND_bytes failed");
}

std::vector<unsigned char> pbkdf2(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()),
                        iterations, EVP_sha256(), int(out.size()), out.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  random_bytes(buf.data(), buf.size());
  return to_hex(buf.data(), buf.size());
}

std::string random_digits(std::size_t digits) {
  std::string out;
  while (out.size() < digits) {
    unsigned char b = 0;
    random_bytes(&b, 1);
    // Bytes 0 to 249 give each digit exactly 25 values; keeping 250 to 255 would give 0 to 5 a
    // 26th.
    if (b >= 250) continue;  // keep the digits uniform
    out.push_back(char('0' + b % 10));
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(digest, sizeof digest);
}

std::string hash_password(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  random_bytes(salt.data(), salt.size());
  auto hash = pbkdf2(password, salt, kIterations);
  return "pbkdf2_sha256$" + std::to_string(kIterations) + "$" + to_hex(salt.data(), salt.size()) +
         "$" + to_hex(hash.data(), hash.size());
}

// Count and lengths match hash_password, so verify_password passes its parsing checks and runs the
// full derivation before it fails.
std::string unmatchable_password_hash() {
  return "pbkdf2_sha256$" + std::to_string(kIterations) + "$" + random_hex(kSaltBytes) + "$" +
         random_hex(kHashBytes);
}

bool verify_password(std::string_view password, std::string_view stored) {
  constexpr std::string_view kPrefix = "pbkdf2_sha256$";
  if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = stored.substr(kPrefix.size());
  std::size_t a = rest.find('$');
  if (a == std::string_view::npos) return false;
  std::size_t b = rest.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  int iterations = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + a, iterations);
  // The pointer check refuses trailing text such as "600000x", and the upper bound limits how long
  // one check can run.
  if (ec != std::errc() || p != rest.data() + a || iterations < 1 || iterations > 10000000)
    return false;
  std::vector<unsigned char> salt, expected;
  // The length must be checked before the comparison below, which reads kHashBytes from both
  // buffers.
  if (!from_hex(rest.substr(a + 1, b - a - 1), salt) || !from_hex(rest.substr(b + 1), expected) ||
      expected.size() != kHashBytes)
    return false;
  auto actual = pbkdf2(password, salt, iterations);
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

bool equal_ct(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvanta::auth
