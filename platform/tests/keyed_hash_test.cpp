#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/keyed_hash.h"

namespace platform {
namespace {

// The key bytes 00 01 .. 0f.
constexpr SipKey kReferenceKey{0x0706050403020100, 0x0f0e0d0c0b0a0908};

std::string counting_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// SipHash-2-4's published vectors: the messages 00 01 .. (n-1) for n = 0..63 under the key
// 00 01 .. 0f, read as little-endian 64-bit values. Checked against OpenSSL's SIPHASH MAC.
TEST(SipHash24, MatchesReferenceVectors) {
  constexpr std::array<std::uint64_t, 64> expected = {
      0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
      0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
      0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
      0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
      0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
      0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
      0xb8ad50c6f649af94, 0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad,
      0xde4daaaca71dc9a5, 0xa6a2506687956571, 0xad87a3535c49ef28, 0x32d892fad841c342,
      0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238, 0x15e034d40fa197ae,
      0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
      0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95,
      0xf935451de4f21df2, 0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb,
      0xe612a3cb9ecba951, 0xc766e62cfcadaf96, 0xee64435a9752fe72, 0xa192d576b245165a,
      0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea, 0x245731c13ca42499,
      0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
      0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
  };
  for (std::size_t n = 0; n < expected.size(); ++n)
    EXPECT_EQ(siphash24(counting_bytes(n), kReferenceKey), expected[n]) << "message of " << n << " bytes";
}

// Bytes from 0x80 up (a tail read through signed char would spread its sign over the block) and a
// length beyond 255 (only its low byte enters the last block). Values from OpenSSL's SIPHASH MAC.
TEST(SipHash24, MatchesOpenSslOnHighBytesAndLongMessages) {
  std::string descending(300, '\0');
  for (std::size_t i = 0; i < descending.size(); ++i) descending[i] = static_cast<char>(255 - i % 256);
  const std::pair<std::string, std::uint64_t> cases[] = {
      {std::string(7, '\xff'), 0x00ac323c9a55b1dc},
      {descending, 0xcbd150b6c94ac123},
      {"\x80\xfe\x7f" + std::string(1, '\0') + "\xc3\xa9\x99\x01\xf0\x9f\x98\x80\xe4\xb8\xad", 0x90235f9c339a1deb},
  };
  for (const auto& [message, value] : cases)
    EXPECT_EQ(siphash24(message, kReferenceKey), value) << "message of " << message.size() << " bytes";
}

// The process key is drawn, not fixed: the hash differs from the same function under a zero key.
TEST(KeyedHash, UsesADrawnKey) {
  const std::string_view names[] = {"", "600519", "2025-01-02", "security_code"};
  int same_as_zero_key = 0;
  for (const std::string_view name : names) {
    EXPECT_EQ(KeyedHash{}(name), keyed_hash(name));
    EXPECT_EQ(keyed_hash(name), keyed_hash(std::string(name)));  // the same key on every call
    if (keyed_hash(name) == siphash24(name, SipKey{})) ++same_as_zero_key;
  }
  EXPECT_EQ(same_as_zero_key, 0);
}

// Names a sender can find offline whose unkeyed hashes all share their low 12 bits (a table
// indexed by `hash & mask` puts them on one slot chain) spread under the keyed hash.
TEST(KeyedHash, SpreadsNamesThatShareTheirUnkeyedLowBits) {
  constexpr std::size_t kNames = 200, kLowBits = 0xfff;
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < kNames; ++i) {
    std::string name = "n" + std::to_string(i);
    if ((std::hash<std::string_view>{}(name) & kLowBits) == 0) names.push_back(std::move(name));
  }
  std::map<std::uint64_t, std::size_t> per_low_bits;
  for (const std::string& name : names) ++per_low_bits[keyed_hash(name) & kLowBits];
  std::size_t fullest = 0;
  for (const auto& [low, count] : per_low_bits) fullest = std::max(fullest, count);
  // 200 names over 4096 values: five on one value happens about once in 10^5 keys.
  EXPECT_LE(fullest, 4u);
  EXPECT_GT(per_low_bits.size(), kNames - 20);
}

// A table of std::string keys finds views and C strings without making a string of them.
TEST(KeyedHash, ServesTransparentLookupInStandardTables) {
  std::unordered_map<std::string, int, KeyedHash, std::equal_to<>> ids;
  for (int i = 0; i < 1000; ++i) ids.emplace("code" + std::to_string(i), i);
  const std::string text = "xcode417x";
  const auto found = ids.find(std::string_view(text).substr(1, 7));
  ASSERT_NE(found, ids.end());
  EXPECT_EQ(found->second, 417);
  EXPECT_EQ(ids.count("code999"), 1u);
  EXPECT_EQ(ids.find(std::string_view("code1000")), ids.end());
}

}  // namespace
}  // namespace platform
