// Writing values through slot numbers, and the value stack: 150 bytes in the
// state, values pushed least significant byte first and popped back byte by
// byte, so a pop of another width reinterprets the bytes.
#pragma once

#include <cstdint>

#include "state/state.h"

namespace zorv {

// Stores v through slot number s: 0-51 a real variable, 52 a pushed double,
// 53-104 an integer variable, 105 and above a pushed integer. Returns v.
// A NaN traps "Domain"; s of -1 or below raises "計算式が不適当です"; a v outside
// the 32-bit range for an integer destination raises "整数に使えない数です。".
double assign_slot(CalcState& st, double s, double v);

// Pushes one byte; raises "@=または@'=の数が多く、メモリが足りません。" when 150 are held.
void push_value_byte(CalcState& st, std::uint8_t b);

// Pops the top byte; raises "@または@'を読み出す数が多すぎます。" when none is held.
std::uint8_t pop_value_byte(CalcState& st);

// The 4 bytes of a two's-complement integer, least significant first.
void push_value_long(CalcState& st, std::int32_t n);

// The top 4 bytes as an integer, the first byte taken being the most significant.
std::int32_t pop_value_long(CalcState& st);

// The 8 bytes of an IEEE double, least significant first.
void push_value_double(CalcState& st, double v);

// The top 8 bytes as a double, the first byte taken being the most significant.
double pop_value_double(CalcState& st);

}  // namespace zorv
