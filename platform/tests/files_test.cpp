/*
 * Checks the file helpers. These cover whole-file replacement through a temporary file
 * (replace_file, replace_file_streamed, write_new_file), appends, and reads of whole files, of
 * heads and in pieces. They also cover removing the temporaries that killed runs left behind. Many
 * tests count a folder's entries afterwards to prove no temporary stayed. as_unprivileged_user and
 * HalfDoneWriter fork child processes: the first acts as another user, the second stops a replace
 * halfway and keeps its temporary on disk. names_in and added tell which names a step created.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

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
  // One entry, the target itself: none of the three replaces left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, AStreamedReplaceWritesThePiecesOrLeavesTheOldFile) {
  TempDir dir;
  const auto path = dir / "a.txt";
  testsupport::write_file(path, "old");
  // The sink is called once per piece, the empty piece included; a failing write is handed
  // straight back as the callback's status.
  ASSERT_TRUE(replace_file_streamed(path, [](const ByteSink& write) -> Status {
    for (const char* piece : {"one ", "", "two"})
      if (auto written = write(piece); !written) return written;
    return {};
  }));
  EXPECT_EQ(testsupport::read_file(path), "one two");

  // A callback that fails after writing makes the whole call fail with the callback's own status,
  // leaving the old content and no temporary.
  auto abandoned = replace_file_streamed(path, [](const ByteSink& write) -> Status {
    (void)write("half");
    return fail("given up");
  });
  EXPECT_EQ(abandoned, fail("given up"));
  EXPECT_EQ(testsupport::read_file(path), "one two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, ReadInPiecesHandsOverTheWholeFileOrStopsWhenAsked) {
  TempDir dir;
  std::string content;
  // Numbers joined with commas until there are at least 200000 bytes, enough for several pieces of
  // at most 65536 bytes.
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + ",";
  testsupport::write_file(dir / "big", content);
  std::string joined;
  std::size_t pieces = 0;
  ASSERT_TRUE(read_file_in_pieces(dir / "big", [&](std::string_view piece) {
    EXPECT_LE(piece.size(), 65536u);
    joined.append(piece);
    // ++pieces > 0 is always true, so every piece is asked for.
    return ++pieces > 0;
  }));
  EXPECT_EQ(joined, content);
  EXPECT_GT(pieces, 1u);

  pieces = 0;
  // Returning false on the second piece stops the reading, and stopping still counts as success.
  ASSERT_TRUE(read_file_in_pieces(dir / "big", [&](std::string_view) { return ++pieces < 2; }));
  EXPECT_EQ(pieces, 2u);

  EXPECT_EQ(read_file_in_pieces(dir / "none", [](std::string_view) { return true; }), fail(os_error_text(ENOENT)));
  Status piped;
  // A named pipe must be refused with EINVAL rather than waited on.
  EXPECT_TRUE(testsupport::returns_on_a_fifo(
      dir / "pipe", [&] { piped = read_file_in_pieces(dir / "pipe", [](std::string_view) { return true; }); }));
  EXPECT_EQ(piped, fail(os_error_text(EINVAL)));
}

TEST(Files, ReplaceFailsWhereADirectoryStandsOrTheFolderIsMissing) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  auto blocked = replace_file(dir / "taken", "x");
  ASSERT_FALSE(blocked);
  // The error text carries the system's error number in parentheses.
  EXPECT_NE(blocked.error().find("(os error"), std::string::npos);
  EXPECT_FALSE(replace_file(dir / "missing" / "x.txt", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
}

TEST(Files, ReplaceWritesThroughSymbolicLinksToTheFinalTarget) {
  TempDir dir;
  fs::create_directory(dir / "real");
  testsupport::write_file(dir / "real" / "config.ini", "old");
  // A relative link is resolved from the folder that holds it. So middle leads to real/config.ini,
  // and config.ini reaches that file through middle.
  fs::create_symlink("real/config.ini", dir / "middle");
  fs::create_symlink(dir / "middle", dir / "config.ini");
  fs::create_symlink("real/absent.ini", dir / "dangling");

  ASSERT_TRUE(replace_file(dir / "config.ini", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "config.ini"));
  EXPECT_TRUE(fs::is_symlink(dir / "middle"));
  EXPECT_EQ(testsupport::read_file(dir / "real" / "config.ini"), "new");

  // Through a dangling link the missing target file is created, and the link stays a link.
  ASSERT_TRUE(replace_file(dir / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(testsupport::read_file(dir / "real" / "absent.ini"), "made");

  fs::create_symlink("loop_b", dir / "loop_a");
  fs::create_symlink("loop_a", dir / "loop_b");
  auto looped = replace_file(dir / "loop_a", "x");
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().find("(os error 40)"), std::string::npos) << looped.error();
  // Only config.ini and absent.ini: neither the loop nor the earlier replaces left a temporary
  // beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 2);
}

TEST(Files, WriteNewFileReplacesWhatStandsAtThePathAndNeverWritesThroughALink) {
  TempDir dir;
  fs::create_directory(dir / "real");
  testsupport::write_file(dir / "real" / "target", "kept");
  fs::create_symlink("real/target", dir / "link");
  fs::create_symlink("real/absent", dir / "dangling");
  testsupport::write_file(dir / "plain", "old");

  for (const char* name : {"link", "dangling", "plain", "fresh"}) {
    // Whatever stood at the path becomes a regular file: a link, a dangling link, a plain file or
    // nothing. The link's target is never written.
    ASSERT_TRUE(write_new_file(dir / name, "new")) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
    EXPECT_EQ(testsupport::read_file(dir / name), "new") << name;
  }
  EXPECT_EQ(testsupport::read_file(dir / "real" / "target"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);

  fs::create_directory(dir / "taken");
  EXPECT_EQ(write_new_file(dir / "taken", "x"), fail("Is a directory (os error 21)"));
  // real, link, dangling, plain, fresh and taken make six.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);  // no temporary left
}

TEST(Files, ReplaceKeepsTheOldFilesMode) {
  TempDir dir;
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444), fs::perms(0755)}) {
    const auto path = dir / "file";
    testsupport::write_file(path, "old");
    fs::permissions(path, mode);
    ASSERT_TRUE(replace_file(path, "new"));
    EXPECT_EQ(fs::status(path).permissions(), mode) << static_cast<int>(mode);
    EXPECT_EQ(testsupport::read_file(path), "new");
    // Removing the file lets the next mode start from a freshly created file.
    fs::remove(path);
  }
}

// Runs `body` in a child process under the unprivileged user "nobody" (uid and gid 65534);
// returns the child's exit code.
template <class Body>
int as_unprivileged_user(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The groups and the group id must be dropped before the user id, because after setresuid the
    // process lacks the privilege to change them. Exit code 90 marks a failed switch.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 when the child ended by a signal rather than by exiting.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Files, ReplaceRefusesAFileItsUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // the folder itself stays writable for everyone
  const auto locked = dir / "locked.ini";
  const auto open = dir / "open.ini";
  for (const auto& path : {locked, open}) {
    testsupport::write_file(path, "old");
    // The child's user owns both files, so only the file mode decides: 0444 denies writing even to
    // the owner, although the folder allows it.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  fs::permissions(locked, fs::perms(0444));
  fs::permissions(open, fs::perms(0644));

  const int refused = as_unprivileged_user([&] {
    auto written = replace_file(locked, "new");
    // 0 only for this exact refusal; a success or any other error yields 1.
    return !written && written.error() == "Permission denied (os error 13)" ? 0 : 1;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(testsupport::read_file(locked), "old");
  EXPECT_EQ(as_unprivileged_user([&] { return replace_file(open, "new") ? 0 : 1; }), 0);
  EXPECT_EQ(testsupport::read_file(open), "new");
  // Two entries: the refused replace left no temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  // A sorted set, because set_difference in added needs sorted ranges.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Names present in after but not in before.
std::set<std::string> added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> out;
  std::ranges::set_difference(after, before, std::inserter(out, out.begin()));
  return out;
}

// A child process that has begun to replace `path` and written part of it: its temporary file
// stands beside the target until the child ends, and stays there, as a killed run leaves it.
class HalfDoneWriter {
 public:
  explicit HalfDoneWriter(const fs::path& path) {
    // ready tells the parent that the child has written its part. release holds the child inside
    // the callback until the parent closes its write end, which the child sees as end of file.
    int ready[2], release[2];
    // If a pipe cannot be made, no child starts and end() has nothing to do.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);  // the parent's end alone lets the child go
      (void)replace_file_streamed(path, [&](const ByteSink& write) -> Status {
        (void)write("part");
        // Ending the child inside the callback means the replace never finishes, so its temporary
        // stays on disk.
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
      });
      ::_exit(1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);  // returns at once should the child end before
    ::close(ready[0]);
    // Kept open so the child stays blocked until end().
    release_ = release[1];
  }
  // Lets the child end without finishing; waits for it.
  void end() {
    // Closing the release end lets the child's read return, and the child exits. exchange makes a
    // second end(), such as the destructor's, do nothing.
    if (release_ >= 0) ::close(std::exchange(release_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }
  ~HalfDoneWriter() { end(); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(Files, ReplaceRemovesTemporaryFilesLeftByAKilledRun) {
  // The longest name a file may have among them: its temporary must fit as well.
  for (const std::string& name : {std::string("config.ini"), std::string(255, 'n')}) {
    SCOPED_TRACE(name.size());
    TempDir dir;
    const auto path = dir / name;
    testsupport::write_file(path, "old");
    testsupport::write_file(dir / "other.ini", "kept");
    const auto targets = names_in(dir.path());
    // A temporary for path whose writer has ended, as after a kill.
    HalfDoneWriter(path).end();
    const auto with_left = names_in(dir.path());
    // The same for other.ini, whose leftover replacing path must leave alone.
    HalfDoneWriter(dir / "other.ini").end();
    const auto with_other_left = names_in(dir.path());
    // This writer lives until the end of the loop body, so its temporary belongs to a running
    // process.
    HalfDoneWriter running(path);
    const auto left = added(targets, with_left), other_left = added(with_left, with_other_left),
               still_written = added(with_other_left, names_in(dir.path()));
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(other_left.size(), 1u);
    ASSERT_EQ(still_written.size(), 1u);

    // Replacing path removes only its own leftover whose writer is gone.
    const auto replaced = replace_file(path, "new");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(testsupport::read_file(path), "new");
    const auto now = names_in(dir.path());
    EXPECT_FALSE(now.contains(*left.begin()));
    EXPECT_TRUE(now.contains(*other_left.begin()));
    EXPECT_TRUE(now.contains(*still_written.begin()));
    // path, other.ini, the leftover for other.ini and the running writer's temporary: four.
    EXPECT_EQ(now.size(), 4u);
    EXPECT_EQ(testsupport::read_file(dir / "other.ini"), "kept");
  }
}

TEST(Files, ReplaceRemovesTemporaryFilesOfEarlierBuildsLeftByAKilledRun) {
  TempDir dir;
  const auto path = dir / "config.ini";
  testsupport::write_file(path, "old");
  // Named after the target plus a suffix. A process id above any the kernel hands out belongs to
  // no running process; 1 always runs.
  const std::string stale = "config.ini.999999999-0123456789abcdef.tmp";
  const std::string running = "config.ini.1-0123456789abcdef.tmp";
  const std::string other_file = "other.ini.999999999-0123456789abcdef.tmp";
  const std::string not_ours = "config.ini.999999999-backup.tmp";
  for (const auto& name : {stale, running, other_file, not_ours}) testsupport::write_file(dir / name, "left");

  // Only stale goes: running names a live process, other_file belongs to another target, and
  // not_ours does not fit the pattern.
  ASSERT_TRUE(replace_file(path, "new"));
  EXPECT_FALSE(fs::exists(dir / stale));
  EXPECT_TRUE(fs::exists(dir / running));
  EXPECT_TRUE(fs::exists(dir / other_file));
  EXPECT_TRUE(fs::exists(dir / not_ours));
  EXPECT_EQ(testsupport::read_file(path), "new");
}

TEST(Files, AppendCreatesAndAppends) {
  TempDir dir;
  // The first call creates the file.
  ASSERT_TRUE(append_file(dir / "log", "a\n"));
  ASSERT_TRUE(append_file(dir / "log", "b\n"));
  EXPECT_EQ(testsupport::read_file(dir / "log"), "a\nb\n");
}

TEST(Files, ReadTextRefusesInvalidUtf8AndReadRefusesDirectories) {
  TempDir dir;
  testsupport::write_file(dir / "bad", "ok\xFF");
  // read_file returns raw bytes; only read_text_file demands valid UTF-8.
  EXPECT_TRUE(read_file(dir / "bad"));
  EXPECT_FALSE(read_text_file(dir / "bad"));
  EXPECT_FALSE(read_file(dir.path()));
  auto missing = read_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST(Files, ReadRefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  // A named pipe nobody writes would block the opening and then the reading for good.
  Result<std::string> bytes, text;
  EXPECT_TRUE(testsupport::returns_on_a_fifo(dir / "pipe", [&] { bytes = read_file(dir / "pipe"); }));
  EXPECT_FALSE(bytes);
  EXPECT_TRUE(testsupport::returns_on_a_fifo(dir / "pipe2", [&] { text = read_text_file(dir / "pipe2"); }));
  EXPECT_FALSE(text);
  // A device is no file either, even one that ends at once.
  EXPECT_FALSE(read_file("/dev/null"));
  // A link to a regular file is read as the file.
  testsupport::write_file(dir / "file", "content");
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_EQ(read_file(dir / "link").value_or(""), "content");
}

TEST(Files, AppendRefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  // Opening a named pipe to write waits for a reader; once one came, writing waits while it is full.
  Status appended;
  EXPECT_TRUE(testsupport::returns_on_a_fifo(dir / "log", [&] { appended = append_file(dir / "log", "line\n"); }));
  EXPECT_FALSE(appended);
  Result<std::optional<AppendableFile>> opened;
  EXPECT_TRUE(
      testsupport::returns_on_a_fifo(dir / "a.dat", [&] { opened = AppendableFile::open_existing(dir / "a.dat"); }));
  ASSERT_FALSE(opened);
  // open_existing reports a named pipe as EINVAL instead of opening it.
  EXPECT_EQ(opened.error(), os_error_text(EINVAL));
  EXPECT_FALSE(append_file("/dev/null", "x"));
  EXPECT_FALSE(AppendableFile::open_existing("/dev/null"));
}

TEST(Files, ReadFileHeadTakesAtMostTheBytesAskedForAndTellsTheWholeSize) {
  TempDir dir;
  testsupport::write_file(dir / "ten", "0123456789");
  struct Case {
    std::size_t max;
    std::string bytes;
  };
  // A limit of 0 gives nothing, and one beyond the end gives the whole file; size reports all 10
  // bytes in each case.
  for (const Case& c : {Case{0, ""}, Case{4, "0123"}, Case{10, "0123456789"}, Case{20, "0123456789"}}) {
    auto head = read_file_head(dir / "ten", c.max);
    ASSERT_TRUE(head) << c.max;
    EXPECT_EQ(head->bytes, c.bytes) << c.max;
    EXPECT_EQ(head->size, 10u) << c.max;
  }
  EXPECT_EQ(read_file_head(dir.path(), 4), fail(os_error_text(EISDIR)));
  EXPECT_EQ(read_file_head(dir / "none", 4), fail(os_error_text(ENOENT)));
  Result<FileHead> piped;
  EXPECT_TRUE(testsupport::returns_on_a_fifo(dir / "pipe", [&] { piped = read_file_head(dir / "pipe", 4); }));
  EXPECT_EQ(piped, fail(os_error_text(EINVAL)));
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
  // A missing file has no time rather than an error.
  EXPECT_EQ(modification_time(dir / "none"), std::nullopt);
}

TEST(Files, RemoveAndCreateDirectories) {
  TempDir dir;
  // Removing a missing file succeeds.
  EXPECT_TRUE(remove_file(dir / "none"));
  ASSERT_TRUE(platform::create_directories(dir / "a" / "b"));
  // Creating directories that already exist succeeds; creating them where a file stands fails.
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
    // A missing file, or even a missing folder, is no error: the result holds an empty optional.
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
  // All 200003 bytes are read through the same open that the append then uses.
  auto content = (*opened)->read_all();
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, big);
  ASSERT_TRUE((*opened)->append("+more"));
  EXPECT_EQ(testsupport::read_file(path), big + "+more");

  std::filesystem::create_directory(dir / "dir.dat");
  auto directory = platform::AppendableFile::open_existing(dir / "dir.dat");
  ASSERT_FALSE(directory);
  // A directory, unlike a missing file, is an error.
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}
