// rss_probe OUTPUT PROGRAM [ARG]...: runs the program as a child of its own and writes the
// child's peak resident size in bytes to OUTPUT. A process's peak includes that of the process it
// was started from (their memory is shared until exec), so a test that holds much memory cannot
// measure a program it starts directly: this small process stands between them.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  const pid_t probe = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    // The program goes with the probe (a test's time-out kills the probe).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != probe) ::_exit(127);
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return 127;
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(usage.ru_maxrss) * 1024);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    std::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
