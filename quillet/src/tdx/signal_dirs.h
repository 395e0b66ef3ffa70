// The terminal's signals directory: one directory per signal sequence, each listed in the
// terminal's datacfg.dat, and a marker saying that this client set them up.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/console_lines.h"

namespace quillet {

// Makes sure that every table in `tables` has its directory inside
// `terminal_directory`/T0002/signals, appending a datacfg.dat record (at `datacfg_path`) for each
// directory it creates, and leaves the marker file "signal_setup.marker" behind. Refuses a signals
// directory that holds one of the directories without the marker, since those were not made here.
// True when all directories and the marker exist at the end; false after one line for standard
// error. Progress lines go to `console` as well. Nothing done before a failure is undone.
bool prepare_signal_directories(const std::filesystem::path& terminal_directory, const std::vector<std::string>& tables,
                                const std::filesystem::path& datacfg_path,
                                const std::map<std::string, std::string>& display_names, ConsoleLines& console);

}  // namespace quillet
