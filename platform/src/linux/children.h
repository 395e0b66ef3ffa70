// The launcher's children: started with fork and exec, each in a process group of its own, and
// listed while they run, so that a program on its way out can end them all.
#pragma once
#include <sys/types.h>

#include <expected>
#include <vector>

namespace platform::children {

// What the child is given. Everything is prepared before the fork: between fork and exec the
// child of a threaded process may only make async-signal-safe calls (no allocation, no locks).
struct Start {
  const char* program;       // a path, never searched for on PATH
  char* const* argv;         // null-terminated
  char* const* envp;         // null-terminated
  const char* working_dir;   // null: the caller's
  int stdin_fd, stdout_fd, stderr_fd;
};

// Starts the child in a process group of its own (its id is the child's), with every caught
// signal at its default, SIGPIPE at its default too, the caller's signal mask, and SIGKILL as its
// parent-death signal: it dies with the thread that started it, so that thread must wait for it.
// The child is on the running list from the moment it exists. Returns its pid, or the errno of
// what failed (here, or in the child before its program ran; such a child is reaped and
// unlisted before this returns).
std::expected<pid_t, int> start(const Start& start);

// Takes a child off the running list. Called before it is reaped: until then its id cannot name
// another process group.
void unlist(pid_t pid);

// For a program on its way out: from now on no child starts (start fails with ECANCELED) and
// ending() holds; sends SIGKILL to the process group of every listed child and waits, a few
// seconds at most, until no process of those groups runs. Any thread.
void kill_all_groups();

// True once kill_all_groups has begun.
bool ending();

// Notes the children this process has now, at its first moment: a shell that started a helper
// and then exec'd the program handed them over. end_unlisted_children leaves them. Before any
// thread starts.
void note_inherited();

// Sends SIGKILL to every child of this process that is not listed and was not noted as inherited
// (processes a library started, such as a web engine's), again to any that appears meanwhile,
// waits half a minute at most for them to end and reaps them. Returns those still running then,
// but for those the kernel is still tearing down after their kill.
std::vector<pid_t> end_unlisted_children();

}  // namespace platform::children
