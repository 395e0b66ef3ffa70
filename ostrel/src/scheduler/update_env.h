// What the update runs, jobs and schedulers need from outside the scheduler: the clocks, the
// child-program launcher, where events go, the directories and the database reader. Production
// fills it from the running program; tests with a VirtualClock, a scripted Launcher, a
// recording sink and temporary directories.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/gui/webview_app.h"
#include "platform/launcher.h"
#include "platform/result.h"

namespace ostrel {

// Where update events go: "update_event", "update_completed", "startup_update_completed",
// addressed to the window "settings". A failed send is discarded.
class UpdateEventSink {
 public:
  virtual ~UpdateEventSink() = default;
  virtual void emit(std::string_view event, const platform::gui::Json& payload) = 0;
};

struct UpdateEnv {
  platform::Clock* clock;
  platform::Launcher* launcher;
  UpdateEventSink* events;
  std::filesystem::path data_dir;        // the children and the shared files
  std::filesystem::path event_log_path;  // update_events.log beside the executable
  std::function<platform::Result<std::string>()> read_machine_code;
  // The newest stored date of the database that the tray host's commands and the overlay find
  // (the search beside the executable): what the sync-log command shows.
  std::function<platform::Result<std::string>(const std::string& machine_code)> query_latest_date;
  // The newest stored date of the database at a given path. The update runs read only the data
  // directory's client_lhb.db through it: a database found elsewhere says nothing of what the
  // client wrote.
  std::function<platform::Result<std::string>(const std::filesystem::path& db, const std::string& machine_code)>
      query_latest_date_at;
  std::mutex* child_lock;  // held while a child program runs: never two at once
};

// Whether the program is on its way out and has ended its children: a run it cut short is not
// judged, so from then on a run or job writes no line and sends no event.
inline bool program_ending(const UpdateEnv& env) { return env.launcher != nullptr && env.launcher->ending(); }

}  // namespace ostrel
