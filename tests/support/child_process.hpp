#pragma once
// Work in a child process, for tests that must see a process end (killed,
// out of room) without ending the test program.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace orv::test {

/// The child's exit status once it has ended, or 128 + the signal that ended it.
inline int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// The exit status of the body run in a child process (`if_thrown` when it
/// throws), 128 + signal if it died, -1 when no child could be made. The
/// child ends with _exit whatever happens: it never returns into the test
/// framework, nor runs its exit handlers or flushes its copy of its buffers.
inline int in_child(const std::function<int()>& body, int if_thrown) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = if_thrown;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return wait_for(pid);
}

}  // namespace orv::test
