/*
 * Checks the SHA-256, AES-256-CBC and Base64 helpers against known vectors and their edge cases.
 * Encryption pads with PKCS#7, so a block-aligned plaintext gains a whole padding block.
 * Decryption and Base64 decoding fail outright on malformed input rather than returning part of
 * it.
 */
#include <gtest/gtest.h>

#include "platform/crypto.h"

namespace platform {
namespace {

TEST(Sha256, MatchesKnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Aes256Cbc, MatchesNistVectorAndPadsWithPkcs7) {
  // NIST SP 800-38A F.2.5, first block, followed by a full padding block.
  const std::string key =
      "\x60\x3d\xeb\x10\x15\xca\x71\xbe\x2b\x73\xae\xf0\x85\x7d\x77\x81"
      "\x1f\x35\x2c\x07\x3b\x61\x08\xd7\x2d\x98\x10\xa3\x09\x14\xdf\xf4";
  const std::string iv("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const std::string plain = "\x6b\xc1\xbe\xe2\x2e\x40\x9f\x96\xe9\x3d\x7e\x11\x73\x93\x17\x2a";
  auto cipher = aes256_cbc_encrypt(plain, key, iv);
  ASSERT_TRUE(cipher);
  // Sixteen bytes of plaintext fill one block exactly, so PKCS#7 adds a full block of padding: 16
  // + 16 = 32.
  ASSERT_EQ(cipher->size(), 32u);
  EXPECT_EQ(hex_lower(cipher->substr(0, 16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
  auto back = aes256_cbc_decrypt(*cipher, key, iv);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);
}

TEST(Aes256Cbc, RefusesEmptyTruncatedAndBadPadding) {
  const std::string key(32, 'k'), iv(16, 'i');
  auto cipher = aes256_cbc_encrypt("hello", key, iv);
  ASSERT_TRUE(cipher);
  EXPECT_FALSE(aes256_cbc_decrypt("", key, iv));
  // Fifteen bytes is not a whole number of 16-byte blocks.
  EXPECT_FALSE(aes256_cbc_decrypt(cipher->substr(0, 15), key, iv));
  EXPECT_FALSE(aes256_cbc_decrypt(*cipher, std::string(32, 'x'), iv));  // wrong key: padding check fails
}

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  // Input lengths 0 to 6 cover every remainder modulo 3: one leftover byte is followed by two
  // padding signs, two leftover bytes by one.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, DecodingIsStrict) {
  const char* refused[] = {
      "Zg",      // missing padding
      "Zg=",     // short padding
      "Zg===",   // superfluous padding
      "Zh==",    // leftover bits not zero
      "Zm9=",    // leftover bits not zero
      "Zm9v\n",  // line end
      " Zm9v",   // blank
      "Zm 9v",
      "Zm9v-_==",  // URL-safe alphabet
      "Z=9v",      // padding inside
      "=Zm9",
      "Zm9vYg==Zm9v",  // padding before more data
  };
  // Only the standard alphabet is accepted, with exact padding at the very end and zero leftover
  // bits; any whitespace fails.
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text)) << text;
}

}  // namespace
}  // namespace platform
