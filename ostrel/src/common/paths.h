// Where the tray host keeps its files: beside the executable, and the data directory
// "resources" beside it, shared with the child programs.
#pragma once
#include <filesystem>

namespace ostrel {

// The directory of the running executable; the working directory (a relative path) when the
// executable's path cannot be obtained or has no parent. Never fails.
std::filesystem::path exe_dir_path();

// exe_dir_path() joined with "resources". Never fails; does not look at the disk.
std::filesystem::path data_dir();

}  // namespace ostrel
