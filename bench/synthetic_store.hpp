#pragma once
// A synthetic table of the stand-in control system made in this process for
// the whole run (removed at exit), and the store over it through the stand-in
// library. For benchmarks that link orv_sim_core and define ORV_SIM_DIR.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "orvlib/libsh/libsh.hpp"
#include "plant.hpp"
#include "segment.hpp"

namespace orv::bench {

/// The store over a table of `variables` synthetic variables (SYN_000000,
/// ...), made at the first call; later calls return the same store.
inline OrvLibSh& synthetic_store(std::size_t variables) {
  struct Table {
    explicit Table(std::size_t n)
        : name("/orv_bench_" + std::to_string(::getpid())),
          segment(sim::Segment::create(name, sim::synthetic_plant(n), true)) {
      ::setenv("ORV_SHM_NAME", name.c_str(), 1);
    }
    ~Table() { sim::Segment::remove(name); }
    std::string name;
    sim::Segment segment;
  };
  static Table table(variables);
  static OrvLibSh store(std::string(ORV_SIM_DIR) + "/libsh.so");
  return store;
}

}  // namespace orv::bench
