// Inputs of many small items, for readers timed against one item of the same bytes.
#pragma once
#include <malloc.h>

#include <cstddef>
#include <functional>
#include <string>

namespace bench {

// `item(i)` repeated, comma-separated, until the text holds about `bytes`.
inline std::string items(std::size_t bytes, const std::function<std::string(std::size_t)>& item) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += item(i);
  }
  return out;
}

// Freed memory stays with the process between rounds, so that the page faults of fresh memory
// do not decide a floor's figure.
inline void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace bench
