#pragma once
// The raw form of a variable's value, for the value cell's tooltip: what the
// variable's bytes hold, where the cell shows what they mean. Free of widgets
// and computed only when a tooltip is asked for, never by the refresh.
//
// The text is a few lines:
//
//   type M, 16 bits                      type D, 64 bits
//   hex 0xFF85                           -0.10000000000000001
//   binary 1111 1111 1000 0101           bits 0xBFB999999999999A
//
//   type $, 64 bytes, text of 5 bytes
//   50 72 6F 6D [81]
//   [81]: undefined in Windows-1250
//
// Integers are shown in two's complement at the variable's width (binary in
// nibbles, 32 bits a line), reals with 17 significant digits and the hex of
// their IEEE-754 bits, texts as the bytes stored before their zero byte, 16 a
// line, with the bytes that Windows-1250 leaves undefined in brackets.
#include <cstddef>
#include <string>

#include "orvlib/libsh/libsh.hpp"

namespace varscope {

/// The raw text of a value as a store read returns it (a text as its stored
/// bytes, not decoded) for a variable of the given type code. A value of
/// another kind than the type code holds, or an unknown type code, is said
/// as such; it never throws but for memory.
std::string raw_value_text(char type, const orv::ShValue& value);

/// The raw text of the variable at a store position, read now through the
/// store's item read. OrvKeyError past the end.
std::string raw_value_text(orv::OrvLibSh& store, std::size_t position);

}  // namespace varscope
