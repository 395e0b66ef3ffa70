// What identifies one version of a file: which file it is and when it was last written. Two
// stamps of the same path differ when the file was replaced or written in between.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since 1970-01-01 UTC
  std::int64_t size = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file the path names (links followed), or none when its metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace platform
