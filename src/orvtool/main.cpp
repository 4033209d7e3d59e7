#include <iostream>

#ifdef _WIN32
#include <io.h>
#define orv_isatty _isatty
#else
#include <unistd.h>
#define orv_isatty isatty
#endif

#include "cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return orv::tool::run(orv::tool::default_registry(), args, std::cout, std::cerr,
                        orv_isatty(2) != 0);
}
