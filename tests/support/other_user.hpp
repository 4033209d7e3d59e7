#pragma once
// Another user for tests of owners, modes and rights: nobody, whom a test
// running as root may become in a child process (see child_process.hpp).
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace orv::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

/// Only root may hand files to another user or become one.
inline bool is_root() { return ::geteuid() == 0; }

/// Makes this process nobody, without root's supplementary groups; for a
/// child process, since there is no way back. False when it could not.
inline bool become_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace orv::test
