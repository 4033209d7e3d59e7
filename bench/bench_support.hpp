#pragma once
// What the benchmarks share: the resident memory, the build's sim folder, a
// synthetic table in this process, and plantsim churning one in a child
// (Linux).
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace orv::bench {

/// The resident memory of this process now, in MB.
inline double rss_mb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
#else
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
#endif
}

/// The build's sim folder, beside bench/ where the benchmarks live.
inline std::filesystem::path sim_dir() {
#ifdef _WIN32
  std::wstring exe(MAX_PATH, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  return std::filesystem::path(exe).parent_path().parent_path() / "sim";
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "sim";
#endif
}

/// The stand-in control system's library in the build's sim folder.
inline std::filesystem::path stand_in_library() {
#ifdef _WIN32
  return sim_dir() / "libsh64.dll";
#else
  return sim_dir() / "libsh.so";
#endif
}

#ifndef _WIN32

/// plantsim --churn in a child process: every one of `variables` synthetic
/// variables changes at every step, `rate` steps a second. Ready once
/// constructed; stopped, and its table removed, when this goes.
class ChurningPlant {
 public:
  ChurningPlant(std::size_t variables, int rate, const std::string& segment) : segment_(segment) {
    const std::string exe = (sim_dir() / "plantsim").string();
    std::vector<std::string> args = {exe,           "--churn",
                                     "--variables", std::to_string(variables),
                                     "--rate",      std::to_string(rate),
                                     "--shm",       segment_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int err = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (err != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + exe);
    }
    // Its first line comes once the table is filled and the steps begin.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.find("steps per second") == std::string::npos) {
      stop();
      throw std::runtime_error("plantsim did not start: " + line);
    }
  }
  ~ChurningPlant() { stop(); }
  ChurningPlant(const ChurningPlant&) = delete;
  ChurningPlant& operator=(const ChurningPlant&) = delete;
  const std::string& segment() const { return segment_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::shm_unlink(segment_.c_str());
  }

  std::string segment_;
  pid_t pid_ = -1;
};
#endif

}  // namespace orv::bench
