// Runs one update step, or the sync-log command, with the tray host's own wiring
// (program_job_context) from wherever this program is installed, so that the end-to-end tests can
// lay out an installation around a copy of it. Only the waits are skipped.
//   program_env_probe sync | sync-unforced | sync-log
// prints the result text; exit code 0 for a success, 1 for a failure, 2 for a wrong argument.
#include <cstdio>
#include <string_view>

#include "common/host_services.h"
#include "platform/clock.h"
#include "scheduler/update_commands.h"
#include "scheduler/update_runs.h"
#include "wiring.h"

namespace {

// The machine's clocks; a wait returns at once.
class NoWaitClock final : public platform::Clock {
 public:
  platform::LocalDateTime now_local() const override { return platform::system_clock().now_local(); }
  std::int64_t now_unix_ms() const override { return platform::system_clock().now_unix_ms(); }
  std::chrono::milliseconds monotonic() const override { return platform::system_clock().monotonic(); }
  void sleep_for(std::chrono::milliseconds) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view what = argv[1];
  static ostrel::HostServices host;
  ostrel::JobContext ctx = ostrel::program_job_context(platform::gui::AppHandle(), host);
  NoWaitClock clock;
  ctx.env.clock = &clock;
  platform::Result<std::string> result = platform::fail(std::string("unknown argument"));
  if (what == "sync")
    result = ostrel::run_data_sync(ctx.env, true);
  else if (what == "sync-unforced")
    result = ostrel::run_data_sync(ctx.env, false);
  else if (what == "sync-log")
    result = ostrel::get_sync_log(ctx.env);
  else
    return 2;
  const std::string& text = result ? *result : result.error();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return result ? 0 : 1;
}
