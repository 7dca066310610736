#include "input/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expect_end.h"
#include "support/harness.h"

namespace zorv {
namespace {

// Hands out its bytes one at a time, so that every refill path is taken;
// counts the seeks it is asked for.
class TrickleSource final : public ByteSource {
 public:
  explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
  long read(char* buf, std::size_t n) override {
    if (pos_ >= bytes_.size() || n == 0) return 0;
    buf[0] = bytes_[pos_++];
    return 1;
  }
  bool seek(std::int64_t offset) override {
    ++seeks;
    if (offset < 0 || static_cast<std::size_t>(offset) > bytes_.size()) return false;
    pos_ = static_cast<std::size_t>(offset);
    return true;
  }
  int seeks = 0;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

class FailingSource final : public ByteSource {
 public:
  long read(char*, std::size_t) override { return -1; }
  bool seek(std::int64_t) override { return false; }
};

struct ReaderRig {
  RunWide run;
  test::MemorySink sink;
  AllocGate gate;
  MemorySource standard_input{""};
  ReaderPtr reader;

  explicit ReaderRig(ByteSource* stream, bool show_lines = false) {
    reader = reader_create(gate, run, sink, &standard_input, stream, show_lines);
  }
};

// Every token as text@token_pos:line_no, then "|eof".
std::string dump_tokens(TokenReader& r, RunWide& run) {
  std::string s;
  for (;;) {
    read_token(r);
    if (r.eof) return s + "|eof";
    s += std::string(r.token) + "@" + std::to_string(r.token_pos) + ":" +
         std::to_string(run.line_no) + " ";
  }
}

TEST(TokenReader, TokensPositionsAndLines) {
  struct Row {
    std::string input, tokens;
  } rows[] = {
      {"ab cd\r\nef", "ab@0:1 cd@3:1 ef@7:2 |eof"},
      {"ab cd\nef", "ab@0:1 cd@3:1 ef@6:2 |eof"},
      {"", "|eof"},
      {"  \t\n\r\n\n ", "|eof"},
      {"\n\n  x\t\ty  \n", "x@0:3 y@6:3 |eof"},
      {"a_b", "a_b@0:1 |eof"},
      {"a\rb c\r", "a\rb@0:1 c\r@4:1 |eof"},          // a lone CR is a token byte
      {"a\r\r\nb", "a\r@0:1 b@4:2 |eof"},              // the CR before LF is the line end
      {"\x82\xA0 \x83\x41", "\x82\xA0@0:1 \x83\x41@3:1 |eof"},  // bytes taken as they come
      // Runs of token bytes longer than a word, ended at every offset in one,
      // with control bytes and bytes from 0x80 that are no separators.
      {"1234567 12345678\t123456789\n1", "1234567@0:1 12345678@8:1 123456789@17:1 1@27:2 |eof"},
      {"abcdefghijklmnop\x01\x02\x1f\x7f\x80\xa0\xff!rest qrstuvwxyz0123\r\nz",
       "abcdefghijklmnop\x01\x02\x1f\x7f\x80\xa0\xff!rest@0:1 qrstuvwxyz0123@29:1 z@45:2 |eof"},
      {"\x0b\x0c\x1f\x01\x21\x20\xa0\xa1\xa9\x89\x8a\x8d\x20x",
       "\x0b\x0c\x1f\x01\x21@0:1 \xa0\xa1\xa9\x89\x8a\x8d@6:1 x@13:1 |eof"},
  };
  for (const Row& row : rows) {
    MemorySource whole(row.input);
    ReaderRig a(&whole);
    EXPECT_EQ(dump_tokens(*a.reader, a.run), row.tokens) << row.input;
    TrickleSource trickle(row.input);
    ReaderRig b(&trickle);
    EXPECT_EQ(dump_tokens(*b.reader, b.run), row.tokens) << row.input << " (byte by byte)";
  }
}

TEST(TokenReader, TokenOfOneHundredBytesFitsAndTheNextByteEndsTheRun) {
  std::string hundred(100, 'x');
  MemorySource fits(hundred + "\n7");
  ReaderRig a(&fits);
  EXPECT_EQ(dump_tokens(*a.reader, a.run), hundred + "@0:1 7@101:2 |eof");

  MemorySource too_long("1 " + std::string(101, 'x'));
  ReaderRig b(&too_long);
  read_token(*b.reader);
  test::Ending end = test::catch_end([&] { read_token(*b.reader); });
  EXPECT_TRUE(test::ended_with(end, 255, ""));
  EXPECT_EQ(b.sink.err, "");
}

TEST(TokenReader, ReadErrorIsReported) {
  FailingSource broken;
  ReaderRig rig(&broken);
  test::Ending end = test::catch_end([&] { read_token(*rig.reader); });
  EXPECT_TRUE(test::ended_with(end, 255, test::fatal_report("ファイルが読めません。")));
}

TEST(TokenReader, NoStreamEndsAtOnceWithoutTouchingStandardInput) {
  ReaderRig rig(nullptr);
  rig.standard_input = MemorySource("5\n");
  read_token(*rig.reader);
  EXPECT_TRUE(rig.reader->eof);
  read_token(*rig.reader);
  EXPECT_TRUE(rig.reader->eof);
  // The second initialisation without a stream reads standard input.
  reader_init(*rig.reader, nullptr, false, false);
  EXPECT_TRUE(rig.reader->console);
  EXPECT_EQ(dump_tokens(*rig.reader, rig.run), "5@0:1 |eof");
}

TEST(TokenReader, ProgressDisplayOncePerLine) {
  MemorySource input("a\n\nb c\n");
  ReaderRig rig(&input, true);
  dump_tokens(*rig.reader, rig.run);
  EXPECT_EQ(rig.sink.err, "\x1b[1K\r1\x1b[1K\r2\x1b[1K\r3");
}

TEST(TokenReader, RewindOnAFileLandsOnTheMarkedToken) {
  std::string text = "1 2\r\n@ 3\n4";
  TrickleSource trickle(text);
  ReaderRig rig(&trickle);
  TokenReader& r = *rig.reader;
  read_token(r);
  read_token(r);
  read_token(r);
  ASSERT_STREQ(r.token, "@");
  Mark mark = take_mark(r);
  EXPECT_EQ(mark.pos, 5);
  read_token(r);
  read_token(r);
  ASSERT_STREQ(r.token, "4");
  ASSERT_TRUE(rewind_to(r, mark));
  EXPECT_EQ(dump_tokens(r, rig.run), "@@5:3 3@7:3 4@9:4 |eof");
  // A mark of another input is refused.
  EXPECT_FALSE(rewind_to(r, Mark{5, mark.input + 1}));
}

TEST(TokenReader, RewindWithinTheBufferCostsNoSeek) {
  TrickleSource one_byte_at_a_time("@ 1 2");
  ReaderRig slow(&one_byte_at_a_time);
  read_token(*slow.reader);
  Mark head = take_mark(*slow.reader);
  read_token(*slow.reader);
  read_token(*slow.reader);
  ASSERT_TRUE(rewind_to(*slow.reader, head));
  EXPECT_EQ(one_byte_at_a_time.seeks, 1);  // the buffer held one byte

  struct CountingSource final : public ByteSource {
    MemorySource inner{"@ 1 2"};
    int seeks = 0;
    long read(char* buf, std::size_t n) override { return inner.read(buf, n); }
    bool seek(std::int64_t offset) override { return ++seeks, inner.seek(offset); }
  } whole;
  ReaderRig fast(&whole);
  read_token(*fast.reader);
  head = take_mark(*fast.reader);
  read_token(*fast.reader);
  read_token(*fast.reader);
  ASSERT_TRUE(rewind_to(*fast.reader, head));
  EXPECT_EQ(whole.seeks, 0);
  EXPECT_EQ(dump_tokens(*fast.reader, fast.run), "@@0:1 1@2:1 2@4:1 |eof");
}

// A rewind beyond the bytes the window holds, on a source that cannot be
// positioned (a pipe named as the data file), or one that is gone.
TEST(TokenReader, RewindThatCannotSeekFails) {
  struct Unseekable final : public ByteSource {
    MemorySource inner;
    explicit Unseekable(std::string bytes) : inner(std::move(bytes)) {}
    long read(char* buf, std::size_t n) override { return inner.read(buf, n); }
    bool seek(std::int64_t) override { return false; }
  } pipe_like("@ " + std::string(kInputChunk, ' ') + "1");
  ReaderRig rig(&pipe_like);
  TokenReader& r = *rig.reader;
  read_token(r);
  Mark head = take_mark(r);
  read_token(r);
  ASSERT_STREQ(r.token, "1");  // the window has moved past the head
  EXPECT_FALSE(rewind_to(r, head));
  r.current->source = nullptr;
  EXPECT_FALSE(rewind_to(r, head));
}

// The 101st byte of a token is the first of a new chunk.
TEST(TokenReader, TooLongATokenAcrossAChunk) {
  MemorySource input(std::string(kInputChunk - 100, '\n') + std::string(101, 'x'));
  ReaderRig rig(&input);
  test::Ending end = test::catch_end([&] { read_token(*rig.reader); });
  EXPECT_TRUE(test::ended_with(end, 255, ""));
}

TEST(TokenReader, CreationFailsWhenNoStorageCanBeHad) {
  for (long fail_at : {0L, 1L, 2L}) {
    RunWide run;
    test::MemorySink sink;
    AllocGate gate;
    gate.fail_at = fail_at;
    MemorySource none("");
    EXPECT_EQ(reader_create(gate, run, sink, &none, nullptr, false), nullptr);
  }
}

}  // namespace
}  // namespace zorv
