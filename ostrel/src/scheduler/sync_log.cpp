#include "scheduler/sync_log.h"

#include <algorithm>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "scheduler/update_log.h"

namespace ostrel {
namespace {

// The former text, taken piece by piece: checked to be UTF-8 as a whole, and handed on from its
// first header to its end.
class FormerSection {
 public:
  explicit FormerSection(const platform::ByteSink& write) : write_(write) {}

  // Takes the next piece; a failure is the new file's.
  platform::Status take(std::string_view piece) {
    // Whole characters are checked; one cut by the piece's end waits for the next piece.
    std::string text = std::move(cut_character_);
    text.append(piece);
    const std::size_t whole = platform::utf8_whole_length(text);
    cut_character_ = text.substr(whole);
    if (!platform::check_utf8(std::string_view(text).substr(0, whole))) {
      utf8_ = false;
      return {};
    }
    if (handing_on_) return write_(piece);
    // The header may begin in the bytes before this piece.
    std::string window = std::move(before_header_);
    window.append(piece);
    if (const std::size_t header = window.find(kSyncLogHeader); header != std::string::npos) {
      handing_on_ = true;
      return write_(std::string_view(window).substr(header));
    }
    before_header_ = window.substr(window.size() - std::min(window.size(), kSyncLogHeader.size() - 1));
    return {};
  }
  // False once a piece was found not to be UTF-8.
  bool utf8_so_far() const { return utf8_; }
  // Whether the whole text, every piece taken, was UTF-8.
  bool utf8() const { return utf8_ && cut_character_.empty(); }
  // Whether any of it went to the new file.
  bool handed_on() const { return handing_on_; }

 private:
  const platform::ByteSink& write_;
  bool utf8_ = true, handing_on_ = false;
  std::string cut_character_, before_header_;
};

}  // namespace

platform::Status prepend_sync_log_line(const UpdateEnv& env, std::string_view message) {
  const std::filesystem::path path = env.data_dir / "sync_log.ini";
  std::string line = "[" + format_date_time(env.clock->now_local()) + "] ";
  line.append(message);
  line.push_back('\n');
  // Former text found unusable only after part of it went to the new file: the file is written
  // again, with the line alone.
  bool line_alone = false;
  auto written = platform::replace_file_streamed(path, [&](const platform::ByteSink& write) -> platform::Status {
    if (auto put = write(line); !put) return put;
    FormerSection former(write);
    platform::Status copied;
    const auto read = platform::read_file_in_pieces(path, [&](std::string_view piece) {
      copied = former.take(piece);
      return copied && former.utf8_so_far();
    });
    if (!copied) return copied;
    if ((!read || !former.utf8()) && former.handed_on()) {
      line_alone = true;
      return platform::fail("former text unusable");
    }
    return {};
  });
  if (line_alone) written = platform::replace_file(path, line);
  if (!written) return platform::fail("写入日志失败: " + written.error());
  return {};
}

}  // namespace ostrel
