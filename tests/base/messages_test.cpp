#include "base/messages.h"

#include <gtest/gtest.h>

#include <set>

#include "support/harness.h"

namespace zorv {
namespace {

// Every entry's bytes decode, as code page 932, back to its readable text.
TEST(MessageCatalogue, BytesDecodeBackToTheText) {
  std::set<std::string_view> seen;
  for (const MessageEntry& e : message_catalogue()) {
    EXPECT_EQ(test::from_sjis(std::string(e.bytes)), e.text);
    EXPECT_EQ(message_bytes(e.id), e.bytes);
    EXPECT_TRUE(seen.insert(e.text).second) << "twice: " << e.text;
  }
  EXPECT_EQ(message_catalogue().size(), static_cast<std::size_t>(Msg::Count_));
}

TEST(MessageCatalogue, SpotChecks) {
  // The two "too long" texts differ only in the final full stop.
  EXPECT_EQ(std::string(message_bytes(Msg::MacroTooLong)) + "\x81\x42",
            message_bytes(Msg::MacroTooLongStop));
  EXPECT_EQ(message_bytes(Msg::OutOfMemory).size(), 20u);
  EXPECT_EQ(message_bytes(Msg::ReadingData).front(), '\r');
  EXPECT_EQ(message_bytes(Msg::ReadingData).back(), '\n');
}

}  // namespace
}  // namespace zorv
