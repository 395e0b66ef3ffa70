/*
 * Copies the running binary, resolved through /proc/self/exe, and runs the copy with an
 * environment mark set, which in_self_copy detects by the variable's presence whatever its value.
 */
#include "self_copy.h"

#include <cstdlib>

namespace testsupport {
namespace {

constexpr const char* kCopyMark = "TESTSUPPORT_SELF_COPY";

}  // namespace

void copy_self(const fs::path& exe) { fs::copy_file(fs::read_symlink("/proc/self/exe"), exe); }

CommandResult run_self_copy(const fs::path& exe, const std::string& filter, CommandOptions options) {
  options.env[kCopyMark] = "1";
  return run_command({exe.string(), "--gtest_filter=" + filter, "--gtest_color=no"}, options);
}

std::string self_copy_mark() { return std::string(kCopyMark) + "=1"; }

bool in_self_copy() { return std::getenv(kCopyMark) != nullptr; }

}  // namespace testsupport
