#include "base/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

namespace zorv {
namespace {

TEST(MessageCatalogue, TextByCode) {
  for (const MessageEntry& e : message_catalogue()) {
    EXPECT_EQ(message_text(e.id, MessageCode::ShiftJis), e.bytes);
    EXPECT_EQ(message_text(e.id, MessageCode::Utf8), e.text);
  }
}

// The guide's table of messages keeps up with the catalogue: every text of
// the catalogue, without its blanks and line ends, stands in the guide.
TEST(Messages, EveryMessageIsInTheGuide) {
  std::ifstream file(std::string(ZORV_SOURCE_DIR) + "/docs/guide.md", std::ios::binary);
  ASSERT_TRUE(file) << "docs/guide.md";
  std::stringstream guide;
  guide << file.rdbuf();
  for (const MessageEntry& e : message_catalogue()) {
    std::string_view text = e.text;
    while (!text.empty() && std::strchr(" \r\n", text.front())) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \r\n", text.back())) text.remove_suffix(1);
    EXPECT_NE(guide.str().find(text), std::string::npos) << e.text;
  }
}

}  // namespace
}  // namespace zorv
