/*
 * Inflates a compressed reply body with zlib, trying window-bit forms in order: 15+16 makes zlib
 * accept only a gzip wrapper, 15 a zlib wrapper and -15 raw deflate. The constructor opens the
 * first form, and feed pushes each piece through run, also keeping a copy in held_ while a later
 * form exists. When run reports corrupt, next_form opens the next form and run replays held_ from
 * the start. finish gives later forms the same replay when the current one never reached its end.
 */
#include "body_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <span>

namespace platform {
namespace {

constexpr int kGzip[] = {15 + 16};
constexpr int kDeflate[] = {15, -15};

std::span<const int> forms(bool gzip) { return gzip ? std::span<const int>(kGzip) : std::span<const int>(kDeflate); }

}  // namespace

struct BodyDecoder::Stream {
  z_stream z{};
  bool ready = false;
  explicit Stream(int window_bits) { ready = inflateInit2(&z, window_bits) == Z_OK; }
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

BodyDecoder::BodyDecoder(bool gzip, std::size_t limit)
    : gzip_(gzip), limit_(limit), stream_(std::make_unique<Stream>(forms(gzip)[0])) {
  // A failed inflateInit2 leaves no stream, so feed and finish report corrupt.
  if (!stream_->ready) stream_.reset();
}

BodyDecoder::~BodyDecoder() = default;

BodyDecoder::Outcome BodyDecoder::run(std::string_view piece, std::string& out) {
  z_stream& z = stream_->z;
  char buffer[65536];
  while (!piece.empty()) {
    // avail_in is a uInt, so a larger piece goes in slices of at most UINT_MAX bytes.
    const std::size_t chunk = std::min<std::size_t>(piece.size(), UINT_MAX);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(chunk);
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = sizeof buffer - z.avail_out;
      // Checked before appending: with limit 100 and 90 bytes already out, a 20-byte burst gives
      // too_large and nothing past the bound is kept.
      if (produced > limit_ - std::min(limit_, out.size())) return Outcome::too_large;
      out.append(buffer, produced);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        stream_.reset();
        return Outcome::ok;
      }
      // Z_BUF_ERROR: no progress without more input. Z_NEED_DICT is positive but no success.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Outcome::corrupt;
      // All input taken with room left in the buffer means zlib holds nothing more; a full buffer
      // may hide more output, so inflate runs again.
      if (z.avail_in == 0 && z.avail_out != 0) break;
      if (rc == Z_BUF_ERROR) break;
    }
    piece.remove_prefix(chunk - z.avail_in);
    if (z.avail_in != 0) return Outcome::corrupt;
  }
  return Outcome::ok;
}

bool BodyDecoder::next_form(std::string& out) {
  stream_.reset();
  if (form_ + 1 >= static_cast<int>(forms(gzip_).size())) return false;
  ++form_;
  // The replay decodes the whole body anew, so output from the failed form is dropped.
  out.clear();
  stream_ = std::make_unique<Stream>(forms(gzip_)[form_]);
  if (stream_->ready) return true;
  stream_.reset();
  return false;
}

BodyDecoder::Outcome BodyDecoder::feed(std::string_view piece, std::string& out) {
  if (ended_) return Outcome::ok;
  if (!stream_) return Outcome::corrupt;
  const bool later_forms = form_ + 1 < static_cast<int>(forms(gzip_).size());
  if (later_forms) held_.append(piece);
  Outcome outcome = run(piece, out);
  while (outcome == Outcome::corrupt && next_form(out)) outcome = run(held_, out);
  if (ended_ || form_ + 1 >= static_cast<int>(forms(gzip_).size())) std::string().swap(held_);
  return outcome;
}

BodyDecoder::Outcome BodyDecoder::finish(std::string& out) {
  if (ended_) return Outcome::ok;
  // A form that has not ended may be the wrong one: the next is tried over the whole body.
  while (stream_ && next_form(out)) {
    const Outcome outcome = run(held_, out);
    if (ended_ || outcome == Outcome::too_large) return outcome;
  }
  stream_.reset();
  return Outcome::corrupt;
}

}  // namespace platform
