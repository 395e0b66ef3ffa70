#pragma once

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace testsupport {

// Compresses as it is fed, so that a test can make a reply of gigabytes from a few megabytes of
// memory. Window bits choose the framing, as zlib's do: 31 gzip, 15 zlib, -15 raw deflate.
class Deflater {
 public:
  explicit Deflater(int window_bits = 31);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void put(std::string_view text);
  // `count` copies of `fill`, fed a block at a time.
  void put_repeated(char fill, std::size_t count);
  // Ends the stream and gives everything compressed so far.
  std::string finish();

 private:
  void run(std::string_view text, int flush);

  std::unique_ptr<z_stream_s> z_;
  std::string out_;
};

// `text` compressed in one go.
std::string deflated(std::string_view text, int window_bits = 31);

}  // namespace testsupport
