// Inflates a gzip or deflate reply body piece by piece as it arrives, so a bound on the decoded
// size is met before the rest is received. Private to the platform library.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class BodyDecoder {
 public:
  enum class Outcome { ok, corrupt, too_large };

  // gzip: one gzip member. Otherwise deflate: zlib-wrapped or, as some servers send it, raw; the
  // zlib form is tried first and, when it fails, the raw one over the same bytes. `limit` bounds
  // the decoded size.
  BodyDecoder(bool gzip, std::size_t limit);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Appends what `piece` decodes to to `out` (which holds everything decoded so far). Bytes after
  // the end of the stream are ignored.
  Outcome feed(std::string_view piece, std::string& out);
  // At the end of the body: ok when the stream reached its end.
  Outcome finish(std::string& out);

 private:
  struct Stream;
  Outcome run(std::string_view piece, std::string& out);
  bool next_form(std::string& out);

  bool gzip_;
  std::size_t limit_;
  int form_ = 0;                    // index into the window-bit forms to try
  std::unique_ptr<Stream> stream_;  // none once the stream ended or every form failed
  bool ended_ = false;
  std::string held_;                // the input so far, while a later form may still be needed
};

}  // namespace platform
