#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A temporary file is "~<16 hex digits>.<pid>-<16 hex digits>.tmp": the first digits stand for the
// target's name, so that the name fits however long the target's is; the writer's process id
// tells a later run whether the file is still being written or was left behind by a run that was
// killed. Two names with the same digits only let one target's writes clear the other's leftovers,
// which are of no use either.
std::string temp_key(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325;  // 64-bit FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return fmt::format("~{:016x}", hash);
}

std::string temp_name(std::string_view name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}.{}-{:016x}.tmp", temp_key(name), ::getpid(), rng());
}

// The process that wrote `entry`, when it is a temporary file "<key>.<pid>-<16 hex digits>.tmp".
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view key) {
  if (!entry.starts_with(key) || !entry.substr(key.size()).starts_with('.') || !entry.ends_with(".tmp"))
    return std::nullopt;
  const std::string_view middle = entry.substr(key.size() + 1, entry.size() - key.size() - 5);
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || middle.size() - dash - 1 != 16 ||
      middle.find_first_not_of("0123456789abcdef", dash + 1) != std::string_view::npos)
    return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dash, pid);
  if (ec != std::errc() || end != middle.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// Removes the temporary files of `path` whose writer no longer runs, those of earlier builds
// (named after the target itself) included.
void remove_stale_temporaries(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().string();
  const std::string key = temp_key(name);
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    auto pid = temp_writer(entry->d_name, key);
    if (!pid) pid = temp_writer(entry->d_name, name);
    if (pid && *pid != ::getpid() && ::kill(*pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

// The file a write through `path` lands in: symbolic links followed to their final target.
Result<fs::path> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return fail(os_error_text(ELOOP));
}

// The size of the regular file open at `fd`. Fails for a directory with the system's own text,
// for anything else that is no regular file (a pipe, a device, a socket) as an invalid argument.
Result<off_t> regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  return st.st_size;
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file(const fs::path& path) {
  // Only regular files: opening a named pipe would wait for a writer and reading a device may
  // never end. Opened without waiting, then judged by what was opened, not by a look beforehand.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  const auto size = regular_file_size(f.fd);
  if (!size) return fail(size.error());
  std::string out;
  if (*size > 0) out.reserve(static_cast<std::size_t>(*size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Status read_file_in_pieces(const fs::path& path, const std::function<bool(std::string_view piece)>& piece) {
  // As read_file: only a regular file, opened without waiting.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  if (const auto size = regular_file_size(f.fd); !size) return fail(size.error());
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0 || !piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return {};
  }
}

Result<FileHead> read_file_head(const fs::path& path, std::size_t max_bytes) {
  // As read_file: only a regular file, opened without waiting.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  const auto size = regular_file_size(f.fd);
  if (!size) return fail(size.error());
  FileHead head;
  head.bytes.resize(max_bytes);
  std::size_t have = 0;
  while (have < max_bytes) {
    const ssize_t n = ::read(f.fd, head.bytes.data() + have, max_bytes - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  head.bytes.resize(have);
  // A file that grew since fstat is at least as long as what was read.
  head.size = std::max<std::uint64_t>(*size > 0 ? static_cast<std::uint64_t>(*size) : 0, have);
  return head;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (auto ok = check_utf8(*bytes); !ok) return fail("stream did not contain valid UTF-8");
  return bytes;
}

namespace {

using Producer = std::function<Status(const ByteSink& write)>;

// Writes what `produce` hands over to a temporary file beside `path` and renames it over `path`
// itself. `old` is the entry standing there, when it is a file whose mode the new one keeps.
Status write_and_rename(const fs::path& path, const Producer& produce, const struct stat* old, FileStep* failed_step) {
  remove_stale_temporaries(path);
  const fs::path temp = path.parent_path() / temp_name(path.filename().string());
  {
    Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (f.fd < 0) return fail(os_error_text(errno));
    if (failed_step) *failed_step = FileStep::write;
    // The new file is no more readable than the old one (config.ini holds what the key comes from).
    Status written;
    if (old && ::fchmod(f.fd, old->st_mode & 07777) != 0) written = fail(os_error_text(errno));
    if (written) written = produce([fd = f.fd](std::string_view bytes) { return write_all(fd, bytes); });
    if (written && ::fsync(f.fd) != 0) written = fail(os_error_text(errno));
    if (!written) {
      ::unlink(temp.c_str());
      return written;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

// A directory, or a file its user may not write, stands at `path`: a rename would replace a file
// whose protection counts all the same.
Status refuse_unwritable(const fs::path& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Status replace_file(const fs::path& requested, std::string_view bytes, FileStep* failed_step) {
  return replace_file_streamed(requested, [bytes](const ByteSink& write) { return write(bytes); }, failed_step);
}

Status replace_file_streamed(const fs::path& requested, const Producer& produce, FileStep* failed_step) {
  if (failed_step) *failed_step = FileStep::open;
  const auto target = final_target(requested);
  if (!target) return fail(target.error());
  const fs::path& path = *target;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (auto refused = refuse_unwritable(path, st); !refused) return refused;
  }
  return write_and_rename(path, produce, exists ? &st : nullptr, failed_step);
}

Status write_new_file(const fs::path& path, std::string_view bytes, FileStep* failed_step) {
  if (failed_step) *failed_step = FileStep::open;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (auto refused = refuse_unwritable(path, st); !refused) return refused;
  }
  return write_and_rename(path, [bytes](const ByteSink& write) { return write(bytes); }, nullptr, failed_step);
}

Status append_file(const fs::path& path, std::string_view bytes, FileStep* failed_step) {
  if (failed_step) *failed_step = FileStep::open;
  // Only regular files, opened without waiting: a named pipe would wait for a reader, then for room.
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666)};
  if (f.fd < 0) return fail(os_error_text(errno));
  if (auto size = regular_file_size(f.fd); !size) return fail(size.error());
  if (failed_step) *failed_step = FileStep::write;
  return write_all(f.fd, bytes);
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  return {};
}

Status create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (!fs::is_directory(path, ec)) return fail(os_error_text(ENOTDIR));
  return {};
}

std::optional<std::int64_t> modification_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

AppendableFile& AppendableFile::operator=(AppendableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendableFile::~AppendableFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<AppendableFile>> AppendableFile::open_existing(const fs::path& path) {
  // As append_file: only a regular file, opened without waiting.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<AppendableFile>();
    return fail(os_error_text(errno));
  }
  AppendableFile file(fd);
  if (auto size = regular_file_size(fd); !size) return fail(size.error());
  return std::optional<AppendableFile>(std::move(file));
}

Result<std::string> AppendableFile::read_all() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(os_error_text(errno));
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;  // shorter than announced: what is there
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

Status AppendableFile::append(std::string_view bytes) { return write_all(fd_, bytes); }

}  // namespace platform
