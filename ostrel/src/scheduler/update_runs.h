// The two steps of every update job: run the configuration updater, then the synchronisation
// client, as child programs in the data directory; judge each by its effect on disk, retry up to
// three attempts 240 s apart, and leave a status line in sync_log.ini and check lines in
// update_events.log. A child still running after 30 minutes is killed with its process group and
// its attempt fails, with a line in update_events.log; a child also ends with the tray host (see
// platform's end_running_children). The calling thread blocks throughout. Each run takes
// env.child_lock itself around every child run with its check and every status-line write (never
// across a 240 s wait), so the caller must not hold it.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"
#include "scheduler/update_env.h"

namespace ostrel {

inline constexpr std::string_view kUpdaterExe = "brenlow-nohead_upx.exe";
inline constexpr std::string_view kClientExe = "quillet-sync-nohead-upx.exe";

// Success or failure text. Unforced: skipped when config.ini was modified today. A zero exit
// code passes only when the updater replaced config.ini during that attempt and its date is today,
// or the day on which the attempt began (an update that ended just before midnight).
platform::Result<std::string> run_config_update(const UpdateEnv& env, bool force);

// Success or failure text. Unforced: skipped when the newest stored date has reached the target
// date; a check passes when it has reached it after a zero exit code.
platform::Result<std::string> run_data_sync(const UpdateEnv& env, bool force);

}  // namespace ostrel
