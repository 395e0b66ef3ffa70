// Entry guard of the programs: an unrecoverable fault writes one line to standard error and ends
// the process with exit code 101.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace platform {

inline constexpr int kFatalExitCode = 101;

template <class Body>
int run_guarded(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fatal: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "fatal: unknown exception\n";
  }
  return kFatalExitCode;
}

// Ends the process with `code` at once, whatever other threads are doing: the standard streams
// are flushed, but no destructor of a static object and no exit handler runs, so no thread
// meets an object destroyed under it.
[[noreturn]] inline void end_process_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace platform
