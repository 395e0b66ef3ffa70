// File access for the programs. Failures carry the system's message and code, as
// "No such file or directory (os error 2)".
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace platform {

namespace fs = std::filesystem;

// The system's message for an error number, followed by " (os error N)".
std::string os_error_text(int error_number);

// True when the path's metadata can be read (a path whose metadata cannot be read counts as absent).
bool path_exists(const fs::path& path);

// Reads the whole file as bytes. Only a regular file (or a link to one) is read, and nothing
// waits: a named pipe, a device or a socket fails at once with EINVAL, a directory with EISDIR.
Result<std::string> read_file(const fs::path& path);

// Reads the whole file and checks that it is UTF-8.
Result<std::string> read_text_file(const fs::path& path);

// Reads the file in pieces of at most 64 KiB, in order, handing each to `piece`, which returns
// false to stop the reading there (no failure). Only a regular file is read, as by read_file.
// For files too large to take into memory whole.
Status read_file_in_pieces(const fs::path& path, const std::function<bool(std::string_view piece)>& piece);

// The first bytes of a file and its size, for files too large to take into memory whole.
struct FileHead {
  std::string bytes;       // at most the bytes asked for; fewer only at the file's end
  std::uint64_t size = 0;  // the whole file's size when it was read (never less than `bytes`)
};
// Reads at most `max_bytes` from the start of the file, holding no more than that in memory.
Result<FileHead> read_file_head(const fs::path& path, std::size_t max_bytes);

// The step at which a file write failed: opening (or creating) the file, or writing it.
enum class FileStep { open, write };

// Replaces the file's whole content with `bytes`: written to a temporary file in the same
// directory, flushed, then renamed over the target, so readers see the old or the new content.
// A symbolic link is followed to its final target, which is replaced; the new file keeps the old
// one's mode; an old file the process may not write is a failure, as writing it in place would
// be. Temporary files of the same target left by a process that no longer runs are removed.
// On failure, `failed_step` (when given) tells whether the file could not be opened.
Status replace_file(const fs::path& path, std::string_view bytes, FileStep* failed_step = nullptr);

// Where a streamed write puts its bytes, in order; a failure is the write's, with the system's text.
using ByteSink = std::function<Status(std::string_view bytes)>;

// As replace_file, with the new content handed to the sink by `produce`, piece by piece, so that
// content larger than memory is never held whole. A failure `produce` returns (its own, or the
// sink's passed on) abandons the replacement: the old file stays as it was.
Status replace_file_streamed(const fs::path& path, const std::function<Status(const ByteSink& write)>& produce,
                             FileStep* failed_step = nullptr);

// Writes `bytes` as a new file at `path` itself (temporary file and rename), with the process's
// default mode: a symbolic link standing there is replaced and its target left untouched. A
// directory in its place, or a file the process may not write, is a failure.
Status write_new_file(const fs::path& path, std::string_view bytes, FileStep* failed_step = nullptr);

// Appends `bytes` to the file in one write (O_APPEND), creating it when missing.
Status append_file(const fs::path& path, std::string_view bytes, FileStep* failed_step = nullptr);

// Removes a file; a missing file is success.
Status remove_file(const fs::path& path);

// Creates the directory and its missing parents; an existing directory is success.
Status create_directories(const fs::path& path);

// Last-modification time as whole seconds since 1970-01-01 UTC (rounded down), or none when the
// metadata cannot be read.
std::optional<std::int64_t> modification_time(const fs::path& path);

// A file opened once to read its content and then append to it: the cheap path of a writer that
// usually adds a little to the end of many files.
class AppendableFile {
 public:
  AppendableFile(AppendableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AppendableFile& operator=(AppendableFile&& other) noexcept;
  AppendableFile(const AppendableFile&) = delete;
  AppendableFile& operator=(const AppendableFile&) = delete;
  ~AppendableFile();

  // Opens an existing file for reading and appending. None when it does not exist (nor its
  // directory); other failures carry the system's text (a directory in its place among them).
  static Result<std::optional<AppendableFile>> open_existing(const fs::path& path);

  // The whole content, read from the start.
  Result<std::string> read_all();
  // Appends `bytes` at the end, in one write where the system allows.
  Status append(std::string_view bytes);

 private:
  explicit AppendableFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
