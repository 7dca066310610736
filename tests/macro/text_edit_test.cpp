/*
 * Checks the in-place edits of NUL-terminated text: finding a placeholder byte, replacing a span
 * and deleting one. Each edit case starts from a fresh copy and compares both the returned flag
 * and the text left behind, so a refused edit must change nothing.
 */
#include "macro/text_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zorv {
namespace {

// Bytes 0xB1 to 0xC4 give indexes 0 to 19, so 0xBA gives 0xBA - 0xB1 = 9; the bytes just outside
// the range give -1.
TEST(TextEdit, Placeholders) {
  EXPECT_EQ(placeholder_index(0xB0), -1);
  EXPECT_EQ(placeholder_index(0xB1), 0);
  EXPECT_EQ(placeholder_index(0xBA), 9);
  EXPECT_EQ(placeholder_index(0xC4), 19);
  EXPECT_EQ(placeholder_index(0xC5), -1);
  EXPECT_EQ(placeholder_index(0xA4), -1);
  EXPECT_EQ(placeholder_index('1'), -1);
  EXPECT_EQ(find_placeholder(""), kNoPosition);
  EXPECT_EQ(find_placeholder("\xB0\xC5 ab"), kNoPosition);
  // The first placeholder in the text wins, not the lowest-numbered: 0xB2 at 1 comes before 0xB1
  // at 5.
  EXPECT_EQ(find_placeholder("(\xB2)-(\xB1)"), 1u);
  EXPECT_EQ(find_placeholder("12\xC4"), 2u);
}

TEST(TextEdit, ReplaceText) {
  const struct {
    const char* before;
    std::size_t capacity, pos, count;
    const char* text;
    bool ok;
    const char* after;
  } cases[] = {
      {"A(3)+1", 16, 0, 4, "3*2", true, "3*2+1"}, {"xAy", 16, 1, 1, "", true, "xy"},
      {"xAy", 16, 1, 1, "BCD", true, "xBCDy"},    {"abc", 16, 3, 0, "de", true, "abcde"},
      {"abc", 6, 1, 1, "XYZ", true, "aXYZc"},   // 5 bytes and the NUL fill 6
      {"abc", 5, 1, 1, "XYZ", false, "abc"},    // one byte short: unchanged
      {"abcdef", 4, 0, 6, "xyz", true, "xyz"},  // shorter always fits
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.before);
    EXPECT_EQ(replace_text(buf, c.capacity, c.pos, c.count, c.text), c.ok) << c.before;
    EXPECT_STREQ(buf, c.after) << c.before;
  }
}

// Deleting 0 bytes at the very end succeeds, but 1 + 3 runs past the 3 bytes of "abc" and is
// refused.
TEST(TextEdit, DeleteText) {
  const struct {
    const char* before;
    std::size_t pos;
    long count;
    bool ok;
    const char* after;
  } cases[] = {
      {"C~+1", 1, 1, true, "C+1"}, {"abc", 0, 3, true, ""},      {"abc", 3, 0, true, "abc"},
      {"abc", 1, 3, false, "abc"}, {"abc", 1, -1, false, "abc"},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::strcpy(buf, c.before);
    EXPECT_EQ(delete_text(buf, c.pos, c.count), c.ok) << c.before;
    EXPECT_STREQ(buf, c.after) << c.before;
  }
}

}  // namespace
}  // namespace zorv
