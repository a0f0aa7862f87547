// Small cryptographic helpers on OpenSSL: random tokens, SHA-256 and password
// hashing (PBKDF2-HMAC-SHA256, random 16-byte salt, 600 000 iterations).
//
// Stored password form: "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>".
#pragma once

#include <string>
#include <string_view>

namespace orvanta::auth {

// `bytes` random bytes from RAND_bytes as lower-case hex. Throws on failure.
std::string random_hex(std::size_t bytes);
// A uniformly random decimal text of `digits` digits (leading zeros kept).
std::string random_digits(std::size_t digits);
std::string sha256_hex(std::string_view data);

std::string hash_password(std::string_view password);
// A well-formed stored form with random salt and hash that no password is
// known to match: checking a password against it costs as much as a real check.
std::string unmatchable_password_hash();
// Constant-time check against a stored form; false for a malformed form.
bool verify_password(std::string_view password, std::string_view stored);

// Constant-time equality of two texts.
bool equal_ct(std::string_view a, std::string_view b);

}  // namespace orvanta::auth
