/*
 * Checks how the seat tag table is found, parsed and matched against seat names. Each case writes
 * a file into a temporary folder and reads it back: key=tag lines become entries, the table is
 * ordered by key length in bytes with file order kept among equals, and a missing, unreadable or
 * non-UTF-8 file gives an empty table. Lookup is checked against a plain scan of the keys in table
 * order, for speed on a long name, and for one table shared across threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "overlay/seat_tags.h"
#include "test_support.h"

namespace ostrel {

// Equality and printing for SeatTag let EXPECT_EQ compare tag vectors and show both sides on
// failure; declared in namespace ostrel, they are found by argument-dependent lookup.
bool operator==(const SeatTag& a, const SeatTag& b) { return a.key == b.key && a.tag == b.tag; }
void PrintTo(const SeatTag& t, std::ostream* os) { *os << "{" << t.key << " = " << t.tag << "}"; }

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// Writes the bytes unchanged into a fresh youzi_tag.ini and loads it, so each case sees exactly
// its own text.
std::vector<SeatTag> load_text(std::string_view bytes) {
  TempDir dir;
  write_file(dir / "youzi_tag.ini", bytes);
  return load_tag_table_from(dir / "youzi_tag.ini");
}

TEST(LoadTagTable, KeepsEntriesAndSkipsCommentsAndMalformedLines) {
  const std::string file =
      "某某证券上海路营业部=游资甲\n"
      "上海=地区\n"
      "# 注释\n"
      "  ; 注释\n"
      "没有等号\n"
      "=空键\n"
      "空标签=\n"
      "键 = 标签 = 尾部\n";
  // Comment lines (even after leading blanks), lines without '=', and empty keys or tags are
  // dropped; a line splits at its first '=' with both sides trimmed, so the last line keeps its
  // second '=' in the tag.
  const std::vector<SeatTag> expected = {{"某某证券上海路营业部", "游资甲"}, {"上海", "地区"}, {"键", "标签 = 尾部"}};
  EXPECT_EQ(load_text(file), expected);
}

TEST(LoadTagTable, ReadsLineEndsWhiteSpaceAndByteOrderMarks) {
  struct Case {
    std::string name, file;
    std::vector<SeatTag> expected;
  };
  // Trimming covers Unicode blanks and stray carriage returns; a byte-order mark stays in the
  // first key and so also keeps a following '#' from starting a comment; one invalid UTF-8 byte
  // empties the whole table, not just its line.
  const std::vector<Case> cases = {
      {"crlf", "甲=乙\r\n丙=丁\r\n", {{"甲", "乙"}, {"丙", "丁"}}},
      {"no final line end", "甲=乙\n丙=丁", {{"甲", "乙"}, {"丙", "丁"}}},
      {"unicode white space", "\u3000甲\t=\u00A0乙\u3000\n \t \n\n", {{"甲", "乙"}}},
      {"inner carriage return", "甲\r=乙\r\r\n", {{"甲", "乙"}}},
      {"byte-order mark is no comment", "\xEF\xBB\xBF# 甲=乙\n", {{"\uFEFF# 甲", "乙"}}},
      {"byte-order mark stays in the key", "\xEF\xBB\xBF甲=乙\n", {{"\uFEFF甲", "乙"}}},
      {"duplicates kept", "甲=一\n甲=二\n", {{"甲", "一"}, {"甲", "二"}}},
      {"empty file", "", {}},
      {"GBK bytes", "\xC9\xCF\xBA\xA3=\xB5\xD8\xC7\xF8\n", {}},  // 上海=地区 in GBK
      {"one bad byte spoils the file", "甲=乙\n丙=\xFF\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(load_text(c.file), c.expected) << c.name;
}

TEST(LoadTagTable, SortsByKeyBytesLongestFirstKeepingFileOrder) {
  const std::vector<SeatTag> expected = {
      {"某某营业部", "长"},  // 15 bytes
      {"上海", "一"},        // 6 bytes, before the equally long key below it in the file
      {"北京", "二"},
      {"abcde", "五"},       // 5 bytes: fewer bytes than two CJK characters
      {"x", "短"},
  };
  // Read with keys of 1, 5, 6, 15 and 6 bytes; the two six-byte keys keep their file order.
  EXPECT_EQ(load_text("x=短\nabcde=五\n上海=一\n某某营业部=长\n北京=二\n"), expected);
}

TEST(LoadTagTable, GivesAnEmptyTableWithoutAReadableFile) {
  TempDir dir;
  fs::create_directory(dir / "youzi_tag.ini");
  EXPECT_TRUE(load_tag_table_from(std::nullopt).empty());
  EXPECT_TRUE(load_tag_table_from(dir / "missing.ini").empty());
  EXPECT_TRUE(load_tag_table_from(dir / "youzi_tag.ini").empty());
}

TEST(LoadTagTable, ANamedPipeGivesAnEmptyTableAtOnce) {
  TempDir exe_dir;
  fs::create_directory(exe_dir / "resources");
  // A readable file beside the executable: the empty result shows the pipe in resources was still
  // the file chosen.
  write_file(exe_dir / "youzi_tag.ini", "程序=旁边\n");
  std::vector<SeatTag> table = {{"not", "loaded"}};
  // Found (it exists), never read: the overlay must not wait for a writer that never comes.
  EXPECT_TRUE(testsupport::returns_on_a_fifo(exe_dir.path() / "resources" / "youzi_tag.ini",
                                             [&] { table = load_tag_table_from(find_tag_file_in(exe_dir.path())); }));
  EXPECT_TRUE(table.empty());
}

TEST(FindTagFile, PrefersTheDataDirectoryThenTheExecutableFolder) {
  struct Case {
    std::string name;
    bool in_data_dir, beside_exe, data_dir_entry_is_directory;
    std::optional<std::string> expected;  // relative to the executable's folder
  };
  const Case cases[] = {
      {"neither", false, false, false, std::nullopt},
      {"only beside the executable", false, true, false, "youzi_tag.ini"},
      {"only in the data directory", true, false, false, "resources/youzi_tag.ini"},
      {"both", true, true, false, "resources/youzi_tag.ini"},
      {"a directory in the way", true, true, true, "resources/youzi_tag.ini"},
  };
  for (const Case& c : cases) {
    TempDir exe_dir;
    fs::create_directory(exe_dir / "resources");
    if (c.in_data_dir) {
      // The directory still counts as the data-directory entry and wins over the file beside the
      // executable.
      if (c.data_dir_entry_is_directory)
        fs::create_directory(exe_dir.path() / "resources" / "youzi_tag.ini");
      else
        write_file(exe_dir.path() / "resources" / "youzi_tag.ini", "数据=目录\n");
    }
    if (c.beside_exe) write_file(exe_dir / "youzi_tag.ini", "程序=旁边\n");
    const auto found = find_tag_file_in(exe_dir.path());
    EXPECT_EQ(found, c.expected ? std::optional(exe_dir.path() / *c.expected) : std::nullopt) << c.name;
  }
}

TEST(FindTagFile, ADirectoryInTheWayGivesNoTagsRatherThanTheOtherFile) {
  TempDir exe_dir;
  fs::create_directories(exe_dir.path() / "resources" / "youzi_tag.ini");
  write_file(exe_dir / "youzi_tag.ini", "程序=旁边\n");
  EXPECT_TRUE(load_tag_table_from(find_tag_file_in(exe_dir.path())).empty());
}

TEST(FindSeatTag, TakesTheFirstEntryWhoseKeyOccursInTheName) {
  const SeatTagTable table(load_text("上海=一\n北京=二\n中信证券上海=长\nabc=小写\n"));
  struct Case {
    std::string seat;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"中信证券上海分公司", "长"},      // the longer key is looked at first
      {"某某证券北京上海营业部", "一"},  // equal lengths: the earlier line wins
      {"某某证券北京营业部", "二"},
      {"ABC证券", std::nullopt},         // case-sensitive
      {"xabcx", "小写"},
      {"", std::nullopt},
      {"深圳", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_seat_tag(table, c.seat), c.tag) << c.seat;
  // A default-built table holds no keys and finds nothing.
  EXPECT_EQ(find_seat_tag(SeatTagTable(), "上海"), std::nullopt);
}

// The matcher against trying the keys in table order, on keys and names of few letters so that
// keys overlap, repeat, hold one another and occur many times; an empty key occurs everywhere.
TEST(FindSeatTag, AgreesWithTryingEachKeyInTurn) {
  // A fixed seed makes every run draw the same tables and names.
  std::mt19937 random(20260311);
  const auto word = [&](std::size_t length) {
    std::string out;
    // Picks single bytes out of five, three of them from one multi-byte character, so words hold
    // partial sequences and keys can match across character boundaries.
    for (std::size_t i = 0; i < length; ++i) out += "ab\xE4\xB8\x8A"[random() % 5];
    return out;
  };
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<SeatTag> entries;
    // Up to 11 entries; when round % 50 == 0 a key may be 0 bytes, an empty key that occurs in
    // every name, otherwise 1 to 6 bytes. Each tag is the entry's index, so a mismatch points at
    // the entry.
    for (auto n = random() % 12; n > 0; --n) entries.push_back({word(random() % 6 + (round % 50 ? 1 : 0)), std::to_string(entries.size())});
    const SeatTagTable table(entries);
    for (int seats = 0; seats < 10; ++seats) {
      const std::string seat = word(random() % 20);
      std::optional<std::string> expected;
      // Reference: the first entry, in the order given to the table, whose key occurs anywhere in
      // the name.
      for (const SeatTag& entry : entries)
        if (seat.find(entry.key) != std::string::npos) {
          expected = entry.tag;
          break;
        }
      found += expected.has_value();
      ASSERT_EQ(find_seat_tag(table, seat), expected) << seat;
    }
  }
  // More than 10000 of the 30000 names must match, so agreement does not rest mostly on names that
  // match nothing.
  EXPECT_GT(found, 10000);
}

// Many keys whose first letter a long name holds everywhere: a name is read once, not once a key
// (hours here).
TEST(FindSeatTag, ManyKeysAndALongName) {
  std::vector<SeatTag> entries;
  for (int i = 0; i < 300000; ++i) entries.push_back({fmt::format("a{}b", i), fmt::format("t{}", i)});
  const SeatTagTable table(std::move(entries));
  // 4 << 20 = 4194304 bytes of 'a', which starts every key; no key occurs, since each also needs
  // digits and a 'b'.
  std::string seat(std::size_t{4} << 20, 'a');
  EXPECT_EQ(find_seat_tag(table, seat), std::nullopt);
  // The tail now reads ...a777b, holding key a777b only: a77b or a7b would need an 'a' right
  // before their digits.
  seat += "777b";
  EXPECT_EQ(find_seat_tag(table, seat), "t777");
}

TEST(TagTable, IsLoadedOnceAndSharedByEveryThread) {
  std::vector<const SeatTagTable*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads call tag_table() at once; each must get the same address as a later call.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &tag_table(); });
  for (std::thread& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, &tag_table());
  // The test binary has no tag file beside it.
  EXPECT_EQ(find_tag_file(), std::nullopt);
  EXPECT_TRUE(tag_table().empty());
}

}  // namespace
}  // namespace ostrel
