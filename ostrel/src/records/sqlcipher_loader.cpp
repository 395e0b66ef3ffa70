/*
 * Loads the SQLCipher library once per process and reads text columns through it. load_sqlcipher
 * passes search_sqlcipher to a process-wide LibraryCell, which stores only a successful load, so
 * after a failure the next call searches again. search_sqlcipher adds two directories to the
 * library search path, tries each candidate directory in order, then the bare name. column_text
 * looks up its getter in that cached library on every call.
 */
#include "records/sqlcipher_loader.h"

#include <vector>

#include "common/paths.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return platform::utf8_lossy(path.string()); }

bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// The order for exe_dir E is E/resources, E, the parent's resources and the parent itself, the
// same for the grandparent, then "resources" and "." relative to the working directory; has_parent
// stops the climb at a path that is its own parent.
std::vector<fs::path> candidate_directories(const fs::path& exe_dir) {
  std::vector<fs::path> candidates = {exe_dir / "resources", exe_dir};
  if (has_parent(exe_dir)) {
    const fs::path parent = exe_dir.parent_path();
    candidates.insert(candidates.end(), {parent / "resources", parent});
    if (has_parent(parent)) {
      const fs::path grandparent = parent.parent_path();
      candidates.insert(candidates.end(), {grandparent / "resources", grandparent});
    }
  }
  candidates.insert(candidates.end(), {fs::path("resources"), fs::path(".")});
  return candidates;
}

LibraryCell& sqlcipher_library() {
  static LibraryCell& cell = *new LibraryCell;  // never destroyed: threads query until the process ends
  return cell;
}

}  // namespace

platform::Result<platform::LibraryHandle> LibraryCell::get_or_load(
    const std::function<platform::Result<platform::LibraryHandle>()>& load) {
  // Lock-free fast path: this acquire pairs with the release store below, so a thread that sees
  // the handle also sees the finished load.
  if (void* native = native_.load(std::memory_order_acquire)) return platform::LibraryHandle{native};
  std::lock_guard lock(loading_);
  // Checked again under the lock: another thread may have stored a handle while this one waited.
  if (void* native = native_.load(std::memory_order_acquire)) return platform::LibraryHandle{native};
  auto loaded = load();
  // A failure is only returned, never stored, so the next caller holding the lock runs `load`
  // again.
  if (loaded) native_.store(loaded->native, std::memory_order_release);
  return loaded;
}

platform::Result<platform::LibraryHandle> search_sqlcipher(const fs::path& exe_dir,
                                                           const std::function<void(const std::string&)>& log,
                                                           const char* library_name) {
  // The added directories also serve the libraries SQLCipher itself depends on.
  for (const fs::path& directory : {exe_dir / "resources", exe_dir})
    if (platform::add_library_directory(directory)) log("dll search add: " + path_text(directory));

  for (const fs::path& directory : candidate_directories(exe_dir)) {
    if (auto loaded = platform::load_library(directory / library_name)) {
      log("dlls loaded from: " + path_text(directory));
      return loaded;
    }
  }
  // With a bare name the platform's own search order applies, including the directories added
  // above.
  if (auto loaded = platform::load_library(library_name)) {
    log("sqlcipher loaded from PATH");
    return loaded;
  }
  return platform::fail(std::string(kSqlcipherLoadError));
}

platform::Result<platform::LibraryHandle> load_sqlcipher() {
  return sqlcipher_library().get_or_load(
      [] { return search_sqlcipher(exe_dir_path(), [](const std::string& entry) { append_overlay_log(entry); }); });
}

void append_overlay_log(std::string_view text) {
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return;
  std::string entry(text);
  entry += '\n';
  (void)platform::append_file(exe->parent_path() / "overlay.log", entry);
}

std::string cstr_to_string(const char* text) { return platform::utf8_lossy(text); }

platform::Result<const char*> column_text(sqlite3_stmt* statement, int column) {
  auto library = load_sqlcipher();
  if (!library) return platform::fail(library.error());
  auto function = platform::find_function(*library, "sqlite3_column_text");
  if (!function) return platform::fail(function.error());
  using ColumnText = const unsigned char* (*)(sqlite3_stmt*, int);
  return reinterpret_cast<const char*>(reinterpret_cast<ColumnText>(*function)(statement, column));
}

}  // namespace ostrel
