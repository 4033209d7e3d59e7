#include <iostream>

#include "cli.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return orv::tool::run(orv::tool::default_registry(), args, std::cout, std::cerr);
}
