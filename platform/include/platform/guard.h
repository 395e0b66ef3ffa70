// Entry guard of the programs: an unrecoverable fault writes one line to standard error and ends
// the process with exit code 101.
#pragma once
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

}  // namespace platform
