// Text helpers for UTF-8 encoded strings held in std::string.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Success when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); otherwise a text naming the offset of the first bad byte.
Status check_utf8(std::string_view bytes);

// The length of the longest start of `bytes`, at most `max` bytes, that does not end inside a
// character: the cut moves back over up to three continuation bytes at `max`. Only the byte at
// `max` and the ones before it are looked at.
std::size_t utf8_prefix_length(std::string_view bytes, std::size_t max);

// The length of `bytes` without a character cut short at their end (a lead byte followed by fewer
// bytes than it announces): where a text that arrives in pieces can be taken up to.
std::size_t utf8_whole_length(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence with U+FFFD, as the
// WHATWG decoder does. Never fails.
std::string utf8_lossy(std::string_view bytes);

// True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode White_Space characters from both ends. A byte-order mark is not white space.
// Bytes that are not well-formed UTF-8 stop the trimming at that end.
std::string_view trim_white_space(std::string_view text);

// ASCII-only case folding and comparison.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// The first occurrence of `needle` in `text` at or after `from`, as std::string_view::find gives
// it (an empty needle is found at `from` itself), in time linear in both lengths whatever their
// content: the library's search compares the needle again at every place its first byte occurs,
// which costs their product when a long needle almost matches a repetitive text.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from = 0);

// Replaces every non-overlapping occurrence of `needle` (left to right) with `replacement`, in
// time linear in the lengths (find_text). An empty needle leaves the text unchanged.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement);

}  // namespace platform
