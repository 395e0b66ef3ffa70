/*
 * Computes the keyed SipHash-2-4 of a byte string. siphash24 splits the input into 8-byte
 * little-endian blocks, mixes each into a four-lane SipState, then mixes a length-tagged last
 * block and runs the closing rounds. keyed_hash reads its key once, at its first call, and reuses
 * it for the rest of the process.
 */
#include "platform/keyed_hash.h"

#include <bit>
#include <cstring>

#include "process_key.h"

namespace platform {
namespace {

std::uint64_t load_le64(const char* p) {
  std::uint64_t v;
  // memcpy avoids an unaligned load, and the swap on big-endian hosts gives every host the same
  // value: bytes 01 00 00 00 00 00 00 00 read as 1.
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // Each round mixes the four lanes by addition, rotation and xor; absorb runs two rounds a block,
  // and the end runs four.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash24(std::string_view bytes, const SipKey& key) {
  SipState s{key.k0 ^ 0x736f6d6570736575, key.k1 ^ 0x646f72616e646f6d, key.k0 ^ 0x6c7967656e657261,
             key.k1 ^ 0x7465646279746573};
  const char* p = bytes.data();
  // The input's length rounded down to a multiple of 8. For 13 bytes this is 8, so one block is
  // absorbed and 5 bytes go to the last block with 13 in its top byte. A 300-byte input tags its
  // last block with 44.
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(p + i));
  // The last block: the remaining bytes, little-endian, under the length's low byte.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * (i - whole));
  s.absorb(last);
  // Flipping v2's low byte separates the closing rounds from the block rounds; the result folds
  // all four lanes into one word.
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyed_hash(std::string_view bytes) {
  // A function-local static is initialised only once, even when the first calls come from several
  // threads.
  static const SipKey key = draw_process_key();
  return siphash24(bytes, key);
}

}  // namespace platform
