// Child programs: started with an argument vector (never through a shell) and waited for.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct LaunchSpec {
  std::filesystem::path program;                     // run as given: a relative path counts from the caller's directory
  std::vector<std::string> args;                     // after the program's own name
  std::optional<std::filesystem::path> working_dir;  // none: the caller's
  // Replacements of the caller's environment; a none value removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  // Bytes written to the child's standard input, which then ends; none: /dev/null.
  std::optional<std::string> input;
  // Longer than this, the child and its process group are killed (SIGKILL) and what it wrote so
  // far is the result; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Both output streams are still read while the child runs, but dropped: the LaunchResult's out
  // and err stay empty, however much the child prints.
  bool discard_output = false;
};

struct LaunchResult {
  // The child's exit code; 128 + N when it was ended by signal N.
  int exit_code = 0;
  bool signaled = false;   // ended by a signal (exit_code is then 128 + N)
  bool timed_out = false;  // killed after the LaunchSpec's time-out
  std::string out;         // everything it wrote to standard output
  std::string err;         // and to standard error
};

// Starts the program in a process group of its own, with standard input from /dev/null (or the
// LaunchSpec's input) and both output streams on pipes that are read while it runs (a child
// never blocks on a full pipe), then waits for it to exit, without a time-out unless the
// LaunchSpec sets one. The run ends when the child exits, with what the pipes hold then: a
// process the child left behind that still holds them does not keep the run waiting. Fails with
// the operating system's text (see os_error_text) when the program cannot be started: missing,
// not executable, a working directory that does not exist.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Result<LaunchResult> run(const LaunchSpec& spec) = 0;
  // True once the program is on its way out and has ended its children (end_running_children):
  // a run that returns then was cut short by that end, or never started, and says nothing of the
  // child's program.
  virtual bool ending() const { return false; }
};

// The real launcher. Thread-safe: several threads may run children at once. Its children die
// with this process when it is killed outright (their parent-death signal is SIGKILL; what a
// child started itself does not), and a child is killed when the thread that started it ends,
// which the waiting run() rules out.
Launcher& system_launcher();

// Ends every child that system_launcher() is running, each with its whole process group
// (SIGKILL, as a time-out does), for a program on its way out, and waits a few seconds at most
// until nothing of those groups runs. Their runs return as killed, system_launcher().ending()
// holds from then on, and a later run starts nothing and returns as killed. Any thread.
void end_running_children();

// Notes the children the process has at its first moment, which it did not start: a start script
// that runs a helper and then execs the program hands the helper over as its child.
// end_other_children leaves them running. Called first thing, before any thread.
void note_inherited_children();

// Ends every child of this process that system_launcher() did not start and that it did not have
// at its first moment (note_inherited_children): what a library started, such as a web engine's
// own processes. For a program on its way out once its main loop has ended: SIGKILL, to any that
// appears meanwhile too, a wait of half a minute at most until they have ended, and their
// reaping. Fails, naming them, when some still run then and have not taken their kill (one that
// the kernel is still tearing down, on a machine too busy to give it its turn, has).
Status end_other_children();

}  // namespace platform
