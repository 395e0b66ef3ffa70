// A temporary installation: resources/ with the child programs under their installed names,
// an application-data folder of its own, and the loopback data server.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace e2e {

namespace fs = std::filesystem;

// The longest an end-to-end test may run (the sanitizer preset's time-out). The tray host takes the
// target trading date anew at each check: a test that serves lists up to the target as of this long
// after its start (the latest it can become meanwhile) passes every check on either side of 18:05.
inline constexpr std::chrono::minutes kLongestTestRun{15};

// The lines of a log file without their leading time ("[...] "), none when it does not exist.
std::vector<std::string> log_lines_without_time(const fs::path& log);

class Installation {
 public:
  Installation();
  fs::path resources() const { return dir_ / "resources"; }
  fs::path app_data() const { return dir_ / "appdata"; }
  fs::path root() const { return dir_.path(); }

  // Starts the data server with extra arguments and points server_addr.dat at it.
  std::string start_server(std::vector<std::string> args = {}, const std::string& scheme = "http");
  void set_server_address(const std::string& address);

  // Runs resources/brenlow-nohead_upx.exe in resources/ with this installation's APPDATA and no
  // proxy settings, plus the given environment overrides; `launch` may close its output pipes
  // and limit its memory.
  testsupport::CommandResult run_updater(std::map<std::string, std::optional<std::string>> env = {},
                                         testsupport::CommandOptions launch = {});

  // Installs the synchronisation client as resources/quillet-sync-nohead-upx.exe.
  void install_client(const fs::path& exe);
  // A stand-in terminal folder (with T0002/signals), named in tdx_settings.ini as the tray host
  // writes it: UTF-16LE with byte-order mark, CRLF.
  void set_terminal();
  fs::path terminal() const { return dir_ / "tdx"; }
  fs::path signals() const { return terminal() / "T0002" / "signals"; }
  // Runs the client in resources/ with no proxy settings.
  testsupport::CommandResult run_client(int timeout_seconds = 120, testsupport::CommandOptions launch = {});

  std::string read(const std::string& name) const { return testsupport::read_file(resources() / name); }
  bool has(const std::string& name) const { return fs::exists(resources() / name); }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::BackgroundProcess> server_;
};

}  // namespace e2e
