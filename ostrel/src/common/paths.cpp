/*
 * Resolves the program's directories from the executable's location, falling back to the working
 * directory when that location is unknown.
 */
#include "common/paths.h"

#include "platform/system.h"

namespace ostrel {

std::filesystem::path exe_dir_path() {
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return ".";
  return exe->parent_path();
}

std::filesystem::path data_dir() { return exe_dir_path() / "resources"; }

}  // namespace ostrel
