#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#define orv_isatty _isatty
#else
#include <unistd.h>
#define orv_isatty isatty
#endif

#include "cli.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
  // The bytes as the commands make them, as on Linux: text mode would turn
  // every LF into CR LF, and a recorder line's CR LF into CR CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return orv::tool::run(orv::tool::default_registry(), args, std::cout, std::cerr,
                        orv_isatty(2) != 0);
}
