#include "platform/file_stamp.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FileStamp, MissingFileHasNone) {
  testsupport::TempDir dir;
  EXPECT_FALSE(file_stamp(dir / "none"));
}

TEST(FileStamp, ChangesWhenTheFileIsWrittenOrReplacedAndOnlyThen) {
  testsupport::TempDir dir;
  const fs::path file = dir / "config.ini";
  testsupport::write_file(file, "a");
  const auto first = file_stamp(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(file_stamp(file), first);
  EXPECT_EQ(first->size, 1);

  // Rewritten in place with the same size: the time tells, to the nanosecond.
  const auto time = fs::last_write_time(file);
  testsupport::write_file(file, "b");
  fs::last_write_time(file, time);
  EXPECT_EQ(file_stamp(file), first);
  fs::last_write_time(file, time + std::chrono::nanoseconds(1));
  EXPECT_NE(file_stamp(file), first);

  // Replaced by another file with the same content and time: the identity differs.
  fs::last_write_time(file, time);
  const fs::path other = dir / "other";
  fs::copy_file(file, other);
  fs::last_write_time(other, time);
  fs::rename(other, file);
  const auto replaced = file_stamp(file);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->modified_ns, first->modified_ns);
  EXPECT_NE(replaced->inode, first->inode);
  EXPECT_NE(replaced, first);
}

}  // namespace
}  // namespace platform
