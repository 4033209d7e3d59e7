#pragma once
// A fresh item table for one test, served by the project's stand-in libsh.so
// from a plant image ("NAME TYPE [VALUE]" per line) in a segment of its own,
// with the viewer's state opened over it as start-up opens it.
#include <memory>
#include <string>
#include <string_view>

#include "startup.hpp"
#include "support/stand_in.hpp"

namespace varscope::test {

class StandIn {
 public:
  explicit StandIn(std::string_view image)
      : plant_(image), state_(start_state(orv::test::stand_in())) {}
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  ViewerState& state() { return *state_; }
  orv::OrvLibSh& mem() { return *state_->mem; }
  const std::string& segment() const { return plant_.segment(); }

 private:
  // Declared first so that it goes last: the store closes before its segment
  // and image are removed.
  orv::test::ScopedPlant plant_;
  std::unique_ptr<ViewerState> state_;
};

}  // namespace varscope::test
