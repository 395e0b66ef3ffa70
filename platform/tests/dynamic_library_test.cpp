/*
 * Checks loading of shared libraries by Windows names. A known .dll name maps to its native file
 * name, and a path loads only the mapped file in that folder. A bare name is looked up in
 * directories added with add_library_directory before the system search. system_sqlcipher_file
 * finds the file the system search picked, so tests can link to it from temporary folders.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dynamic_library.h"
#include "test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The installed SQLCipher, found by the system's search, as a file the tests can link to.
fs::path system_sqlcipher_file() {
  auto library = load_library("sqlcipher.dll");
  EXPECT_TRUE(library) << library.error();
  if (!library) return {};
  Dl_info info{};
  // dladdr maps the address of a function in the loaded library back to the file it came from;
  // canonical then resolves links to the real file.
  EXPECT_NE(::dladdr(*find_function(*library, "sqlite3_libversion"), &info), 0);
  return fs::canonical(info.dli_fname);
}

// Only the exact name is mapped, with case ignored; anything else passes through unchanged, even a
// name with a longer suffix.
TEST(DynamicLibrary, WindowsNamesMapThroughOneTable) {
  struct Case {
    std::string windows, native;
  } const cases[] = {{"sqlcipher.dll", "libsqlcipher.so.0"},
                     {"SQLCipher.DLL", "libsqlcipher.so.0"},
                     {"sqlcipher.dll.bak", "sqlcipher.dll.bak"},
                     {"other.dll", "other.dll"}};
  for (const auto& c : cases) EXPECT_EQ(native_library_name(c.windows), c.native) << c.windows;
}

TEST(DynamicLibrary, OnlyExistingAbsoluteDirectoriesCanBeAdded) {
  TempDir dir;
  testsupport::write_file(dir / "file", "x");
  EXPECT_TRUE(add_library_directory(dir.path()));
  // Adding the same directory twice is accepted. Missing paths, regular files and relative paths,
  // even ".", are refused.
  EXPECT_TRUE(add_library_directory(dir.path()));
  for (const fs::path& refused : {dir / "missing", dir / "file", fs::path("relative"), fs::path(".")})
    EXPECT_FALSE(add_library_directory(refused)) << refused;
}

TEST(DynamicLibrary, APathLoadsThatFileUnderItsMappedNameAndNothingElse) {
  const auto installed = system_sqlcipher_file();
  TempDir dir;
  fs::create_directory(dir / "with");
  fs::create_directory(dir / "without");
  fs::create_directory(dir / "broken");
  fs::create_symlink(installed, dir / "with" / "libsqlcipher.so.0");
  testsupport::write_file(dir / "broken" / "libsqlcipher.so.0", "not a shared object");

  auto loaded = load_library(dir / "with" / "sqlcipher.dll");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(find_function(*loaded, "sqlite3_open_v2"));
  // The system would find the library by name, but a path is never searched further.
  EXPECT_FALSE(load_library(dir / "without" / "sqlcipher.dll"));
  // A file that is not a shared object fails, and the error names the mapped file name, not the
  // .dll name.
  auto broken = load_library(dir / "broken" / "sqlcipher.dll");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("libsqlcipher.so.0"), std::string::npos) << broken.error();
}

TEST(DynamicLibrary, ABareNameIsSearchedInAddedDirectoriesThenBySystem) {
  const auto installed = system_sqlcipher_file();
  TempDir dir;
  // A name only an added directory holds.
  const std::string name = "libonly-in-added-directory.so";
  fs::create_directory(dir / "first");
  fs::create_directory(dir / "second");
  testsupport::write_file(dir / "first" / name, "not a shared object");
  fs::create_symlink(installed, dir / "second" / name);
  // Before any directory is added, the system search does not know this name.
  EXPECT_FALSE(load_library(name));
  ASSERT_TRUE(add_library_directory(dir / "first"));
  // The first directory holds only a file that is not a shared object, so the name still fails to
  // load.
  EXPECT_FALSE(load_library(name));
  ASSERT_TRUE(add_library_directory(dir / "second"));
  // Once the second directory is added, the search goes on past the unusable file in the first and
  // loads the link.
  auto found = load_library(name);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(find_function(*found, "sqlite3_key"));
  // A name that no added directory holds still reaches the system search.
  EXPECT_TRUE(load_library("sqlcipher.dll"));
}

TEST(DynamicLibrary, AMissingFunctionIsAnErrorNamingIt) {
  auto library = load_library("sqlcipher.dll");
  ASSERT_TRUE(library) << library.error();
  EXPECT_TRUE(find_function(*library, "sqlite3_column_int64"));
  auto missing = find_function(*library, "sqlite3_no_such_function");
  ASSERT_FALSE(missing);
  // The error for a missing function names that function.
  EXPECT_NE(missing.error().find("sqlite3_no_such_function"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace platform
