/*
 * Provides SHA-256 digests and their lowercase hex, AES-256-CBC encryption and decryption through
 * OpenSSL's EVP interface, and standard Base64 with '=' padding. Both cipher directions share
 * run_cipher, which checks key and IV sizes, runs the EVP update and final steps into one buffer
 * and trims it to the bytes written. EVP's default block padding is left on, so encryption adds 1
 * to 16 bytes. Base64 decoding accepts only the exact text base64_encode produces for the same
 * bytes.
 */
#include "platform/crypto.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

namespace platform {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A character's index here is its 6-bit value; base64_value is the inverse and gives -1 for
// anything else, '=' included.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<std::string> run_cipher(bool encrypt, std::string_view input, std::string_view key, std::string_view iv) {
  if (key.size() != 32 || iv.size() != 16) return fail("AES-256-CBC needs a 32-byte key and a 16-byte IV");
  // The unique_ptr frees the context on every return path.
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return fail("cipher context could not be created");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes_of(key), bytes_of(iv), encrypt ? 1 : 0) != 1)
    return fail("cipher could not be initialised");
  // Decryption never yields more than its input, so the same size serves both directions.
  std::string out(input.size() + 16, '\0');  // encrypting adds at most one block of padding
  int written = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &written, bytes_of(input), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
    return fail(encrypt ? "encryption failed" : "decryption failed");
  // On decryption the final step strips the padding, so the result is shorter than the buffer.
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string digest(32, '\0');
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &len, EVP_sha256(), nullptr);
  return digest;
}

// High nibble first: the byte 0x3A becomes 3a.
std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

Result<std::string> aes256_cbc_encrypt(std::string_view plain, std::string_view key, std::string_view iv) {
  return run_cipher(true, plain, key, iv);
}

Result<std::string> aes256_cbc_decrypt(std::string_view cipher, std::string_view key, std::string_view iv) {
  // Padded CBC ciphertext is whole 16-byte blocks, and at least one.
  if (cipher.empty() || cipher.size() % 16 != 0) return fail("ciphertext length is not a positive multiple of 16");
  return run_cipher(false, cipher, key, iv);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two leftover bytes give two or three characters padded to four: the single byte 0xFF
  // gives the values 63 and 48, written /w==.
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict: padding only at the end of the last group, and the bits it leaves unused must be zero,
// so every byte string has exactly one text that decodes to it.
Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid Base64 length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is taken only as the third or fourth character of the final group; anywhere else
      // base64_value rejects it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun, any later character is an error, so AA=A fails.
      if (pad > 0 || (v[k] = base64_value(c)) < 0)
        return fail(fmt::format("invalid Base64 character at offset {}", i + k));
    }
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // The padded positions carry no byte, so the bits they would fill must be zero: /w== decodes
    // to 0xFF, while /x== sets a bit there and is refused.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
      return fail(fmt::format("invalid Base64 trailing bits at offset {}", i + 3 - pad));
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace platform
