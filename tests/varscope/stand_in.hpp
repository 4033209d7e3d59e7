#pragma once
// A fresh item table for one test, served by the project's stand-in libsh.so:
// the variables come from a plant image ("NAME TYPE [VALUE]" per line), the
// shared-memory segment gets a name of its own, and the viewer's state is
// opened over it as start-up opens it. The segment and the image are removed
// on destruction.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "startup.hpp"

namespace varscope::test {

inline std::string stand_in_library() { return std::string(ORV_BINARY_DIR) + "/sim/libsh.so"; }

class StandIn {
 public:
  explicit StandIn(std::string_view image) {
    static std::atomic<int> counter{0};
    const std::string id = std::to_string(::getpid()) + "_" + std::to_string(counter++);
    segment_ = "/varscope_test_" + id;
    image_ = std::filesystem::temp_directory_path() / ("varscope_plant_" + id + ".txt");
    std::ofstream(image_, std::ios::binary) << image;
    ::shm_unlink(segment_.c_str());
    ::setenv("ORV_SHM_NAME", segment_.c_str(), 1);
    ::setenv("ORV_PLANT", image_.c_str(), 1);
    state_ = start_state(stand_in_library());
  }
  ~StandIn() {
    state_.reset();
    ::shm_unlink(segment_.c_str());
    std::error_code ec;
    std::filesystem::remove(image_, ec);
    ::unsetenv("ORV_PLANT");
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  ViewerState& state() { return *state_; }
  orv::OrvLibSh& mem() { return *state_->mem; }
  const std::string& segment() const { return segment_; }

 private:
  std::string segment_;
  std::filesystem::path image_;
  std::unique_ptr<ViewerState> state_;
};

}  // namespace varscope::test
