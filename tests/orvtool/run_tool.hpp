#pragma once
// orvtool's commands run in the test process, their streams captured.
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"

namespace orv::tool {

struct Result {
  int status;
  std::string out;
  std::string err;
};

/// Runs the command line (without the program's name) through the tool's
/// registry; `err_is_terminal` stands for a standard error on a terminal.
inline Result run_tool(std::vector<std::string> args, bool err_is_terminal = false) {
  std::ostringstream out, err;
  const int status = run(default_registry(), args, out, err, err_is_terminal);
  return {status, out.str(), err.str()};
}

}  // namespace orv::tool
