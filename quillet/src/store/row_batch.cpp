// The packed rows of a batch (see RowBatch in database.h).
#include "store/database.h"

#include <algorithm>

namespace quillet {

namespace {
// Few blocks even for a large reply, while a last, partly filled block wastes little. Blocks
// grow from a small first one, so that a reply of many tables of a row each does not hold a
// large block a table.
constexpr std::size_t kFirstBlockSize = 64;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// The longest LEB128 form of a length.
constexpr std::size_t kLengthBytes = 10;
// The text a missing member is stored as.
constexpr std::string_view kMissing = "NULL";

// LEB128: seven bits a byte, low bits first, the high bit set on every byte but the last.
void put_length(std::string& out, std::size_t n) {
  do {
    const auto low = static_cast<unsigned char>(n & 0x7F);
    n >>= 7;
    out += static_cast<char>(n ? (low | 0x80) : low);
  } while (n);
}

std::size_t get_length(const std::string& block, std::size_t& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(block[at++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return n;
  }
}
}  // namespace

std::size_t RowBatch::memory() const {
  std::size_t total = 0;
  for (const std::string& block : blocks_) total += block.capacity();
  return total;
}

// A cell is its length plus one and its bytes; a run of missing cells is a 0 and their number.
std::string& RowBatch::block_for(std::size_t bytes) {
  // A row that does not fit in what is left starts a new block (larger than planned when the
  // row is): a block is never reallocated, so its rows never move and are never held twice.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
    const std::size_t planned = blocks_.empty() ? kFirstBlockSize : std::min(2 * blocks_.back().capacity(), kBlockSize);
    starts_.push_back(blocks_.empty() ? 0 : starts_.back() + blocks_.back().size());
    blocks_.emplace_back().reserve(std::max(bytes, planned));
  }
  return blocks_.back();
}

void RowBatch::add_row(std::span<const std::string> cells) {
  std::size_t bytes = 0;
  for (const std::string& cell : cells) bytes += cell.size() + kLengthBytes;
  std::string& block = block_for(bytes);
  for (const std::string& cell : cells) {
    put_length(block, cell.size() + 1);
    block += cell;
  }
  ++rows_;
}

void RowBatch::add_row(std::span<const std::string> cells, std::span<const std::size_t> present) {
  std::size_t bytes = 0;
  for (const std::size_t i : present) bytes += cells[i].size() + 2 * kLengthBytes;
  std::string& block = block_for(bytes + kLengthBytes + 1);
  std::size_t next = 0;  // the first column not yet written
  const auto missing_up_to = [&](std::size_t end) {
    if (end == next) return;
    block += '\0';
    put_length(block, end - next);
  };
  for (const std::size_t i : present) {
    missing_up_to(i);
    put_length(block, cells[i].size() + 1);
    block += cells[i];
    next = i + 1;
  }
  missing_up_to(columns_.size());
  ++rows_;
}

std::size_t RowBatch::read_row(std::size_t offset, std::span<std::string_view> cells) const {
  // Offsets run on across blocks: the block is the last one starting at or before `offset`.
  const auto b =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  const std::string& block = blocks_[b];
  std::size_t at = offset - starts_[b];
  for (std::size_t i = 0; i < cells.size();) {
    const std::size_t n = get_length(block, at);
    if (n == 0) {
      for (std::size_t run = get_length(block, at); run > 0; --run) cells[i++] = kMissing;
      continue;
    }
    cells[i++] = std::string_view(block).substr(at, n - 1);
    at += n - 1;
  }
  return starts_[b] + at;
}

}  // namespace quillet
