/*
 * Checks how the SQLCipher library is found and kept. search_sqlcipher probes candidate
 * directories in order and logs each step, falling back to the system search. LibraryCell keeps a
 * successful load and retries a failed one, and it lets concurrent callers share one search. The
 * process-wide load_sqlcipher logs to overlay.log beside the executable. Tree builds a temporary
 * directory layout and links the installed library into chosen candidates. The Log sink records
 * the lines each search writes.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <fmt/format.h>

#include "database_test_helpers.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "records/record_queries.h"
#include "records/sqlcipher_loader.h"
#include "records/sqlite_api.h"
#include "test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using db_testing::ScopedWorkingDirectory;
using testsupport::TempDir;

// The installed library file, wherever the system keeps it.
fs::path installed_sqlcipher() {
  // The library is loaded under the name "sqlcipher.dll". dladdr on one of its functions then
  // gives the file that was actually loaded, and canonical resolves any links. The static makes
  // this run once per process. The result is an empty path when loading fails.
  static const fs::path file = [] {
    Dl_info info{};
    auto library = platform::load_library("sqlcipher.dll");
    if (!library || ::dladdr(*platform::find_function(*library, "sqlite3_libversion"), &info) == 0) return fs::path();
    return fs::canonical(info.dli_fname);
  }();
  return file;
}

// A tree where E = root/g/p/e: the candidates are e/resources, e, p/resources, p, g/resources,
// g, then "resources" and "." of the working directory root/cwd.
struct Tree {
  TempDir root;
  // exe and cwd are built from root, which works because members are initialised in declaration
  // order.
  fs::path exe = root / "g" / "p" / "e";
  fs::path cwd = root / "cwd";
  Tree() {
    fs::create_directories(exe);
    fs::create_directories(cwd);
  }
  // Candidate directories by number, as absolute paths.
  fs::path candidate(int n) const {
    // The indices 0 to 7 match the {n} placeholders in the expected log lines.
    const fs::path dirs[] = {exe / "resources",
                             exe,
                             exe.parent_path() / "resources",
                             exe.parent_path(),
                             root / "g" / "resources",
                             root / "g",
                             cwd / "resources",
                             cwd};
    return dirs[n];
  }
  void put_library(int n) const {
    fs::create_directories(candidate(n));
    // Each candidate holds a link to the real file under the name libsqlcipher.so.0.
    fs::create_symlink(installed_sqlcipher(), candidate(n) / "libsqlcipher.so.0");
  }
  void put_broken_library(int n) const {
    fs::create_directories(candidate(n));
    // The file exists but cannot be loaded, so the search must pass over it.
    testsupport::write_file(candidate(n) / "libsqlcipher.so.0", "built for another machine");
  }
};

// The sink captures this, so a Log must outlive every search it is handed to.
struct Log {
  std::vector<std::string> entries;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& entry) { entries.push_back(entry); };
  }
};

// The cases cover four behaviours. The lowest-numbered loadable candidate wins. Broken files in
// earlier candidates are skipped, as {3, 2} with {0, 1} broken gives 2. Candidates 6 and 7 are
// logged by their relative names. With every candidate broken, the system search is used.
TEST(SqlcipherLoader, CandidatesAreTriedInOrderAndTheSearchIsLogged) {
  struct Case {
    std::vector<int> libraries;
    std::vector<int> broken;
    std::string loaded_from;  // the log's last entry
  } const cases[] = {
      {{0, 1}, {}, "dlls loaded from: {0}"},
      {{1, 2}, {}, "dlls loaded from: {1}"},
      {{3, 2}, {0, 1}, "dlls loaded from: {2}"},
      {{3}, {}, "dlls loaded from: {3}"},
      {{4, 5}, {}, "dlls loaded from: {4}"},
      {{5, 6}, {}, "dlls loaded from: {5}"},
      {{6, 7}, {}, "dlls loaded from: resources"},
      {{7}, {6}, "dlls loaded from: ."},
      {{}, {0, 1, 2, 3, 4, 5, 6, 7}, "sqlcipher loaded from PATH"},
  };
  for (const auto& c : cases) {
    Tree tree;
    for (int n : c.broken) tree.put_broken_library(n);
    for (int n : c.libraries) tree.put_library(n);
    std::string expected_last = c.loaded_from;
    // Only {0} to {5} are replaced, because 6 and 7 appear in the log as relative names.
    for (int n = 0; n < 6; ++n)
      expected_last = platform::replace_all(expected_last, fmt::format("{{{}}}", n), tree.candidate(n).string());
    std::vector<std::string> expected;
    // Every search logs first a "dll search add" entry for e/resources, but only when that
    // directory exists, and then one for exe.
    if (fs::exists(tree.candidate(0))) expected.push_back("dll search add: " + tree.candidate(0).string());
    expected.push_back("dll search add: " + tree.exe.string());
    expected.push_back(expected_last);

    ScopedWorkingDirectory in(tree.cwd);
    Log log;
    // The loaded library must export sqlite3_key, which ordinary SQLite lacks.
    auto loaded = search_sqlcipher(tree.exe, log.sink());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(platform::find_function(*loaded, "sqlite3_key"));
    EXPECT_EQ(log.entries, expected) << c.loaded_from;
  }
}

// The error names sqlcipher.dll even when another name was requested. The log holds only the two
// directory entries.
TEST(SqlcipherLoader, NothingLoadableFailsAfterOnlyTheDirectoryEntries) {
  Tree tree;
  tree.put_broken_library(0);
  ScopedWorkingDirectory in(tree.cwd);
  Log log;
  auto loaded = search_sqlcipher(tree.exe, log.sink(), "absent-everywhere.dll");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "加载 sqlcipher.dll 失败");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"dll search add: " + tree.candidate(0).string(),
                                                   "dll search add: " + tree.exe.string()}));
}

// Candidate 0 is absent, so each failing search logs one entry. Two entries after two failures
// show the failure was not kept. A working search adds two more entries. After that the cell
// returns the kept library without searching.
TEST(SqlcipherLoader, AFailedLoadIsRetriedAndASuccessfulOneIsKept) {
  Tree tree;
  tree.put_library(1);
  ScopedWorkingDirectory in(tree.cwd);
  Log log;
  LibraryCell cell;
  auto failing = [&] { return search_sqlcipher(tree.exe, log.sink(), "absent-everywhere.dll"); };
  auto working = [&] { return search_sqlcipher(tree.exe, log.sink()); };
  EXPECT_FALSE(cell.get_or_load(failing));
  EXPECT_FALSE(cell.get_or_load(failing));
  EXPECT_EQ(log.entries.size(), 2u);
  auto loaded = cell.get_or_load(working);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log.entries.size(), 4u);
  EXPECT_EQ(log.entries.back(), "dlls loaded from: " + tree.exe.string());
  // Set once: no further search, not even a failing one, and the same library.
  EXPECT_EQ(cell.get_or_load(failing), loaded);
  EXPECT_EQ(log.entries.size(), 4u);
}

// The latch starts both threads together, and the 50 ms sleep keeps the first load running while
// the second thread calls in. One search and exactly three log lines show that the second thread
// waited for the first result instead of starting a second search.
TEST(SqlcipherLoader, TwoThreadsLoadingAtOnceShareOneSearch) {
  Tree tree;
  tree.put_library(0);
  const fs::path overlay_log = tree.root / "overlay.log";
  LibraryCell cell;
  std::atomic<int> searches = 0;
  auto load = [&] {
    ++searches;
    auto loaded = search_sqlcipher(
        tree.exe, [&](const std::string& entry) { (void)platform::append_file(overlay_log, entry + "\n"); });
    // Keeps the lock long enough for the other thread to queue on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return loaded;
  };
  std::latch start(2);
  platform::Result<platform::LibraryHandle> results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      start.arrive_and_wait();
      results[i] = cell.get_or_load(load);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(testsupport::read_file(overlay_log), "dll search add: " + tree.candidate(0).string() + "\n" +
                                                     "dll search add: " + tree.exe.string() + "\n" +
                                                     "dlls loaded from: " + tree.candidate(0).string() + "\n");
}

// A second call leaves the log size unchanged, which shows no second search ran.
TEST(SqlcipherLoader, TheProcessWideLibraryIsLoadedOnceAndLogsBesideTheExecutable) {
  const fs::path overlay_log = platform::executable_path()->parent_path() / "overlay.log";
  auto first = load_sqlcipher();
  ASSERT_TRUE(first) << first.error();
  const auto size = fs::file_size(overlay_log);
  EXPECT_EQ(load_sqlcipher(), first);
  EXPECT_EQ(fs::file_size(overlay_log), size);
  // No candidate around the test binary holds the library, so the system search found it.
  EXPECT_NE(testsupport::read_file(overlay_log).find("sqlcipher loaded from PATH\n"), std::string::npos);

  append_overlay_log("entry from the test");
  const std::string after = testsupport::read_file(overlay_log);
  // "entry from the test" is 19 bytes, plus the newline that append_overlay_log adds, giving 20.
  EXPECT_EQ(after.size(), size + 20);
  EXPECT_TRUE(after.ends_with("\nentry from the test\n"));
}

// Input is read up to the first NUL, so "ab\0cd" gives "ab". A cut two-byte start of a character
// becomes a single U+FFFD.
TEST(SqlcipherLoader, CTextsAreCutAtNulAndInvalidUtf8IsReplaced) {
  struct Case {
    const char* in;
    std::string out;
  } const cases[] = {{"", ""},
                     {"浦发银行", "浦发银行"},
                     {"ab\0cd", "ab"},
                     {"a\xFF"
                      "b",
                      "a\uFFFDb"},
                     {"\xE4\xB8", "\uFFFD"}};
  for (const auto& c : cases) EXPECT_EQ(cstr_to_string(c.in), c.out) << c.in;
}

// libc lacks sqlite3_open_v2, and plain SQLite has that function but lacks sqlite3_key. Each error
// names the function that was missing.
TEST(SqlcipherLoader, TheFirstMissingFunctionEndsTheLookupWithItsName) {
  struct Case {
    const char* library;
    const char* missing;
  } const cases[] = {{"libc.so.6", "sqlite3_open_v2"}, {"libsqlite3.so.0", "sqlite3_key"}};
  for (const auto& c : cases) {
    auto library = platform::load_library(c.library);
    ASSERT_TRUE(library) << library.error();
    auto api = resolve_sqlite_api(*library, ApiUse::records);
    ASSERT_FALSE(api) << c.library;
    EXPECT_NE(api.error().find(c.missing), std::string::npos) << api.error();
  }
  auto sqlcipher = load_sqlcipher();
  ASSERT_TRUE(sqlcipher);
  EXPECT_TRUE(resolve_sqlite_api(*sqlcipher, ApiUse::records));
}

}  // namespace
}  // namespace ostrel
