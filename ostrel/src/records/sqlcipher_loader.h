// Finding and loading the SQLCipher library at run time, once per process, and reading the C
// texts it returns. The tray host does not link SQLCipher; every query resolves the functions it
// needs by name from the library loaded here.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"
#include "platform/result.h"

struct sqlite3_stmt;

namespace ostrel {

inline constexpr std::string_view kSqlcipherLoadError = "加载 sqlcipher.dll 失败";

// A library handle that is set once and then never changes. Readers that find it set take no
// lock; loaders queue on one lock, and a waiter whose predecessor failed loads itself.
class LibraryCell {
 public:
  platform::Result<platform::LibraryHandle> get_or_load(
      const std::function<platform::Result<platform::LibraryHandle>()>& load);

 private:
  std::atomic<void*> native_{nullptr};
  std::mutex loading_;
};

// One search for "sqlcipher.dll" from the executable directory `exe_dir` (E): adds E/resources
// and E to the library search directories, logging "dll search add: <dir>" for each one added;
// loads the library from the first of E/resources, E, E's parent with and without resources, the
// grandparent with and without resources, "resources" and "." that holds a loadable one, logging
// "dlls loaded from: <dir>"; else loads it by bare name, logging "sqlcipher loaded from PATH".
// Fails with kSqlcipherLoadError, logging nothing more. `library_name` is for tests that need a
// library found nowhere.
platform::Result<platform::LibraryHandle> search_sqlcipher(const std::filesystem::path& exe_dir,
                                                           const std::function<void(const std::string&)>& log,
                                                           const char* library_name = "sqlcipher.dll");

// The process's SQLCipher library: searched from exe_dir_path() with entries to overlay.log on
// the first call (and again after each failed one); afterwards one check of the cell. Any thread.
platform::Result<platform::LibraryHandle> load_sqlcipher();

// Appends `text` and "\n" to overlay.log beside the executable. Every failure is ignored, and
// nothing is written when the executable's directory is unknown.
void append_overlay_log(std::string_view text);

// The bytes up to the first NUL, invalid UTF-8 replaced by U+FFFD. `text` must not be null.
std::string cstr_to_string(const char* text);

// sqlite3_column_text of the loaded library for `column` of the statement's current row (null
// for a NULL value), resolved anew on each call.
platform::Result<const char*> column_text(sqlite3_stmt* statement, int column);

}  // namespace ostrel
