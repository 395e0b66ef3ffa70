/*
 * Builds a throw-away installation in a temporary folder. The constructor makes resources/ and the
 * application-data folder and copies the updater into resources/. start_server launches the data
 * server on a free port and writes its address, and install_client and set_terminal add the client
 * and the terminal settings. run_client and run_updater then launch those programs from resources/
 * with proxy settings removed. log_lines_without_time reads a log for comparison.
 */
#include "installation.h"

#include <stdexcept>

#include "server_address.h"

namespace e2e {

Installation::Installation() {
  fs::create_directories(resources());
  fs::create_directories(app_data());
  // copy_file without overwrite options fails if the target exists, so this relies on resources/
  // being new.
  fs::copy_file(BRENLOW_EXE, resources() / "brenlow-nohead_upx.exe");
}

std::string Installation::start_server(std::vector<std::string> args, const std::string& scheme) {
  // The server always gets port 0 and a log in the installation root; the caller's arguments
  // follow.
  std::vector<std::string> argv = {DATASERVER_EXE, "--port", "0", "--log", (dir_ / "server.log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Assigning replaces any server started earlier by this installation.
  server_ = std::make_unique<testsupport::BackgroundProcess>(argv, testsupport::CommandOptions{.timeout_seconds = 20});
  const std::string prefix = "listening on ";
  if (!server_->first_line().starts_with(prefix)) throw std::runtime_error("the data server did not start");
  const std::string address = scheme + "://127.0.0.1:" + server_->first_line().substr(prefix.size());
  set_server_address(address);
  return address;
}

void Installation::set_server_address(const std::string& address) {
  if (!brenlow::write_server_address(address, resources())) throw std::runtime_error("cannot write server_addr.dat");
}

void Installation::install_client(const fs::path& exe) {
  // overwrite_existing lets a test install a different client over an earlier one.
  fs::copy_file(exe, resources() / "quillet-sync-nohead-upx.exe", fs::copy_options::overwrite_existing);
}

void Installation::set_terminal() {
  fs::create_directories(signals());
  std::string text = "\xFF\xFE";
  // Each byte becomes a two-byte unit with a zero high byte, after the FF FE mark. That is
  // UTF-16LE for ASCII text such as the section header and CRLF.
  for (const char c : "[Paths]\r\nTDX_Directory=" + terminal().string() + "\r\n") text += {c, '\0'};
  testsupport::write_file(resources() / "tdx_settings.ini", text);
}

testsupport::CommandResult Installation::run_client(int timeout_seconds, testsupport::CommandOptions launch) {
  launch.working_dir = resources();
  // The proxy-free environment replaces any env set in launch, and the timeout argument overrides
  // the one in launch.
  launch.env = testsupport::without_proxies();
  launch.timeout_seconds = timeout_seconds;
  return testsupport::run_command({(resources() / "quillet-sync-nohead-upx.exe").string()}, launch);
}

testsupport::CommandResult Installation::run_updater(std::map<std::string, std::optional<std::string>> env,
                                                     testsupport::CommandOptions launch) {
  auto full = testsupport::without_proxies();
  full["APPDATA"] = app_data().string();
  full["SSL_CERT_FILE"] = std::nullopt;
  // The caller's env is applied last, so it can set SSL_CERT_FILE again or override APPDATA.
  for (auto& [k, v] : env) full[k] = v;
  launch.working_dir = resources();
  launch.env = full;
  // The updater always gets 120 seconds, whatever launch asked for.
  launch.timeout_seconds = 120;
  return testsupport::run_command({(resources() / "brenlow-nohead_upx.exe").string()}, launch);
}

std::vector<std::string> log_lines_without_time(const fs::path& log) {
  std::vector<std::string> lines;
  if (!fs::exists(log)) return lines;
  const std::string text = testsupport::read_file(log);
  // Only text ending in a newline counts as a line; a last line without one is dropped.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    // Everything up to the first "] " is cut; a line without it is kept whole.
    const auto cut = line.find("] ");
    lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  return lines;
}

}  // namespace e2e
