#pragma once
// Work in a child process, for tests that must see a process end (killed,
// out of room) without ending the test program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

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

/// Starts the program args[0] with the rest as its arguments and returns its
/// pid; std::runtime_error naming it when it cannot be started. With
/// `output` given, file descriptor `fd` (standard output unless said) goes
/// to that file, made anew; `with_errors` sends standard error there too.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& output = {}, int fd = 1,
                   bool with_errors = false) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, fd, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (with_errors && fd != 2) posix_spawn_file_actions_adddup2(&actions, fd, 2);
  }
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace orv::test
