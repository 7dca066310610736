#include "shell/messages.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace zorv {
namespace {

// Every entry's bytes are the code page 932 encoding of its readable text.
TEST(MessageCatalogue, BytesAreTheShiftJisOfTheText) {
  for (const MessageEntry& e : message_catalogue()) {
    EXPECT_EQ(test::sjis(std::string(e.text)), e.bytes) << e.text;
    EXPECT_EQ(message_bytes(e.id), e.bytes);
  }
}

}  // namespace
}  // namespace zorv
