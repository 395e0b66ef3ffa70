/*
 * Tests the config.ini helpers. read_machine_code and read_overlay_flags parse sections and keys
 * regardless of case. set_overlay_flags rewrites only the OVERLAY section and keeps every other
 * line, and get_overlay_flags loads the switches into HostServices. RecordingHost captures the
 * check-item callbacks, so the order and values of the marks each call sets can be compared.
 * with_fake_app lets the event sent to the settings window be read back, and FileSizeLimit forces
 * a write error to show that a failed rewrite changes neither file, stored flags, marks nor
 * window.
 */
#include "settings/config_ini.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "fake_app.h"
#include "test_support.h"

namespace ostrel {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

TEST(ReadMachineCode, TakesTheFirstKeyLineOfTheAuthSection) {
  struct Case {
    std::string text;
    Result<std::string> expected;
  };
  const auto none = platform::fail("未找到MACHINE_CODE");
  // Section names match in any case but not with inner spaces, and spaces around the brackets are
  // allowed. A later section ends AUTH. The first machine_code line wins, and keys and values are
  // trimmed. Lines starting with # or ; and lines without = are skipped. An empty value is a found
  // empty string, not the not-found error.
  const Case cases[] = {
      {"[AUTH]\n  MACHINE_CODE = abc_def \n[QUEUE]\nqueue_time = 18:30\n", "abc_def"},
      {"[auth]\r\nmachine_code=first\r\nmachine_code=second\r\n", "first"},
      {"[Auth]\n#machine_code=c\n;machine_code=d\nmachine_code x\nmachine_code=\n", ""},
      {"  [AUTH]  \nmachine_code=last line without LF", "last line without LF"},
      {"[QUEUE]\nmachine_code=x\n", none},
      {"[AUTH]\n[QUEUE]\nmachine_code=x\n", none},
      {"[ auth ]\nmachine_code=x\n", none},
      {"\xEF\xBB\xBF[AUTH]\nmachine_code=x\n", none},  // a byte-order mark is part of the line
      {"machine_code=x\n", none},
      {"", none},
  };
  TempDir dir;
  // The same path is rewritten for every case, so no earlier text leaks into a later one.
  for (const auto& c : cases) {
    write_file(dir / "config.ini", c.text);
    EXPECT_EQ(read_machine_code(dir / "config.ini"), c.expected) << c.text;
  }
}

TEST(ReadMachineCode, ReportsTheReadError) {
  TempDir dir;
  // The system message of the failed open is passed through unchanged.
  EXPECT_EQ(read_machine_code(dir / "config.ini"), platform::fail("No such file or directory (os error 2)"));
  write_file(dir / "config.ini", "[AUTH]\nmachine_code=\xFF\n");
  // A byte that is not valid UTF-8 fails the whole read instead of being skipped.
  EXPECT_EQ(read_machine_code(dir / "config.ini"), platform::fail("stream did not contain valid UTF-8"));
}

TEST(ReadOverlayFlags, FollowsTheSectionAndValueRules) {
  struct Case {
    std::string text;
    OverlayFlags expected;
  };
  // Absent keys or sections default to true. Values equal to true in any case give true, and any
  // other value, including yes, 1 or empty, gives false. A key without = is ignored. Unlike
  // machine_code, the last assignment wins, and a repeated OVERLAY section continues the earlier
  // one.
  const Case cases[] = {
      {"", {true, true}},
      {"[AUTH]\nanalysis=false\n", {true, true}},
      {"[OVERLAY]\nanalysis=TRUE\nminutes=false\n", {true, false}},
      {"[overlay]\r\n  Analysis = True  \r\nMINUTES=False\r\n", {true, false}},
      {"[OVERLAY]\nanalysis=yes\nminutes=1\n", {false, false}},
      {"[OVERLAY]\nanalysis=\nminutes\n", {false, true}},
      {"[ overlay ]\nanalysis=false\nminutes=false\n", {true, true}},
      {"[OVERLAY]\n#analysis=false\n;minutes=false\n", {true, true}},
      {"[OVERLAY]\nanalysis=false\nanalysis=true\n", {true, true}},
      {"[OVERLAY]\nanalysis=false\n[AUTH]\nminutes=false\n", {false, true}},
      {"[overlay]\nanalysis=false\n[x]\n[Overlay]\nanalysis=true\nminutes=false", {true, false}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "config.ini", c.text);
    const auto flags = read_overlay_flags(dir / "config.ini");
    ASSERT_TRUE(flags) << c.text;
    EXPECT_EQ(flags->analysis, c.expected.analysis) << c.text;
    EXPECT_EQ(flags->minutes, c.expected.minutes) << c.text;
  }
  // Unlike get_overlay_flags, a missing file is an error here rather than all-true defaults.
  EXPECT_FALSE(read_overlay_flags(dir / "missing.ini"));
}

TEST(SetOverlayFlags, RewritesTheFileKeepingEveryOtherLine) {
  struct Case {
    std::optional<std::string> before;
    OverlayFlags flags;
    std::string after;
  };
  // CRLF endings become LF, and other lines keep their leading whitespace. Key lines inside the
  // section are rewritten as lowercase key=value, while the header keeps its spelling. A missing
  // key is added before the next header, and a lone [ counts as one. A file without the section
  // gets a blank line and the section appended, and a final LF is always written.
  const Case cases[] = {
      {std::nullopt, {true, false}, "[OVERLAY]\nanalysis=true\nminutes=false\n"},
      {"[AUTH]\nmachine_code = abc\n[QUEUE]\nqueue_time = 18:30\n",
       {false, true},
       "[AUTH]\nmachine_code = abc\n[QUEUE]\nqueue_time = 18:30\n\n[OVERLAY]\nanalysis=false\nminutes=true\n"},
      {"", {true, true}, "\n[OVERLAY]\nanalysis=true\nminutes=true\n"},
      {"[AUTH]\r\n  machine_code = abc\r\n[OVERLAY]\r\nanalysis=true\r\n\tminutes=true\r\n",
       {false, false},
       "[AUTH]\n  machine_code = abc\n[OVERLAY]\nanalysis=false\nminutes=false\n"},
      {"[Overlay]\n  ANALYSIS = TRUE\n[QUEUE]\nqueue_time = 18:30\n",
       {false, true},
       "[Overlay]\nanalysis=false\nminutes=true\n[QUEUE]\nqueue_time = 18:30\n"},
      {"[OVERLAY]\n#analysis=true\nminutes=true\n",
       {false, false},
       "[OVERLAY]\n#analysis=true\nminutes=false\nanalysis=false\n"},
      {"[OVERLAY]\nanalysis=true\n[\nx=1", {true, false}, "[OVERLAY]\nanalysis=true\nminutes=false\n[\nx=1\n"},
      {"a=b", {true, true}, "a=b\n\n[OVERLAY]\nanalysis=true\nminutes=true\n"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case lets the first case start with no config.ini at all.
    TempDir dir;
    if (c.before) write_file(dir / "config.ini", *c.before);
    HostServices host;
    ASSERT_TRUE(set_overlay_flags(AppHandle(), host, c.flags.analysis, c.flags.minutes, dir.path()));
    EXPECT_EQ(read_file(dir / "config.ini"), c.after) << c.before.value_or("<none>");
    // Reading back proves the written text parses to the same switches.
    const auto back = read_overlay_flags(dir / "config.ini");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->analysis, c.flags.analysis);
    EXPECT_EQ(back->minutes, c.flags.minutes);
  }
}

// Services whose check items, as set-up fills them, record the marks they are given.
struct RecordingHost {
  HostServices host;
  std::vector<std::pair<bool, bool>> seen;
  RecordingHost() {
    // The lambdas capture this, so a RecordingHost must not be copied or moved. The first pair
    // member tells which callback fired: true for the analysis item, false for minutes.
    host.check_items.fill([this](bool on) { seen.emplace_back(true, on); },
                          [this](bool on) { seen.emplace_back(false, on); });
  }
};

TEST(GetOverlayFlags, StoresWhatItReadsAndTrueForAnUnreadableFileAndTheMarksFollow) {
  // Another program wrote the section, then the updater rewrote the file without it.
  TempDir dir;
  RecordingHost recording;
  HostServices& host = recording.host;
  write_file(dir / "config.ini", "[OVERLAY]\nanalysis=false\nminutes=true\n");
  auto got = get_overlay_flags(host, dir.path());
  EXPECT_FALSE(got.analysis);
  EXPECT_TRUE(got.minutes);
  EXPECT_FALSE(host.overlay_flags.load().analysis);
  EXPECT_EQ(recording.seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

  std::filesystem::remove(dir / "config.ini");
  // A directory at the file's path makes the read fail; both switches then become true and both
  // marks are still set.
  std::filesystem::create_directory(dir / "config.ini");
  // Cleared so only the second call's marks are compared.
  recording.seen.clear();
  got = get_overlay_flags(host, dir.path());
  EXPECT_TRUE(got.analysis && got.minutes);
  EXPECT_TRUE(host.overlay_flags.load().analysis && host.overlay_flags.load().minutes);
  EXPECT_EQ(recording.seen, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
}

TEST(SetOverlayFlags, StoresTheSwitchesSetsTheMarksAndTellsTheSettingsWindow) {
  TempDir dir;
  RecordingHost recording;
  auto& marks = recording.seen;
  HostServices& host = recording.host;
  testsupport::FakeGuiBackend backend;
  testing::with_fake_app(backend, [&](const AppHandle& app, testsupport::FakeGuiBackend& b) {
    ASSERT_TRUE(set_overlay_flags(app, host, false, true, dir.path()));
    // Drained inside the body so the event sent through app shows up in the backend's delivered
    // list.
    b.drain();
  });
  EXPECT_FALSE(host.overlay_flags.load().analysis);
  EXPECT_TRUE(host.overlay_flags.load().minutes);
  EXPECT_EQ(marks, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
  // Exactly one event reached the settings window, carrying both switches.
  ASSERT_EQ(backend.windows["settings"].delivered.size(), 1u);
  EXPECT_EQ(Json::parse(backend.windows["settings"].delivered[0]),
            Json::parse(R"({"event":"overlay_flags_updated","target":"settings",
                            "payload":{"analysis":false,"minutes":true}})"));
}

// Writes beyond `bytes` fail with EFBIG while the object lives (as root, permissions do not).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ is ignored so an over-limit write returns an error instead of ending the test
    // process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops; the hard limit stays, so the destructor can raise the soft limit
    // back.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Restored after the limit, reversing the constructor's order.
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(SetOverlayFlags, AFailedReadOrWriteChangesNothing) {
  const std::string before = "[AUTH]\nmachine_code = abc\n[OVERLAY]\nanalysis=true\nminutes=true\n";
  TempDir dir;
  RecordingHost recording;
  auto& marks = recording.seen;
  HostServices& host = recording.host;
  testsupport::FakeGuiBackend backend;
  testing::with_fake_app(backend, [&](const AppHandle& app, testsupport::FakeGuiBackend& b) {
    write_file(dir / "config.ini", before);
    {
      // 16 bytes is shorter than the new text, so the write fails. The scope ends before the
      // checks so later reads and writes are unaffected.
      FileSizeLimit limit(16);
      EXPECT_EQ(set_overlay_flags(app, host, false, false, dir.path()), platform::fail("File too large (os error 27)"));
    }
    // The old text stays whole: the new one goes to a temporary file first.
    EXPECT_EQ(read_file(dir / "config.ini"), before);
    // One entry: the temporary file did not stay behind after the failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The invalid byte makes the read fail before anything is written.
    write_file(dir / "config.ini", "[OVERLAY]\nanalysis=\xFF\n");
    EXPECT_EQ(set_overlay_flags(app, host, false, false, dir.path()),
              platform::fail("stream did not contain valid UTF-8"));
    EXPECT_EQ(read_file(dir / "config.ini"), "[OVERLAY]\nanalysis=\xFF\n");
    b.drain();
  });
  // Both switches keep their starting value of true, because neither failed call stored anything.
  EXPECT_TRUE(host.overlay_flags.load().analysis && host.overlay_flags.load().minutes);
  EXPECT_TRUE(marks.empty());
  EXPECT_TRUE(backend.windows["settings"].delivered.empty());
}

TEST(SettingsLines, SplitsAtLineFeedsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // A single CR just before LF is dropped, and other CRs stay in the line. A final LF adds no
  // empty line, and empty text gives no lines.
  const Case cases[] = {
      {"", {}}, {"\n", {""}}, {"a\r\nb\n", {"a", "b"}}, {"a\rb\r\r\nc", {"a\rb\r", "c"}}, {"a\n\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace ostrel
