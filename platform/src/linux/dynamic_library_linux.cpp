#include <dlfcn.h>

#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/dynamic_library.h"
#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct NameMapping {
  std::string_view windows;
  std::string_view native;
};

// Debian's SQLCipher stands for the Windows build the programs name.
constexpr NameMapping kLibraryNames[] = {{"sqlcipher.dll", "libsqlcipher.so.0"}};

// A library linked against the system SQLite (the web engine loads one) must not capture the
// symbols the loaded library calls internally: DEEPBIND makes it resolve against itself first.
// AddressSanitizer refuses DEEPBIND, so sanitizer builds go without it; no test process loads a
// second SQLite.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

std::mutex directories_mutex;
std::vector<fs::path> added_directories;

std::vector<fs::path> search_directories() {
  std::lock_guard lock(directories_mutex);
  return added_directories;
}

std::string last_loader_error() {
  const char* message = ::dlerror();
  return message ? utf8_lossy(message) : std::string("unknown loader error");
}

Result<LibraryHandle> open(const fs::path& file) {
  void* native = ::dlopen(file.c_str(), kOpenFlags);
  if (native == nullptr) return fail(last_loader_error());
  return LibraryHandle{native};
}

}  // namespace

std::string native_library_name(const std::string& windows_name) {
  for (const auto& mapping : kLibraryNames)
    if (iequals_ascii(windows_name, mapping.windows)) return std::string(mapping.native);
  return windows_name;
}

Status add_library_directory(const fs::path& directory) {
  std::error_code error;
  if (directory.is_relative() || !fs::is_directory(directory, error))
    return fail(fmt::format("not an existing absolute directory: {}", utf8_lossy(directory.string())));
  std::lock_guard lock(directories_mutex);
  for (const auto& known : added_directories)
    if (known == directory) return {};
  added_directories.push_back(directory);
  return {};
}

Result<LibraryHandle> load_library(const fs::path& file) {
  const fs::path name = native_library_name(file.filename().string());
  // The loader remembers the name strings it loaded, so a relative path would later mean the
  // first file loaded under it, whatever the working directory: resolve it now.
  if (file.has_parent_path()) return open(fs::absolute(file.parent_path() / name));
  for (const auto& directory : search_directories()) {
    std::error_code error;
    if (fs::exists(directory / name, error))
      if (auto loaded = open(directory / name)) return loaded;
  }
  // A bare name: the system's search (no slash in the argument).
  return open(name);
}

Result<void*> find_function(LibraryHandle library, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library.native, name);
  if (address == nullptr) return fail(fmt::format("function {} not found: {}", name, last_loader_error()));
  return address;
}

}  // namespace platform
