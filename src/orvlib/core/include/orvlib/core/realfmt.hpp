#pragma once
// The one text form of a real used everywhere a real is written (INI values,
// str2, log messages, JSON): the shortest decimal text that reads back as the
// same double. Zero and magnitudes from 1e-4 up to (not including) 1e16 are
// written in fixed notation with at least one digit after the point (2.0,
// 0.0001, -0.0); others in exponent notation with a signed exponent of at
// least two digits (1e-05, 1.5e+16). Infinities and NaN are "inf", "-inf",
// "nan".
#include <string>

namespace orv {

std::string format_real(double d);
void append_real(std::string& out, double d);

}  // namespace orv
