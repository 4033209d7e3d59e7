// A program that only looks for a file: it links orv::records, and with it
// nothing of the record streams' formats or of the log.
#include <iostream>

#include "orvlib/utils/files.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto found = orv::try_file({argv[1]});
  std::cout << found.value_or("-") << "\n";
  return found ? 0 : 1;
}
