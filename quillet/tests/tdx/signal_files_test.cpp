/*
 * Tests write_security_file, which keeps one file of 8-byte day records per security in a sequence
 * directory. It also tests new_signal_point, which turns a day string into a record unless that
 * date is already stored. A record is a 32-bit date such as 20250102 followed by a 32-bit float,
 * both little-endian. Points newer than the last stored record are appended in date order. An
 * older point makes the file be rewritten sorted, with one record per date, through a temporary
 * file that does not stay behind. A torn last record is cut in both cases, and codes that could
 * leave the directory or overflow a file name are refused before anything is created.
 */
#include "tdx/signal_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::to_hex;
using testsupport::write_file;

// record copies host bytes with memcpy, which match the file's little-endian layout only on a
// little-endian host, so the build stops on any other.
static_assert(std::endian::native == std::endian::little, "records below are built from host bytes");

// The expected 8 bytes for one day: the date, then the value.
std::string record(std::int32_t date, float value) {
  char bytes[8];
  std::memcpy(bytes, &date, 4);
  std::memcpy(bytes + 4, &value, 4);
  return std::string(bytes, 8);
}

// Sorted file names directly inside dir, used to show that no temporary or extra file remains.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The dashed day is read as 20251212, and the fixed hex pins the byte order of both fields. The
// code 600519 starts with 6, so the file is 1_600519.dat.
TEST(SignalFiles, RecordIsDateThenFloatLittleEndian) {
  testsupport::TempDir dir;
  const DayValue points[] = {{"2025-12-12", 1.5f}};
  ASSERT_TRUE(write_security_file(dir.path(), "600519", points));
  EXPECT_EQ(to_hex(read_file(dir / "1_600519.dat")), "4C0235010000C03F");
}

// The prefix digit comes from the first character only: 6 gives 1; 0, 2 and 3 give 0; anything
// else, an empty code included, gives 2. The seq directory does not exist yet and is created by
// the write.
TEST(SignalFiles, FileNameTakesTheMarketDigitFromTheFirstCharacter) {
  struct Case {
    std::string code;
    std::string file;
  };
  const Case cases[] = {{"000001", "0_000001.dat"},     {"200002", "0_200002.dat"},
                        {"300750", "0_300750.dat"},     {"600519", "1_600519.dat"},
                        {"830799", "2_830799.dat"},     {"900901", "2_900901.dat"},
                        {"sh600000", "2_sh600000.dat"}, {"", "2_.dat"}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const DayValue points[] = {{"20250102", 2.0f}};
    ASSERT_TRUE(write_security_file(dir / "seq", c.code, points)) << c.code;
    EXPECT_EQ(names_in(dir / "seq"), std::vector<std::string>{c.file}) << c.code;
    EXPECT_EQ(read_file(dir / "seq" / c.file), record(20250102, 2.0f));
  }
}

// The 250 stored days end at 20240250 and are all older than the new points, so the file is only
// appended to. New points are sorted by date, keep their given order on an equal date, and a
// repeated day gives two records.
TEST(SignalFiles, NewerDaysAreAppendedInDateOrderLeavingStoredBytes) {
  testsupport::TempDir dir;
  const auto file = dir / "0_000001.dat";
  std::string stored;
  for (int d = 1; d <= 250; ++d) stored += record(20240000 + d, static_cast<float>(d) / 4);
  write_file(file, stored);
  // Out of order, dashed and plain forms, a day given twice: the append keeps both records.
  const DayValue points[] = {{"2025-01-03", -2.25f}, {"20250102", 7.0f}, {"2025-01-03", 3.0f}};
  ASSERT_TRUE(write_security_file(dir.path(), "000001", points));
  EXPECT_EQ(read_file(file), stored + record(20250102, 7.0f) + record(20250103, -2.25f) + record(20250103, 3.0f));
}

// 20250105 is already stored, so its point is dropped. The two points for 20250102 collapse to the
// later one, 8.0. 20250104 falls between stored days, which forces the sorted rewrite.
TEST(SignalFiles, OlderDaysAreMergedWithoutChangingAStoredDay) {
  testsupport::TempDir dir;
  const auto file = dir / "0_000001.dat";
  write_file(file, record(20250103, 1.0f) + record(20250105, 2.0f));
  const DayValue points[] = {
      {"20250105", 99.0f}, {"2025-01-02", 5.0f}, {"20250104", 6.0f}, {"20250102", 8.0f}, {"20250107", 9.0f}};
  ASSERT_TRUE(write_security_file(dir.path(), "000001", points));
  EXPECT_EQ(read_file(file), record(20250102, 8.0f) + record(20250103, 1.0f) + record(20250104, 6.0f) +
                                 record(20250105, 2.0f) + record(20250107, 9.0f));
  // Rewritten through a temporary file that does not stay behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"0_000001.dat"});
}

// The new day, compared with the last stored record, decides between append and rewrite. An append
// leaves a doubled stored day alone. A rewrite keeps the later stored record of a date: 3.0 over
// 1.0 for 20250103, and in the unordered file 6.0 over 5.0 for 20250105. A point for a stored date
// is dropped either way.
TEST(SignalFiles, ALaterStoredRecordOfADateWins) {
  struct Case {
    const char* name;
    std::string stored;
    DayValue point;
    std::string expected;
  };
  const std::string twice = record(20250103, 1.0f) + record(20250103, 3.0f);
  const std::string unordered = record(20250105, 5.0f) + record(20250103, 1.0f) + record(20250105, 6.0f);
  const Case cases[] = {
      {"append after a doubled day", twice, {"20250104", 4.0f}, twice + record(20250104, 4.0f)},
      {"doubled stored day", twice, {"20250103", 9.0f}, twice},
      {"merge over a doubled day", twice, {"20250102", 2.0f}, record(20250102, 2.0f) + record(20250103, 3.0f)},
      {"merge into unordered days",
       unordered,
       {"20250104", 4.0f},
       record(20250103, 1.0f) + record(20250104, 4.0f) + record(20250105, 6.0f)},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    write_file(dir / "0_000001.dat", c.stored);
    ASSERT_TRUE(write_security_file(dir.path(), "000001", std::span(&c.point, 1))) << c.name;
    EXPECT_EQ(to_hex(read_file(dir / "0_000001.dat")), to_hex(c.expected)) << c.name;
  }
}

// The file holds 13 bytes, one whole record and 5 stray ones. 13 - 13 % 8 = 8 bytes are kept
// before appending or merging, and no temporary file is left.
TEST(SignalFiles, ATornLastRecordIsCutOffOnAppendAndOnMerge) {
  struct Case {
    const char* name;
    DayValue point;
    std::string expected;
  };
  const std::string whole = record(20250110, 1.0f);
  const Case cases[] = {
      {"append", {"20250111", 2.0f}, whole + record(20250111, 2.0f)},
      {"merge", {"20250109", 3.0f}, record(20250109, 3.0f) + whole},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const auto file = dir / "1_600000.dat";
    write_file(file, whole + "\x11\x22\x33\x44\x55");
    ASSERT_TRUE(write_security_file(dir.path(), "600000", std::span(&c.point, 1))) << c.name;
    EXPECT_EQ(to_hex(read_file(file)), to_hex(c.expected)) << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"1_600000.dat"}) << c.name;
  }
}

// A zero-byte file counts as holding no days, so both points are written sorted, with 20250101
// first.
TEST(SignalFiles, AnEmptyFileHoldsNoDays) {
  testsupport::TempDir dir;
  write_file(dir / "0_000002.dat", "");
  const DayValue points[] = {{"20250102", 2.0f}, {"20250101", 1.0f}};
  ASSERT_TRUE(write_security_file(dir.path(), "000002", points));
  EXPECT_EQ(read_file(dir / "0_000002.dat"), record(20250101, 1.0f) + record(20250102, 2.0f));
}

// new_signal_point refuses every day here: a wrong separator, extra text, a leading space, nothing
// to read, or 2147483648, one past the largest 32-bit value. The call still succeeds and creates
// the directory, but it writes no file. After that, a point for a day already stored leaves the
// file unchanged byte for byte.
TEST(SignalFiles, UnreadableOrStoredDaysOnlyCreateTheDirectory) {
  testsupport::TempDir dir;
  const DayValue points[] = {{"2025/01/02", 1}, {"2025-01-02 10:00", 1}, {"2025x0102", 1}, {"", 1},
                             {"+", 1},          {"2147483648", 1},       {" 20250102", 1}};
  ASSERT_TRUE(write_security_file(dir / "seq", "000001", points));
  EXPECT_TRUE(fs::is_directory(dir / "seq"));
  EXPECT_TRUE(names_in(dir / "seq").empty());

  const std::string stored = record(20250102, 1.0f);
  write_file(dir / "seq" / "0_000001.dat", stored);
  const DayValue again[] = {{"2025-01-02", 42.0f}};
  ASSERT_TRUE(write_security_file(dir / "seq", "000001", again));
  EXPECT_EQ(read_file(dir / "seq" / "0_000001.dat"), stored);
}

// An empty span returns success before the directory is even created.
TEST(SignalFiles, NoPointsTouchNothing) {
  testsupport::TempDir dir;
  ASSERT_TRUE(write_security_file(dir / "seq", "000001", {}));
  EXPECT_FALSE(fs::exists(dir / "seq"));
}

// Each code must be refused with invalid_code set, and before the seq directory is made. A
// separator, a drive colon, two dots, a control byte or an embedded NUL is enough. With 250 nines,
// the name 2_{code}.dat is 2 + 250 + 4 = 256 characters.
TEST(SignalFiles, CodesThatWouldFormAPathAreRefused) {
  const std::string codes[] = {"../000001",
                               "a/b",
                               "a\\b",
                               "C:x",
                               "a..b",
                               "..",
                               "x\n",
                               std::string("60\0"
                                           "1",
                                           4),
                               "\x7f",
                               // "2_{code}.dat" would be longer than a file name may be
                               std::string(250, '9')};
  for (const auto& code : codes) {
    testsupport::TempDir dir;
    const DayValue points[] = {{"20250102", 1.0f}};
    const auto written = write_security_file(dir / "seq", code, points);
    ASSERT_FALSE(written) << to_hex(code);
    EXPECT_TRUE(written.error().invalid_code) << to_hex(code);
    EXPECT_NE(written.error().text.find("invalid security code"), std::string::npos);
    EXPECT_TRUE(names_in(dir.path()).empty()) << to_hex(code);
  }
}

// Its file is written, then rewritten without a torn record, then rewritten for an earlier day.
TEST(SignalFiles, TheLongestCodeThatFitsAFileName) {
  // 249 nines give 2 + 249 + 4 = 255 characters, the longest name the check lets through. The
  // three stray bytes added after the first write make the next write cut a torn record.
  testsupport::TempDir dir;
  const std::string code(249, '9');
  const auto file = dir / "seq" / ("2_" + code + ".dat");
  const DayValue first[] = {{"20250102", 1.0f}}, later[] = {{"20250103", 2.0f}}, earlier[] = {{"20250101", 3.0f}};
  ASSERT_TRUE(write_security_file(dir / "seq", code, first));
  write_file(file, read_file(file) + "\x11\x22\x33");
  const auto torn_cut = write_security_file(dir / "seq", code, later);
  ASSERT_TRUE(torn_cut) << torn_cut.error().text;
  const auto merged = write_security_file(dir / "seq", code, earlier);
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(to_hex(read_file(file)), to_hex(record(20250101, 3.0f) + record(20250102, 1.0f) + record(20250103, 2.0f)));
  EXPECT_EQ(names_in(dir / "seq"), std::vector<std::string>{file.filename().string()});
}

// Failures that do not come from the code leave invalid_code false and carry the system's error
// text. For a file in place of the directory, only the part of that text expected on every system
// is matched.
TEST(SignalFiles, WriteFailuresCarryTheSystemText) {
  struct Case {
    const char* name;
    const char* blocker;  // a directory in the file's place, or a file in the directory's place
    bool blocker_is_dir;
    const char* text;
  };
  const Case cases[] = {{"file is a directory", "seq/0_000001.dat", true, "Is a directory (os error 21)"},
                        {"directory is a file", "seq", false, "(os error "}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    if (c.blocker_is_dir) {
      fs::create_directories(dir / c.blocker);
    } else {
      write_file(dir / c.blocker, "x");
    }
    const DayValue points[] = {{"20250102", 1.0f}};
    const auto written = write_security_file(dir / "seq", "000001", points);
    ASSERT_FALSE(written) << c.name;
    EXPECT_FALSE(written.error().invalid_code) << c.name;
    EXPECT_NE(written.error().text.find(c.text), std::string::npos) << c.name << ": " << written.error().text;
  }
}

// Dashes are removed anywhere, then an optional single leading plus and ASCII digits up to
// 2147483647 are accepted. So -7 becomes 7, while ++1, a trailing space and full-width digits are
// refused. 20250101 is refused because it is in stored.
TEST(NewSignalPoint, ReadsDigitsAfterRemovingDashes) {
  struct Case {
    std::string day;
    std::optional<std::int32_t> date;
  };
  const Case cases[] = {{"20251212", 20251212},
                        {"2025-12-12", 20251212},
                        {"+20251212", 20251212},
                        {"2-0-2-5-1212", 20251212},
                        {"-7", 7},
                        {"2147483647", 2147483647},
                        {"2147483648", {}},
                        {"", {}},
                        {"-", {}},
                        {"+-", {}},
                        {"++1", {}},
                        {"2025.12.12", {}},
                        {"20251212 ", {}},
                        {"２０２５", {}},
                        {"20250101", {}}};
  // The dates already in the file; only a day equal to one of them is refused for that reason.
  const SignalPoint stored[] = {{20241231, 3.0f}, {20250101, 1.0f}, {20250102, 2.0f}};
  for (const auto& c : cases) {
    const auto point = new_signal_point(stored, c.day, 0.5f);
    ASSERT_EQ(point.has_value(), c.date.has_value()) << c.day;
    if (point) {
      EXPECT_EQ(point->date, *c.date) << c.day;
      EXPECT_EQ(point->value, 0.5f);
    }
  }
}

}  // namespace
}  // namespace quillet
