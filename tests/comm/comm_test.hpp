#pragma once
// Helpers shared by the exchange-file tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvlib/utils/signals.hpp"

namespace orv::test {

/// The message of the E that `call` throws, or a failed test when it throws nothing.
template <class E, class F>
std::string error_of(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline SiloToBin mapping_of(const std::vector<SiloToBin::Entry>& entries) {
  SiloToBin m;
  for (const auto& e : entries) m.set(e.material, e.silo, e.bin);
  return m;
}

}  // namespace orv::test
