/*
 * Starts detached pthreads that each run a heap-held std::function. Any exception the body throws
 * is caught and written to standard error, so it cannot end the process. spawn_thread_or_exit
 * exits with kFatalExitCode when no thread can be started.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/guard.h"
#include "platform/threads.h"

namespace platform {

namespace {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // A lost line is nothing: standard error may be closed.
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

void* thread_main(void* p) {
  // Taking ownership first frees the function when the thread ends, whether the body returns or
  // throws.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(p));
  try {
    (*body)();
  } catch (const std::exception& e) {
    write_stderr_line(std::string("thread failed: ") + e.what());
  } catch (...) {
    write_stderr_line("thread failed: unknown exception");
  }
  return nullptr;
}

}  // namespace

Status start_detached_thread(std::function<void()> body) {
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_main, task.get());
  pthread_attr_destroy(&attr);
  // On failure `task` still owns the function and frees it on return.
  if (rc != 0) return fail(os_error_text(rc));
  task.release();  // the thread owns it now
  return {};
}

void spawn_thread_or_exit(std::function<void()> body, std::string_view fatal_text) {
  if (start_detached_thread(std::move(body))) return;
  write_stderr_line(fatal_text);
  // _Exit skips atexit handlers and static destructors and ends the process at once.
  std::_Exit(kFatalExitCode);
}

}  // namespace platform
