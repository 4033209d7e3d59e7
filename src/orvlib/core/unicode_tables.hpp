#pragma once
// The generated Unicode tables behind lower_text (unicode_tables.cpp, made by
// scripts/gen-unicode-lower.py). Both are sorted by their first code point.
#include <cstddef>
#include <cstdint>

namespace orv::detail {

/// Every step-th code point from first to last lower-cases to itself + delta.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint8_t step;
  std::int32_t delta;
};

enum class CaseClass : std::uint8_t { cased, ignorable };

/// The code points first..last are cased letters or case-ignorable.
struct CaseClassRun {
  std::uint32_t first;
  std::uint32_t last;
  CaseClass cls;
};

extern const LowerRun LOWER_RUNS[];
extern const std::size_t LOWER_RUN_COUNT;
extern const CaseClassRun CASE_CLASS_RUNS[];
extern const std::size_t CASE_CLASS_RUN_COUNT;

}  // namespace orv::detail
