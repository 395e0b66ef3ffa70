// One synchronisation run: read the configuration and the newest stored dates, ask the data
// server for everything newer, store it, write the terminal's signal files, and narrate each
// step in the run's detail lines; then record the outcome in the two log files.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "client/sync_protocol.h"
#include "store/records.h"

namespace quillet {

struct SyncSettings {
  std::filesystem::path dir = ".";  // the data directory: every file of the run lies here
  std::chrono::milliseconds timeout = SYNC_REQUEST_TIMEOUT;
};

// The run body. Appends its lines to `details`; fails with the message (and the server address,
// except for a configuration failure) that the caller logs.
std::expected<void, SyncFailure> run_sync(std::vector<std::string>& details, const SyncSettings& settings = {});

// The whole run: run_sync, then sync_error_log.txt on failure and sync_log.ini always.
void client_main(const SyncSettings& settings = {});

}  // namespace quillet
