/*
 * Tests prepare_signal_directories, which for each table makes a directory under T0002/signals of
 * a terminal folder and appends a 60-byte record to datacfg.dat, then writes an empty marker file.
 * The expected records are built here on their own: names go to GBK through the iconv command, and
 * entry lays out the index, the type, the padded name and a trailing zero. Terminal owns a
 * temporary terminal folder and captures the console lines of each prepare call. listing_of gives
 * the sorted listing a prepared folder should show. The cases cover a fresh folder, a second run,
 * refusals, a failure part way through, a torn record and names outside the name table.
 */
#include "tdx/signal_dirs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tdx/sequence_names.h"
#include "test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::to_hex;
using testsupport::write_file;

// The order in which the run passes the tables.
const std::vector<std::string> kTables = {
    "signals_user_7411", "signals_user_7402", "signals_user_7403", "signals_user_7404", "signals_user_7405",
    "signals_user_7406", "signals_user_7407", "signals_user_7408", "signals_user_7409", "signals_user_7410"};

// Expected facts for one table code: the index stored in its record, its display name, and the
// length in bytes of that name in GBK.
struct Name {
  std::uint32_t index;
  std::string display;
  std::size_t gbk_size;
};
// Keyed by the last four characters of a table name, and not in table order, which kTables gives.
// gbk_size counts two bytes per Han character and one per ASCII character: 上榜日标记1-3-4 has five of
// each, so 5×2 + 5 = 15.
const std::map<std::string, Name> kNames = {
    {"7402", {7402, "短线交易次日就走席位统计", 24}},
    {"7403", {7403, "湖里大道", 8}},
    {"7404", {7404, "大连黄河路", 10}},
    {"7405", {7405, "散户买入席位数", 14}},
    {"7406", {7406, "散户卖出席位数", 14}},
    {"7407", {7407, "散户3日买席位数", 15}},
    {"7408", {7408, "散户3日卖席位数", 15}},
    {"7409", {7409, "单日买方散户席位数", 18}},
    {"7410", {7410, "单日卖方散户席位数", 18}},
    {"7411", {7411, "上榜日标记1-3-4", 15}},
};

// Uses the system iconv command rather than the code under test, so the expected bytes come from a
// separate encoder. A non-zero exit fails the test but still returns whatever reached stdout.
std::string gbk_by_command(const std::string& text) {
  const auto r = testsupport::run_command({"iconv", "-f", "UTF-8", "-t", "GBK"}, {.input = text});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Little-endian bytes of v whatever the host's byte order; 1 becomes 01 00 00 00.
std::string u32le(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

// One 60-byte datacfg.dat record: 4 bytes of index, 4 bytes of type 1 (the "Type=序列(1)" of the
// console line), the name cut or padded with NUL bytes to 48, and 4 zero bytes.
std::string entry(std::uint32_t index, const std::string& gbk_name) {
  std::string name = gbk_name;
  name.resize(48, '\0');
  return u32le(index) + u32le(1) + name + u32le(0);
}

// Checks the GBK length against kNames before building the record, so a change in the display text
// shows up as a size mismatch. kNames.at throws for a code that is not in the table.
std::string entry_for(const std::string& code) {
  const auto& n = kNames.at(code);
  const auto gbk = gbk_by_command(n.display);
  EXPECT_EQ(gbk.size(), n.gbk_size) << code;
  return entry(n.index, gbk);
}

// Holds a temporary folder laid out as a terminal. dir is declared first because the path members
// are initialised from it in declaration order.
struct Terminal {
  testsupport::TempDir dir;
  fs::path signals = dir / "T0002" / "signals";
  fs::path datacfg = signals / "datacfg.dat";
  fs::path marker = signals / "signal_setup.marker";
  std::ostringstream out, err;

  // Passing with_signals false leaves the folder empty, so a case can arrange T0002 and signals
  // itself.
  explicit Terminal(bool with_signals = true) {
    if (with_signals) fs::create_directories(signals);
  }
  // Clears out and err first, so after each call they hold only that call's console text, split by
  // stream.
  bool prepare(const std::vector<std::string>& tables = kTables) {
    out.str("");
    err.str("");
    ConsoleLines console;
    const bool prepared = prepare_signal_directories(dir.path(), tables, datacfg, signal_display_names(), console);
    out << stream_text(console, ConsoleStream::out);
    err << stream_text(console, ConsoleStream::err);
    return prepared;
  }
  // Sorted names of the entries directly inside signals, with directories marked by a trailing
  // "/", so the result compares equal to listing_of.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(signals))
      names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The listing a prepared folder should show: one directory per table, plus the two files when
// asked for.
std::vector<std::string> listing_of(const std::vector<std::string>& tables, bool datacfg, bool marker) {
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(t + "/");
  if (datacfg) names.push_back("datacfg.dat");
  if (marker) names.push_back("signal_setup.marker");
  std::sort(names.begin(), names.end());
  return names;
}

// Checks the names the code under test uses against kNames, and the 7411 record against a fixed
// hex dump. Its 66 zero digits are the NUL padding after the 15-byte name: 48 - 15 = 33 bytes.
TEST(SignalDirs, DisplayNamesEncodeAsTheIconvCommandDoes) {
  const auto names = signal_display_names();
  ASSERT_EQ(names.size(), kNames.size());
  for (const auto& [code, name] : kNames) EXPECT_EQ(names.at(code), name.display) << code;
  EXPECT_EQ(to_hex(entry_for("7411")),
            "F31C000001000000C9CFB0F1C8D5B1EABCC7312D332D34" + std::string(66, '0') + "00000000");
}

// Records are expected after the terminal's own record in kTables order. Each table gets one
// console line for its record, then one for its directory.
TEST(SignalDirs, FreshFolderGetsTenDirectoriesRecordsAndMarker) {
  Terminal t;
  const std::string terminal_record = entry(1, "MyOwn");  // a record of the terminal's own stays first
  write_file(t.datacfg, terminal_record);
  ASSERT_TRUE(t.prepare()) << t.err.str();

  std::string expected_datacfg = terminal_record;
  std::string expected_out = "Checking and creating custom sequence directories...\n";
  for (const auto& table : kTables) {
    // The code is the last four characters, so signals_user_7411 gives 7411.
    const auto code = table.substr(table.size() - 4);
    const auto& display = kNames.at(code).display;
    expected_datacfg += entry_for(code);
    expected_out += "datacfg.dat file appended: Index=" + code + ", Type=序列(1), Name='" + display + "'\n";
    expected_out += "Created directory: " + (t.signals / table).string() + " - Display Name: " + display + "\n";
  }
  expected_out += "Successfully created 10 directories.\nCreated marker file: " + t.marker.string() +
                  "\nCustom sequence directories prepared.\n";
  EXPECT_EQ(to_hex(read_file(t.datacfg)), to_hex(expected_datacfg));
  EXPECT_EQ(t.out.str(), expected_out);
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(t.listing(), listing_of(kTables, true, true));
  EXPECT_EQ(read_file(t.marker), "");
}

// With every directory and the marker present, a second run appends nothing. After one directory
// is removed, the next run appends only that table's record and creates only that directory, and
// the marker keeps its text.
TEST(SignalDirs, SetUpFolderOnlyGetsWhatIsMissing) {
  Terminal t;
  ASSERT_TRUE(t.prepare());
  const auto datacfg = read_file(t.datacfg);
  write_file(t.marker, "kept");  // the marker is never rewritten

  ASSERT_TRUE(t.prepare());
  EXPECT_EQ(t.out.str(),
            "Checking and creating custom sequence directories...\n"
            "All target directories already exist, no creation needed.\n"
            "Custom sequence directories prepared.\n");
  EXPECT_EQ(read_file(t.datacfg), datacfg);

  fs::remove(t.signals / "signals_user_7403");
  ASSERT_TRUE(t.prepare());
  EXPECT_EQ(read_file(t.datacfg), datacfg + entry_for("7403"));
  EXPECT_NE(t.out.str().find("Successfully created 1 directories.\n"), std::string::npos);
  EXPECT_EQ(read_file(t.marker), "kept");
  EXPECT_EQ(t.listing(), listing_of(kTables, true, true));
}

// Each case must fail with exactly one error line and no output, and must leave the listing and
// datacfg.dat as they were.
TEST(SignalDirs, RefusalsCreateNothing) {
  struct Case {
    const char* name;
    std::function<void(Terminal&)> arrange;
    std::function<std::string(const Terminal&)> line;
  };
  const Case cases[] = {
      {"no signals folder", [](Terminal& t) { fs::create_directories(t.dir / "T0002"); },
       [](const Terminal& t) { return "TDX signals path not found: " + t.signals.string() + "\n"; }},
      {"signals is a file",
       [](Terminal& t) {
         fs::create_directories(t.dir / "T0002");
         write_file(t.signals, "");
       },
       [](const Terminal& t) { return "TDX signals path not found: " + t.signals.string() + "\n"; }},
      {"foreign folder",
       [](Terminal& t) {
         fs::create_directories(t.signals / "signals_user_7405");
         write_file(t.datacfg, "terminal");
       },
       [](const Terminal&) {
         return std::string(
             "One or more target 'signals_user_74xx' directories already exist without marker file. "
             "Please backup and remove them.\n");
       }},
  };
  for (const auto& c : cases) {
    Terminal t(false);
    c.arrange(t);
    // When signals is missing or is a file there is no listing to take, so the checks below are
    // skipped for those cases.
    const auto before = fs::is_directory(t.signals) ? t.listing() : std::vector<std::string>{};
    EXPECT_FALSE(t.prepare()) << c.name;
    EXPECT_EQ(t.err.str(), c.line(t)) << c.name;
    EXPECT_EQ(t.out.str(), "") << c.name;
    if (fs::is_directory(t.signals)) {
      EXPECT_EQ(t.listing(), before) << c.name;
      // Only the foreign folder case reaches here, and it wrote datacfg.dat with this text.
      EXPECT_EQ(read_file(t.datacfg), "terminal");
    }
  }
}

// Blocks one step of a fresh run and checks what stays behind. The counts show that each table's
// directory is made before its record is appended. With a directory in place of datacfg.dat, the
// first table, 7411, has its directory but no record. With 7406 blocked, the five tables before it
// in kTables have both.
TEST(SignalDirs, AFailureLeavesAHalfFinishedSetUpThatIsThenRefused) {
  struct Case {
    const char* name;
    std::function<void(Terminal&)> block;
    std::function<std::string(const Terminal&)> line_start;
    std::size_t directories;  // created, in table order, before the failure
    std::size_t records;
  };
  const Case cases[] = {
      {"a file where a directory goes", [](Terminal& t) { write_file(t.signals / "signals_user_7406", ""); },
       [](const Terminal& t) {
         return "Failed to create directory " + (t.signals / "signals_user_7406").string() + ": ";
       },
       5, 5},
      {"a directory where datacfg.dat goes", [](Terminal& t) { fs::create_directories(t.datacfg); },
       [](const Terminal&) { return std::string("Failed to write to datacfg.dat: Is a directory (os error 21)"); }, 1,
       0},
      {"a directory where the marker goes", [](Terminal& t) { fs::create_directories(t.marker); },
       [](const Terminal& t) {
         return "Failed to create marker file " + t.marker.string() + ": Is a directory (os error 21)";
       },
       10, 10},
  };
  for (const auto& c : cases) {
    Terminal t;
    c.block(t);
    EXPECT_FALSE(t.prepare()) << c.name;
    EXPECT_TRUE(t.err.str().starts_with(c.line_start(t))) << c.name << ": " << t.err.str();
    const auto err = t.err.str();
    // A failure is reported on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
    for (std::size_t i = 0; i < kTables.size(); ++i)
      EXPECT_EQ(fs::is_directory(t.signals / kTables[i]), i < c.directories) << c.name << " " << kTables[i];
    if (fs::is_regular_file(t.datacfg)) {
      // Every record is 60 bytes, so five records make a 300-byte file.
      EXPECT_EQ(read_file(t.datacfg).size(), 60 * c.records) << c.name;
    } else {
      EXPECT_EQ(c.records, 0u) << c.name;
    }
    EXPECT_FALSE(fs::is_regular_file(t.marker)) << c.name;

    // Nothing tells these directories from foreign ones any more.
    EXPECT_FALSE(t.prepare()) << c.name;
    EXPECT_TRUE(t.err.str().starts_with("One or more target")) << c.name << ": " << t.err.str();
  }
}

// datacfg.dat holds one 60-byte record plus 3 stray bytes, 63 in all. The run cuts it back to 60
// before appending, so the new record starts on a record boundary.
TEST(SignalDirs, ATornDatacfgRecordIsCutBeforeAppending) {
  Terminal t;
  const std::string own = entry(5, "x");
  write_file(t.datacfg, own + "\x01\x02\x03");
  ASSERT_TRUE(t.prepare({"signals_user_7402"}));
  EXPECT_EQ(to_hex(read_file(t.datacfg)), to_hex(own + entry_for("7402")));
  EXPECT_EQ(t.listing(), listing_of({"signals_user_7402"}, true, true));
}

// For tables not keyed in the name table, the record name is the table name itself, with the same
// bytes since it is ASCII. The index comes from its text: custom_+123 gives 123 and 777 gives 777,
// while letters or a minus sign give 0.
TEST(SignalDirs, IndexAndNameOfTablesOutsideTheNameTable) {
  struct Case {
    std::string table;
    std::uint32_t index;
  };
  const Case cases[] = {{"custom_abcd", 0}, {"custom_+123", 123}, {"custom_-123", 0}, {"777", 777}};
  for (const auto& c : cases) {
    Terminal t;
    ASSERT_TRUE(t.prepare({c.table})) << c.table << t.err.str();
    EXPECT_EQ(to_hex(read_file(t.datacfg)), to_hex(entry(c.index, c.table))) << c.table;
    EXPECT_NE(t.out.str().find("Name='" + c.table + "'"), std::string::npos) << c.table;
  }
}

// Passes a name map whose only name has no GBK form. The run must fail with that message and leave
// signals empty.
TEST(SignalDirs, ANameWithoutGbkFormCreatesNothing) {
  Terminal t;
  const std::map<std::string, std::string> names = {{"7402", "\xF0\x9F\x98\x80"}};
  ConsoleLines console;
  EXPECT_FALSE(prepare_signal_directories(t.dir.path(), {"signals_user_7402"}, t.datacfg, names, console));
  t.err << stream_text(console, ConsoleStream::err);
  EXPECT_TRUE(t.err.str().starts_with("Failed to write to datacfg.dat: no GBK form")) << t.err.str();
  EXPECT_TRUE(t.listing().empty());
}

}  // namespace
}  // namespace quillet
