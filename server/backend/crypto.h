#pragma once
// Small crypto helpers of the backend: random secrets, hashes, keyed signatures.
#include <cstdint>
#include <string>
#include <string_view>

namespace kravo::backend {

// Hex text of n random bytes from the system's secure generator.
std::string RandomHex(std::size_t bytes);
// Lowercase hex SHA-256 of data.
std::string Sha256Hex(std::string_view data);
// Lowercase hex HMAC-SHA256 of data under key.
std::string HmacSha256Hex(std::string_view key, std::string_view data);
// PBKDF2-HMAC-SHA256 of a password, hex.
std::string PasswordHash(std::string_view password, std::string_view salt, int iterations = 20000);
// Compares two texts in time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

std::string Base64UrlEncode(std::string_view data);
// Empty result and false on bad input.
bool Base64UrlDecode(std::string_view text, std::string& out);

}  // namespace kravo::backend
