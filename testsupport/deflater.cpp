/*
 * Wraps one zlib deflate stream that compresses text as it is fed. Output gathers in out_ through
 * run, a 64 KiB staging buffer. Call put and put_repeated any number of times, then finish exactly
 * once, which ends the stream and moves the output out. deflated does all three for one text.
 */
#include "deflater.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

Deflater::Deflater(int window_bits) : z_(std::make_unique<z_stream_s>()) {
  // Best compression at memLevel 9; window_bits picks gzip, zlib or raw framing. A failure throws,
  // so no half-built stream is left for the destructor.
  if (deflateInit2(z_.get(), Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
}

Deflater::~Deflater() { deflateEnd(z_.get()); }

void Deflater::run(std::string_view text, int flush) {
  char buffer[1 << 16];
  z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z_->avail_in = static_cast<uInt>(text.size());
  do {
    z_->next_out = reinterpret_cast<Bytef*>(buffer);
    z_->avail_out = sizeof buffer;
    deflate(z_.get(), flush);
    out_.append(buffer, sizeof buffer - z_->avail_out);
  } while (z_->avail_out == 0);
}

void Deflater::put(std::string_view text) {
  // Pieces of 2^30 bytes keep each size within the 32-bit avail_in. Empty text still makes one
  // call that adds no input.
  constexpr std::size_t kPiece = std::size_t{1} << 30;  // avail_in is 32 bits wide
  do {
    const auto piece = text.substr(0, kPiece);
    run(piece, Z_NO_FLUSH);
    text.remove_prefix(piece.size());
  } while (!text.empty());
}

void Deflater::put_repeated(char fill, std::size_t count) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::string block(std::min(count, kBlock), fill);
  // The same block of up to 1 MiB is fed again and again. For example, 2.5 MiB runs as 1 MiB, 1
  // MiB, then 0.5 MiB. A count of 0 feeds nothing.
  for (std::size_t left = count; left > 0; left -= std::min(left, kBlock))
    run(std::string_view(block).substr(0, std::min(left, kBlock)), Z_NO_FLUSH);
}

std::string Deflater::finish() {
  run({}, Z_FINISH);
  // out_ is moved out, so calling finish a second time would not return the output again.
  return std::move(out_);
}

std::string deflated(std::string_view text, int window_bits) {
  Deflater d(window_bits);
  d.put(text);
  return d.finish();
}

}  // namespace testsupport
