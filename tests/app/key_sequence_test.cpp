// Telling the Escape key from the keys whose bytes begin with Escape, over
// bytes from memory: what is taken of them and which key they are.
#include "app/key_sequence.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

namespace zorv {
namespace {

// Bytes as a terminal sends them after a key's first; at `pause` the wait
// ends with nothing (the rest comes later, as other keys).
class Bytes final : public KeyBytes {
 public:
  Bytes(std::string bytes, std::size_t pause) : bytes_(std::move(bytes)), pause_(pause) {}
  int next_byte() override {
    if (taken == pause_ || taken == bytes_.size()) return -1;
    return static_cast<unsigned char>(bytes_[taken++]);
  }
  std::size_t taken = 1;  // the first byte is given apart

 private:
  std::string bytes_;
  std::size_t pause_;
};

TEST(KeySequence, EscapeAloneAndTheKeysThatBeginWithIt) {
  constexpr std::size_t kNone = std::string::npos;
  struct Row {
    const char* name;
    std::string bytes;  // waiting, the first one included
    std::size_t pause;  // the wait brings nothing before this byte; kNone: all come at once
    int key;            // what the poll gives
    std::size_t taken;  // bytes taken; the rest are the keys after
  } rows[] = {
      {"a plain key", "x", kNone, 'x', 1},
      {"a plain key, then another", "xy", kNone, 'x', 1},
      {"Escape alone", "\x1b", kNone, kEscapeKey, 1},
      {"Escape, and a key after the wait", "\x1bx", 1, kEscapeKey, 1},
      {"Up", "\x1b[A", kNone, 'A', 3},
      {"Ctrl-Right", "\x1b[1;5C", kNone, 'C', 6},
      {"Delete", "\x1b[3~", kNone, '~', 4},
      {"F5", "\x1b[15~", kNone, '~', 5},
      {"F1", "\x1bOP", kNone, 'P', 3},
      {"Home in application mode", "\x1bOH", kNone, 'H', 3},
      {"Alt and x", "\x1bx", kNone, 'x', 2},
      {"Alt and [", "\x1b[", kNone, '[', 2},
      {"Alt and O", "\x1bO", kNone, 'O', 2},
      {"a sequence whose rest is late", "\x1b[A", 2, '[', 2},
      {"a sequence cut short in its parameters", "\x1b[1;", kNone, ';', 4},
      {"a control byte ends a sequence unfinished", "\x1b[1\n", kNone, '\n', 4},
      {"the Linux console's F1: the A after it is a key of its own", "\x1b[[A", kNone, '[', 3},
      {"an arrow, and Escape after it", "\x1b[A\x1b", kNone, 'A', 3},
      {"Escape twice", "\x1b\x1b", kNone, kEscapeKey, 2},
      {"Alt and an arrow", "\x1b\x1b[A", kNone, 'A', 4},
      {"Escape inside a CSI sequence begins a new key", "\x1b[1\x1b", kNone, kEscapeKey, 4},
      {"Escape after ESC O begins a new key", "\x1bO\x1b[B", kNone, 'B', 5},
  };
  for (const Row& row : rows) {
    Bytes more(row.bytes, row.pause);
    int first = static_cast<unsigned char>(row.bytes[0]);
    EXPECT_EQ(take_key(first, more), row.key) << row.name;
    EXPECT_EQ(more.taken, row.taken) << row.name;
  }
}

}  // namespace
}  // namespace zorv
