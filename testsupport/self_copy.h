// A test binary that plays a program in an installation laid out around it: the test copies its
// own binary there and runs the copy with a filter that names the tests playing the program.
//
// Such a binary links self_copy_main instead of GTest::gtest_main. The copy then ends as the
// programs do, through platform::end_process_now once GoogleTest has printed its result: the
// threads it started (overlay, schedulers, page commands) may still run, and the libraries' exit
// handlers must not pull objects from under them. The test process itself returns from main as
// usual, so that the leak checker still looks at it.
#pragma once
#include <string>

#include "test_support.h"

namespace testsupport {

// Copies this test binary to `exe`.
void copy_self(const fs::path& exe);

// Runs the copy at `exe` with only the tests `filter` names (a --gtest_filter pattern), without
// colours, and waits for it.
CommandResult run_self_copy(const fs::path& exe, const std::string& filter, CommandOptions options = {});

// "NAME=value" of the environment variable that marks a copy, for a copy started otherwise (in
// the background, through other programs).
std::string self_copy_mark();

// True in a copy that run_self_copy started.
bool in_self_copy();

}  // namespace testsupport
