// Benchmarks that need an X server run again under a virtual one of their own when there is no
// display (tools/xvfb_run: the server picks a free display itself).
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace bench {

// Returns when a display is there; else runs this program again under a virtual X server and
// never returns (the exit code is 1 when that could not start).
inline void ensure_display(int argc, char** argv, const char* name) {
  if (std::getenv("DISPLAY")) return;
  std::vector<char*> args = {const_cast<char*>(XVFB_RUN), const_cast<char*>("-screen 0 1400x900x24")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(XVFB_RUN, args.data());
  fmt::print(stderr, "{}: no display, and {} did not start\n", name, XVFB_RUN);
  std::exit(1);
}

}  // namespace bench
