// Hashing, symmetric encryption and Base64 (OpenSSL underneath, Base64 our own for strictness).
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// SHA-256 digest of `bytes`: 32 raw bytes, or 64 lower-case hexadecimal digits.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(std::string_view bytes);

// AES-256-CBC with PKCS#7 padding. `key` must be 32 bytes and `iv` 16 bytes.
// Decryption fails on empty input, a length that is not a multiple of 16 or bad padding.
Result<std::string> aes256_cbc_encrypt(std::string_view plain, std::string_view key, std::string_view iv);
Result<std::string> aes256_cbc_decrypt(std::string_view cipher, std::string_view key, std::string_view iv);

// RFC 4648 Base64, standard alphabet, "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict decoding: only the 64 characters and correct "=" padding; white space, line ends,
// missing or extra padding and non-zero leftover bits in the last character are refused.
Result<std::string> base64_decode(std::string_view text);

}  // namespace platform
