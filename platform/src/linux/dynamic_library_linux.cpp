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
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's dlopen refuses DEEPBIND, since a deep-bound library calls the C library's
// allocator rather than the sanitizer's. SQLCipher frees only what it allocated itself, so the
// sanitizer builds call the C library's own dlopen: without DEEPBIND, a process holding the web
// engine's SQLite would run SQLCipher on that library's functions and state, and crash or hang.
void* open_native(const char* file) {
  using Dlopen = void* (*)(const char*, int);
  static const Dlopen c_library_dlopen = [] {
    void* c_library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    return c_library ? reinterpret_cast<Dlopen>(::dlsym(c_library, "dlopen")) : nullptr;
  }();
  if (c_library_dlopen == nullptr) return ::dlopen(file, kOpenFlags & ~RTLD_DEEPBIND);
  return c_library_dlopen(file, kOpenFlags);
}
#else
void* open_native(const char* file) { return ::dlopen(file, kOpenFlags); }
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
  void* native = open_native(file.c_str());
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
