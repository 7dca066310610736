// The fixed sizes of the calculator state, shared by the records that live in it.
#pragma once

#include <cstddef>

namespace zorv {

constexpr int kSlots = 52;                    // variables and macros: 'A'-'Z', 'a'-'z'
constexpr int kStackSlot = 52;                // the slot number of '@', the value stack
constexpr std::size_t kExpansionSize = 4096;  // the expansion buffer, its NUL included
constexpr std::size_t kStackBytes = 150;      // the control stack and the value stack
constexpr int kIfRecordBytes = 2;             // an if record on the control stack
constexpr int kLoopRecordBytes = 10;          // a loop record, its state byte included
constexpr std::size_t kMacroBlock = 100;      // the first block of a macro text

}  // namespace zorv
