// How the watch shows the bytes of the input: control bytes as \xNN, a long
// text cut with a mark, and for a UTF-8 reader the half-width katakana of
// Shift-JIS as characters and its other bytes as \xNN.
#include "state/watch.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

TEST(WatchShown, BytesAsAReaderSeesThem) {
  struct Row {
    std::string bytes;
    std::size_t shown;
    bool utf8;
    std::string expected;
  } rows[] = {
      {"1+2", 72, false, "1+2"},
      {"a\tb\x01", 72, false, "a\\x09b\\x01"},
      {"\xB1*2", 72, false, "\xB1*2"},  // Shift-JIS bytes as they are
      {"\xB1*\xC4", 72, true, "ｱ*ﾄ"},
      {"1\xA4" "2", 72, true, "1､2"},
      {"\x82\xA0x", 72, true, "\\x82\\xA0x"},  // a two-byte character stays whole
      {"\x80\xFF", 72, true, "\\x80\\xFF"},
      {"abcdef", 4, false, "abcd..."},
      {"abcd", 4, false, "abcd"},
  };
  for (const Row& row : rows) {
    std::string line;
    append_shown(line, row.bytes, row.shown, row.utf8);
    EXPECT_EQ(line, row.expected) << row.bytes;
  }
}

}  // namespace
}  // namespace zorv
