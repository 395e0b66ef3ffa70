/*
 * Tests the autostart switch, which writes or removes a shortcut named Ostrelvista.lnk in a
 * Startup folder under APPDATA, or under XDG_CONFIG_HOME when APPDATA is unset. Each test points
 * these variables at a temporary folder through ScopedEnv, so check_autostart and set_autostart
 * touch only that folder. The link bytes are compared with what platform::make_shell_link builds
 * for the running executable. The cases cover missing folders, stale files, symbolic and dangling
 * links, rejected APPDATA values and the error text of each failing step.
 */
#include "settings/autostart.h"

#include <gtest/gtest.h>

#include "platform/shell_link.h"
#include "platform/system.h"
#include "test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Success strings returned by set_autostart, compared whole, so their wording here and in the
// implementation must stay identical.
constexpr const char* kEnabled = "✓ 已启用开机自动启动";
constexpr const char* kDisabled = "✓ 已禁用开机自动启动";

// The same folder layout applies whether the base came from APPDATA or from XDG_CONFIG_HOME, as
// the fallback test shows.
fs::path startup_in(const TempDir& appdata) {
  return appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

TEST(Autostart, EnablingWritesALinkToTheRunningExecutableAndDisablingRemovesIt) {
  TempDir appdata;
  ScopedEnv env("APPDATA", appdata.path().string());
  const fs::path link = startup_in(appdata) / "Ostrelvista.lnk";
  EXPECT_EQ(check_autostart(), false);
  EXPECT_EQ(set_autostart(false), std::string(kDisabled));  // nothing to remove, nothing created
  // Disabling creates no part of the folder chain, not even its first level.
  EXPECT_FALSE(fs::exists(appdata / "Microsoft"));

  EXPECT_EQ(set_autostart(true), std::string(kEnabled));  // creates the missing Startup folder
  EXPECT_EQ(check_autostart(), true);
  // The expected bytes are built from this test binary's own path, so the comparison checks
  // content, not just existence.
  const auto expected = platform::make_shell_link(*platform::executable_path());
  ASSERT_TRUE(expected);
  EXPECT_EQ(testsupport::read_file(link), *expected);

  // Replacing the link with other bytes shows that enabling again rewrites an existing file rather
  // than keeping it.
  testsupport::write_file(link, "stale");
  EXPECT_EQ(set_autostart(true), std::string(kEnabled));
  EXPECT_EQ(testsupport::read_file(link), *expected);
  // A single entry means the rewrite left no temporary file beside the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(startup_in(appdata)), {}), 1);

  EXPECT_EQ(set_autostart(false), std::string(kDisabled));
  EXPECT_FALSE(fs::exists(link));
  EXPECT_EQ(check_autostart(), false);
}

TEST(Autostart, ASymbolicLinkAtTheShortcutsPathIsReplacedAndItsTargetLeftAlone) {
  TempDir appdata, outside;
  ScopedEnv env("APPDATA", appdata.path().string());
  const fs::path link = startup_in(appdata) / "Ostrelvista.lnk";
  fs::create_directories(startup_in(appdata));
  testsupport::write_file(outside / "notes.txt", "someone else's file\n");
  // An unusual mode lets the test see whether enabling changed the target's permissions as well as
  // its content.
  fs::permissions(outside / "notes.txt", fs::perms(0640));
  fs::create_symlink(outside / "notes.txt", link);

  EXPECT_EQ(set_autostart(true), std::string(kEnabled));
  EXPECT_EQ(testsupport::read_file(outside / "notes.txt"), "someone else's file\n");
  EXPECT_EQ(fs::status(outside / "notes.txt").permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(link));
  EXPECT_EQ(testsupport::read_file(link), *platform::make_shell_link(*platform::executable_path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(startup_in(appdata)), {}), 1);
  // One entry in each folder: nothing was added beside the link or beside its target.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 1);

  // A link to nothing creates nothing where it points.
  fs::remove(link);
  fs::create_symlink(outside / "absent.lnk", link);
  EXPECT_EQ(set_autostart(true), std::string(kEnabled));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "absent.lnk")));
  // symlink_status inspects the link path itself, proving it is now a regular file and not a link
  // that resolves to one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
}

TEST(Autostart, WithoutAUserFolderBothCommandsFail) {
  // With all three variables unset there is no base folder, and check_autostart reports the error
  // instead of false.
  ScopedEnv appdata("APPDATA", std::nullopt), xdg("XDG_CONFIG_HOME", std::nullopt), home("HOME", std::nullopt);
  EXPECT_EQ(check_autostart(), platform::fail("无法获取用户目录"));
  EXPECT_EQ(set_autostart(true), platform::fail("无法获取用户目录"));
  EXPECT_EQ(set_autostart(false), platform::fail("无法获取用户目录"));
}

TEST(Autostart, AnEmptyOrRelativeAppDataIsNoUserFolder) {
  // Either would put the Startup folder below the working directory.
  TempDir cwd, config;
  const auto old_cwd = fs::current_path();
  // Any file created relative to the working directory would land in this fresh folder and fail
  // the emptiness check below.
  fs::current_path(cwd.path());
  // A valid XDG folder is present, yet the calls still fail: a rejected APPDATA does not fall back
  // the way an unset one does.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  for (const char* value : {"", "relative/appdata", "."}) {
    ScopedEnv appdata("APPDATA", value);
    EXPECT_EQ(check_autostart(), platform::fail("无法获取用户目录")) << value;
    EXPECT_EQ(set_autostart(true), platform::fail("无法获取用户目录")) << value;
    EXPECT_EQ(set_autostart(false), platform::fail("无法获取用户目录")) << value;
  }
  // The working directory is restored before the emptiness checks so later tests run from the
  // usual place.
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_TRUE(fs::is_empty(config.path()));
}

TEST(Autostart, ADanglingLinkCountsAsPresentAndDisablingRemovesIt) {
  TempDir appdata;
  ScopedEnv env("APPDATA", appdata.path().string());
  const fs::path link = startup_in(appdata) / "Ostrelvista.lnk";
  fs::create_directories(startup_in(appdata));
  fs::create_symlink(appdata / "gone.lnk", link);
  // The link's target does not exist, yet the answer is true: only the link path itself is
  // examined.
  EXPECT_EQ(check_autostart(), true);
  EXPECT_EQ(set_autostart(false), std::string(kDisabled));
  // symlink_status is needed because exists follows links and would report false even if the
  // dangling link remained.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(check_autostart(), false);
}

TEST(Autostart, FallsBackToTheXdgConfigFolder) {
  TempDir config;
  ScopedEnv appdata("APPDATA", std::nullopt), xdg("XDG_CONFIG_HOME", config.path().string());
  EXPECT_EQ(set_autostart(true), std::string(kEnabled));
  EXPECT_TRUE(fs::exists(startup_in(config) / "Ostrelvista.lnk"));
}

TEST(Autostart, EachFailingStepNamesItself) {
  TempDir appdata;
  ScopedEnv env("APPDATA", appdata.path().string());
  // A file where the Programs folder should be.
  fs::create_directories(appdata / "Microsoft" / "Windows" / "Start Menu");
  // An empty regular file named Programs blocks creation of the folder chain; the error joins a
  // fixed prefix with the system message.
  testsupport::write_file(appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs", "");
  EXPECT_EQ(set_autostart(true), platform::fail("无法创建启动文件夹: Not a directory (os error 20)"));
  fs::remove(appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs");

  // A folder where the link should be: it can be neither replaced nor deleted, and it counts.
  fs::create_directories(startup_in(appdata) / "Ostrelvista.lnk");
  EXPECT_EQ(set_autostart(true), platform::fail("保存快捷方式失败: Is a directory (os error 21)"));
  EXPECT_EQ(set_autostart(false), platform::fail("无法删除快捷方式: Is a directory (os error 21)"));
  // A directory at the link path still counts as present.
  EXPECT_EQ(check_autostart(), true);
}

}  // namespace
}  // namespace ostrel
