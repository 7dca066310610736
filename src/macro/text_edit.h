// In-place editing of NUL-terminated texts in fixed-size buffers, and the
// argument placeholders (the single bytes 0xB1 to 0xC4) of macro texts.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorv {

// A position that was not found.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// The position of the first placeholder byte (0xB1 to 0xC4) in text, or kNoPosition.
std::size_t find_placeholder(const char* text);

// 0 to 19 for the placeholder bytes 0xB1 to 0xC4; -1 for any other byte.
inline int placeholder_index(unsigned char c) { return c >= 0xB1 && c <= 0xC4 ? c - 0xB1 : -1; }

// Replaces `count` bytes at `pos` of the text in buf (a block of `capacity`
// bytes) by `text`, moving the rest and its NUL to follow. Returns false, and
// changes nothing, when the new text with its NUL would not fit in capacity.
// pos + count must not pass the end of the text; `text` must lie outside buf.
bool replace_text(char* buf, std::size_t capacity, std::size_t pos, std::size_t count,
                  std::string_view text);

// Removes `count` bytes at `pos`, moving the rest and its NUL down. Returns
// false, and changes nothing, when count is negative or passes the text's end.
bool delete_text(char* text, std::size_t pos, long count);

}  // namespace zorv
