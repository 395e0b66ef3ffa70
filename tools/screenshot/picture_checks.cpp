#include "picture_checks.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <vector>

namespace screenshot {

namespace {

std::uint32_t pixel(const Pixels& p, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(p.data + static_cast<std::ptrdiff_t>(y) * p.stride)[x] & 0xFFFFFFu;
}

// Each row is cut into this many pieces, so that a fixed element over part of a row (a message
// in a corner, a scroll bar) spoils only its own pieces.
constexpr int kPieces = 8;
// A piece's hash when it is one plain colour: never counted.
constexpr std::uint64_t kPlain = 0;

// The hash of every piece of every row, row by row; kPlain for plain pieces.
std::vector<std::uint64_t> piece_hashes(const Pixels& p) {
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(p.height) * kPieces, kPlain);
  for (int y = 0; y < p.height; ++y) {
    for (int piece = 0; piece < kPieces; ++piece) {
      const int begin = p.width * piece / kPieces, end = p.width * (piece + 1) / kPieces;
      if (begin >= end) continue;
      const std::uint32_t first = pixel(p, begin, y);
      bool plain = true;
      std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the pixel values
      for (int x = begin; x < end; ++x) {
        const std::uint32_t v = pixel(p, x, y);
        plain = plain && v == first;
        hash = (hash ^ v) * 0x100000001b3ull;
      }
      if (!plain) hashes[static_cast<std::size_t>(y) * kPieces + piece] = hash == kPlain ? 1 : hash;
    }
  }
  return hashes;
}

// For each piece column, the row of each hash found exactly once in that column.
std::vector<std::unordered_map<std::uint64_t, int>> unique_rows(const std::vector<std::uint64_t>& hashes, int height) {
  std::vector<std::unordered_map<std::uint64_t, int>> rows(kPieces);
  for (int y = 0; y < height; ++y) {
    for (int piece = 0; piece < kPieces; ++piece) {
      const std::uint64_t h = hashes[static_cast<std::size_t>(y) * kPieces + piece];
      if (h == kPlain) continue;
      auto [it, fresh] = rows[piece].emplace(h, y);
      if (!fresh) it->second = -1;  // seen twice: says nothing about where it went
    }
  }
  return rows;
}

}  // namespace

std::optional<Rect> parse_rect(const std::string& text) {
  int values[4];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end || values[0] < 0 || values[1] < 0 || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return Rect{values[0], values[1], values[2], values[3]};
}

int colours(const Pixels& picture, Rect area, int limit) {
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, picture.width), y1 = std::min(area.y + area.height, picture.height);
  std::set<std::uint32_t> seen;
  for (int y = y0; y < y1; y += 2) {
    for (int x = x0; x < x1; x += 2) {
      seen.insert(pixel(picture, x, y));
      if (static_cast<int>(seen.size()) >= limit) return limit;
    }
  }
  return static_cast<int>(seen.size());
}

int colours(const Pixels& picture, int limit) { return colours(picture, {0, 0, picture.width, picture.height}, limit); }

bool same_pixels(const Pixels& a, const Pixels& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (pixel(a, x, y) != pixel(b, x, y)) return false;
  return true;
}

Movement vertical_movement(const Pixels& earlier, const Pixels& now) {
  Movement result;
  if (earlier.width != now.width || earlier.height != now.height || now.height <= 0) return result;
  const auto before = unique_rows(piece_hashes(earlier), earlier.height);
  const auto after = unique_rows(piece_hashes(now), now.height);
  // Votes by shift (earlier row minus row now), offset so that the index is never negative.
  const int offset = now.height - 1;
  std::vector<int> votes(static_cast<std::size_t>(2 * now.height - 1), 0);
  for (int piece = 0; piece < kPieces; ++piece) {
    for (const auto& [hash, row_now] : after[piece]) {
      if (row_now < 0) continue;
      const auto found = before[piece].find(hash);
      if (found == before[piece].end() || found->second < 0) continue;
      ++votes[static_cast<std::size_t>(found->second - row_now + offset)];
    }
  }
  result.still_pieces = votes[static_cast<std::size_t>(offset)];
  for (int i = 0; i < static_cast<int>(votes.size()); ++i) {
    if (i == offset) continue;
    if (votes[static_cast<std::size_t>(i)] > result.moved_pieces) {
      result.moved_pieces = votes[static_cast<std::size_t>(i)];
      result.shift = i - offset;
    }
  }
  return result;
}

bool scrolled_down(const Movement& movement) {
  // Enough to rule out chance agreements of a few lines, and clearly more than stayed where it
  // was: a page that only grew or redrew in place keeps most of its pieces at their rows.
  constexpr int kEnough = 16;
  return movement.shift > 0 && movement.moved_pieces >= kEnough && movement.moved_pieces >= 2 * movement.still_pieces;
}

}  // namespace screenshot
