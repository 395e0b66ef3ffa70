// The terminal's signals directory: one directory per signal sequence, each listed in the
// terminal's datacfg.dat, and a marker saying that this client set them up.
#pragma once
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace quillet {

// Where progress lines (out) and failure lines (err) go.
struct Console {
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
};

// Makes sure that every table in `tables` has its directory inside
// `terminal_directory`/T0002/signals, appending a datacfg.dat record (at `datacfg_path`) for each
// directory it creates, and leaves the marker file "signal_setup.marker" behind. Refuses a signals
// directory that holds one of the directories without the marker, since those were not made here.
// True when all directories and the marker exist at the end; false after printing one line on
// `console.err`. Nothing done before a failure is undone.
bool prepare_signal_directories(const std::filesystem::path& terminal_directory, const std::vector<std::string>& tables,
                                const std::filesystem::path& datacfg_path,
                                const std::map<std::string, std::string>& display_names, Console console = {});

}  // namespace quillet
