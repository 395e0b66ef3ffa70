// A keyed hash for tables whose keys come from outside (a server's reply, a page's messages):
// under a secret key drawn per process, a sender cannot choose names that share a bucket.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// A 128-bit key as its two halves, each the little-endian reading of eight key bytes.
struct SipKey {
  std::uint64_t k0 = 0, k1 = 0;
};

// SipHash-2-4 of `bytes` under `key`, 64-bit output.
std::uint64_t siphash24(std::string_view bytes, const SipKey& key);

// SipHash-2-4 under this process's key: 128 random bits drawn on first use.
std::uint64_t keyed_hash(std::string_view bytes);

// For unordered containers of names from outside; transparent, so a table of std::string finds
// a std::string_view without a copy (with std::equal_to<>). Not noexcept (drawing the key may
// fail), which also makes the standard containers keep each element's hash.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const { return keyed_hash(bytes); }
};

}  // namespace platform
