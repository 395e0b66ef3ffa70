#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed; 0 when the sequence is ill-formed
  std::size_t bad_at;  // for an ill-formed sequence: bytes forming its maximal valid prefix (>= 1)
};

// Decodes one UTF-8 sequence at `pos` following the WHATWG boundaries, so that an ill-formed
// sequence reports the length of its maximal subpart.
Decoded decode_one(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, 0};
  std::size_t needed = 0;
  char32_t cp = 0;
  // The second byte's range narrows after E0, ED, F0 and F4: no overlong forms, no surrogates,
  // nothing past U+10FFFF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
    needed = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    needed = 3;
    cp = b0 & 0x07;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (pos + i >= s.size()) return {0, 0, i};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lower || b > upper) return {0, 0, i};
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, needed + 1, 0};
}

// Needles up to this length are searched with the library: at most this many comparisons a byte.
constexpr std::size_t kShortNeedle = 64;

// The start of the lexicographically greatest suffix of `needle` (in byte order, or in reversed
// byte order) and the period of that suffix: one half of the critical factorisation of the
// two-way search (Crochemore and Perrin).
struct MaximalSuffix {
  std::size_t start;
  std::size_t period;
};

MaximalSuffix maximal_suffix(std::string_view needle, bool reversed) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(needle[i]); };
  // `best` is the start of the best suffix so far, `candidate` that of the one compared with
  // it, `k` the offset compared, `period` the period of the best suffix's prefix seen so far.
  std::size_t best = 0, candidate = 1, k = 0, period = 1;
  while (candidate + k < needle.size()) {
    const unsigned char a = at(best + k), b = at(candidate + k);
    if (a == b) {
      if (++k == period) {
        candidate += period;
        k = 0;
      }
    } else if (reversed ? b > a : b < a) {
      candidate += k + 1;
      k = 0;
      period = candidate - best;
    } else {
      best = candidate++;
      k = 0;
      period = 1;
    }
  }
  return {best, period};
}

// The two-way search: at most about two comparisons a byte of the text, no table.
std::size_t two_way_find(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t m = needle.size();
  const MaximalSuffix forward = maximal_suffix(needle, false), backward = maximal_suffix(needle, true);
  const MaximalSuffix cut = forward.start >= backward.start ? forward : backward;
  const std::size_t left = cut.start;  // the needle is needle[0, left) + needle[left, m)
  // A needle whose left part recurs one period on repeats itself with that period: a shift by
  // the period keeps the part of the match already checked.
  const bool periodic = left + cut.period <= m && std::memcmp(needle.data(), needle.data() + cut.period, left) == 0;
  const std::size_t shift = periodic ? cut.period : std::max(left, m - left) + 1;
  const std::size_t kept_after_shift = periodic ? m - cut.period : 0;
  std::size_t kept = 0;  // needle[0, kept) is known to match at `pos`
  // The caller saw that the needle fits after `from`.
  for (std::size_t pos = from; pos <= text.size() - m;) {
    std::size_t i = std::max(left, kept);
    while (i < m && needle[i] == text[pos + i]) ++i;
    if (i < m) {
      pos += i - left + 1;
      kept = 0;
      continue;
    }
    std::size_t j = left;
    while (j > kept && needle[j - 1] == text[pos + j - 1]) --j;
    if (j <= kept) return pos;
    pos += shift;
    kept = kept_after_shift;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.size() <= kShortNeedle) return text.find(needle, from);
  return two_way_find(text, needle, from);
}

std::size_t utf8_prefix_length(std::string_view bytes, std::size_t max) {
  if (bytes.size() <= max) return bytes.size();
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; };
  std::size_t cut = max;
  while (cut > 0 && max - cut < 3 && continuation(cut)) --cut;
  // Still inside a run of continuation bytes: the text is not UTF-8 there, and its check says so.
  return continuation(cut) ? max : cut;
}

std::size_t utf8_whole_length(std::string_view bytes) {
  const std::size_t end = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    const auto c = static_cast<unsigned char>(bytes[end - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead byte is further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? end - back : end;
  }
  return end;
}

Status check_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_one(bytes, pos);
    if (d.length == 0) return fail(fmt::format("invalid UTF-8 sequence at byte offset {}", pos));
    pos += d.length;
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_one(bytes, pos);
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      pos += d.bad_at;
    } else {
      out.append(bytes.substr(pos, d.length));
      pos += d.length;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_one(text, begin);
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character (at most 3 continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_one(text, start);
    if (d.length != end - start || !is_unicode_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = find_text(text, needle, pos)) != std::string_view::npos; pos = hit + needle.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace platform
