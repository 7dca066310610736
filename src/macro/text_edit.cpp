/*
 * Finds placeholder bytes and edits texts in place, checking bounds before the first write so that
 * a refused edit leaves the text whole.
 */
#include "macro/text_edit.h"

#include <cstring>

namespace zorv {

std::size_t find_placeholder(const char* text) {
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    if (placeholder_index(static_cast<unsigned char>(text[i])) >= 0) return i;
  }
  return kNoPosition;
}

bool replace_text(char* buf, std::size_t capacity, std::size_t pos, std::size_t count,
                  std::string_view text) {
  std::size_t rest = std::strlen(buf + pos + count);  // bytes after the replaced ones
  std::size_t new_len = pos + text.size() + rest;
  // Replacing the "b" of "abc" by "xyz" gives 1 + 3 + 1 = 5, so capacity must be at least 6.
  if (new_len + 1 > capacity) return false;
  // The tail must move before the copy, which would overwrite it when text is longer than count.
  std::memmove(buf + pos + text.size(), buf + pos + count, rest + 1);
  if (!text.empty()) std::memcpy(buf + pos, text.data(), text.size());
  return true;
}

bool delete_text(char* text, std::size_t pos, long count) {
  if (count < 0) return false;
  std::size_t tail = std::strlen(text + pos);
  std::size_t n = static_cast<std::size_t>(count);
  // Keeps tail - n below from wrapping; n equal to tail moves just the NUL.
  if (n > tail) return false;
  std::memmove(text + pos, text + pos + n, tail - n + 1);
  return true;
}

}  // namespace zorv
