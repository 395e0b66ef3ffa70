#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/files.h"
#include "test_support.h"

namespace platform {
namespace {

using testsupport::TempDir;

TEST(Files, ReplaceWritesWholeContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "a.txt";
  ASSERT_TRUE(replace_file(path, "first content"));
  ASSERT_TRUE(replace_file(path, "2nd"));
  EXPECT_EQ(testsupport::read_file(path), "2nd");
  ASSERT_TRUE(replace_file(path, ""));
  EXPECT_EQ(testsupport::read_file(path), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, ReplaceFailsWhereADirectoryStandsOrTheFolderIsMissing) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  auto blocked = replace_file(dir / "taken", "x");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error"), std::string::npos);
  EXPECT_FALSE(replace_file(dir / "missing" / "x.txt", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
}

TEST(Files, AppendCreatesAndAppends) {
  TempDir dir;
  ASSERT_TRUE(append_file(dir / "log", "a\n"));
  ASSERT_TRUE(append_file(dir / "log", "b\n"));
  EXPECT_EQ(testsupport::read_file(dir / "log"), "a\nb\n");
}

TEST(Files, ReadTextRefusesInvalidUtf8AndReadRefusesDirectories) {
  TempDir dir;
  testsupport::write_file(dir / "bad", "ok\xFF");
  EXPECT_TRUE(read_file(dir / "bad"));
  EXPECT_FALSE(read_text_file(dir / "bad"));
  EXPECT_FALSE(read_file(dir.path()));
  auto missing = read_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST(Files, ModificationTimeInWholeSeconds) {
  TempDir dir;
  const auto path = dir / "f";
  testsupport::write_file(path, "x");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path, when);
  const auto expected =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when).time_since_epoch());
  EXPECT_EQ(modification_time(path), expected.count());
  EXPECT_EQ(modification_time(dir / "none"), std::nullopt);
}

TEST(Files, RemoveAndCreateDirectories) {
  TempDir dir;
  EXPECT_TRUE(remove_file(dir / "none"));
  ASSERT_TRUE(platform::create_directories(dir / "a" / "b"));
  EXPECT_TRUE(platform::create_directories(dir / "a" / "b"));
  testsupport::write_file(dir / "file", "");
  EXPECT_FALSE(platform::create_directories(dir / "file"));
}

}  // namespace
}  // namespace platform

TEST(AppendableFile, ReadsTheWholeFileThenAppendsWithTheSameOpen) {
  testsupport::TempDir dir;
  const auto path = dir / "a.dat";
  {
    auto none = platform::AppendableFile::open_existing(path);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto no_dir = platform::AppendableFile::open_existing(dir / "missing" / "a.dat");
    ASSERT_TRUE(no_dir);
    EXPECT_FALSE(no_dir->has_value());
  }
  std::string big(200'000, 'x');
  big += "end";
  testsupport::write_file(path, big);
  auto opened = platform::AppendableFile::open_existing(path);
  ASSERT_TRUE(opened && opened->has_value());
  auto content = (*opened)->read_all();
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, big);
  ASSERT_TRUE((*opened)->append("+more"));
  EXPECT_EQ(testsupport::read_file(path), big + "+more");

  std::filesystem::create_directory(dir / "dir.dat");
  auto directory = platform::AppendableFile::open_existing(dir / "dir.dat");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}
