// quillet, the synchronisation client: one run in the working directory, then exit 0 (101 only
// on a crash).
#include "client/sync_run.h"
#include "platform/guard.h"
#include "platform/system.h"

namespace {

void start_client_runtime() {
  quillet::SyncSettings settings;
#ifdef QUILLET_REQUEST_TIMEOUT_MS
  // Only the end-to-end tests' build of the program waits less for the server.
  settings.timeout = std::chrono::milliseconds(QUILLET_REQUEST_TIMEOUT_MS);
#endif
  quillet::client_main(settings);
}

}  // namespace

int main() {
  // The tray host reads neither output; a closed pipe must not end the run.
  platform::ignore_broken_pipes();
  return platform::run_guarded(start_client_runtime);
}
