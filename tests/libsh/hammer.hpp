#pragma once
// A writer thread that flips variables between two values whose bytes differ
// everywhere, while the store reads them. A number read in pieces would show
// a value that was never written; a text may mix the bytes of both texts,
// but holds no other byte.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvlib/libsh/libsh.hpp"

namespace orv::test {

// Every variable starts at the first of its two values.
inline const std::string kHammerImage =
    "BYTE B 15\n"
    "SIGNED M 4660\n"
    "WORD W 255\n"
    "LONG L 0\n"
    "REAL D 1.5\n"
    "TEXT $ " +
    std::string(64, 'a') + "\n";

struct Flip {
  const char* name;
  ShValue a;
  ShValue b;
};

inline std::vector<Flip> hammer_flips() {
  return {
      {"BYTE", std::int64_t{0x0F}, std::int64_t{0xF0}},
      {"SIGNED", std::int64_t{0x1234}, std::int64_t{-0x1235}},  // 12 34 / ED CB
      {"WORD", std::int64_t{0x00FF}, std::int64_t{0xFF00}},
      {"LONG", std::int64_t{0}, std::int64_t{-1}},
      {"REAL", 1.5, -2.0000000000000004},  // 3FF8000000000000 / C000000000000001
      {"TEXT", std::string(64, 'a'), std::string(2, 'b')},
  };
}

struct HammerResult {
  long reads = 0;
  long writes = 0;
  std::vector<std::string> torn;  // what was read that nobody wrote
  bool saw_both = false;          // every number was caught at both values
};

using HammerWrite = std::function<void(const char* name, const ShValue& value)>;

/// Writes the flips from a second thread while `read` reads them, until at
/// least `min_reads` reads were made and every number was read at both of
/// its values (or five seconds have passed).
inline HammerResult hammer(const std::function<ShValue(const char*)>& read,
                           const HammerWrite& write, long min_reads = 20000) {
  const std::vector<Flip> flips = hammer_flips();
  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  std::thread writer([&] {
    for (bool second = false; !stop.load(std::memory_order_relaxed); second = !second) {
      for (const Flip& f : flips) write(f.name, second ? f.b : f.a);
      writes.fetch_add(1, std::memory_order_relaxed);
    }
  });

  HammerResult result;
  // Texts are left out: a mixed text is no fault.
  std::vector<bool> saw_a(flips.size(), false);
  std::vector<bool> saw_b(flips.size(), false);
  const auto all_seen = [&] {
    for (std::size_t i = 0; i < flips.size(); ++i)
      if (!std::holds_alternative<std::string>(flips[i].a) && !(saw_a[i] && saw_b[i])) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((result.reads < min_reads || !all_seen()) && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < flips.size(); ++i) {
      const Flip& f = flips[i];
      const ShValue v = read(f.name);
      ++result.reads;
      if (const auto* text = std::get_if<std::string>(&v)) {
        if (text->size() > 64 || text->find_first_not_of("ab") != std::string::npos)
          result.torn.push_back(*text);
      } else if (v == f.a) {
        saw_a[i] = true;
      } else if (v == f.b) {
        saw_b[i] = true;
      } else {
        result.torn.push_back(std::string(f.name) + " " +
                              std::visit([](const auto& x) { return fmt::format("{}", x); }, v));
      }
    }
  }
  stop = true;
  writer.join();
  result.writes = writes.load();
  result.saw_both = all_seen();
  return result;
}

}  // namespace orv::test
