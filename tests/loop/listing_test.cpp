// The listings of recorded passes: small programs against the operations and
// register plans of their loops' passes, so that a change of code shape shows
// here as a diff (the three-way tests prove the bytes, this the shape).
#include "loop/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "loop/engine.h"
#include "loop/native.h"
#include "support/harness.h"

namespace zorv {
namespace {

// The listings of the passes a program leaves recorded, one after another.
std::string listings_of(const std::string& program) {
  // A TestState is made anew on each call, and it has to live until the listings are built: the
  // traces are reached through its state, and dump() takes that same state along with each trace.
  // What leaves the function is a string of its own, so the caller may keep it after ts is gone.
  test::TestState ts(program);
  // Called for what it leaves in the state, so its result is dropped: the loop pointer and the
  // traces read below are looked at only after it returns. Moved below the checks, it would leave
  // them to look at a program that has not been run. What the program prints is not compared here;
  // only the shape of its recorded passes is.
  test::lines_of(ts.st());
  // Listings are appended with nothing between them. That reads well because the text of each one
  // ends in a line end, so the next begins on a line of its own with its operation 0. The expected
  // texts rely on this: where a program leaves two passes, the second "0 Poll @0" follows straight
  // after the last line of the first.
  std::string out;
  // Both pointers may be null, and the order of the two tests matters, since the second reads
  // through the first. A program that leaves no loop state or no passes gives an empty string
  // instead of a crash. No expected listing in the table is empty, so such a program shows up as
  // an ordinary mismatch with its text printed.
  if (!ts.st().loop || !ts.st().loop->passes) return out;
  // The order of the traces is the order of the text, and the expected listings depend on it. In
  // the last program the pass of the inner loop (i<4) comes first and the pass of the outer loop
  // (j<5) second. Traces that are not ready are left out without a mark, so the place of a listing
  // in the text need not match the name other listings use for it: in the program with (i<10) the
  // second one printed is called p4.
  for (const PassTrace& tr : ts.st().loop->passes->traces)
    if (is_ready(tr.life)) out += dump(ts.st(), tr);
  // This is empty as well when traces exist but is_ready() accepts none of them, so the caller
  // cannot tell that outcome from a program without passes.
  return out;
}

// One row of the table, filled by position: program first, listing second. Both members have the
// same type, so a row written the wrong way round still compiles and fails only when the test
// runs. They point to string literals, which live as long as the process, so nothing is owned or
// freed.
struct ListingCase {
  // The whole input, with its line end. Steps before the loop, such as !(n=300), run but have no
  // line in the listing, which starts at the "@". The bounds matter as much as the bodies: with
  // i<20 around i<10, a counter going up from 0 takes the condition ten times one way and ten
  // times the other, and both passes are expected. In a macro body, \xB1 must be followed by a
  // character that is not a hex digit, as the ")" is here, or the compiler takes that character
  // into the escape.
  const char* program;
  // One line for each operation: its number, its kind, the place after "@", what it reads, and
  // after "->" what it writes. In the first program (i<100) is at @1, the two assignments at @3
  // and @4 and the closing brace at @5. Places count along the pass as it ran, not along the text:
  // where (i<10) holds, the step on i is at @6, and where it fails, the unbraced step on a is
  // passed over and the same step is at @5. The exits line refers to operations by number, so "9
  // @5" there is the LoopBack numbered 9.
  const char* listing;
};

// Every program is run afresh and its listings are compared as one string, down to the blanks. One
// operation more or less therefore changes more than its own line: the numbers after it move, and
// with them the exits line and names such as p4:3, which carry an operation's number. When a
// change of shape is intended, the whole expected text of a case has to be renewed together, not
// only the line that prompted it.
TEST(Listing, PassesAgainstTheirListings) {
  // This has to come before the comparisons: the expected texts hold register columns and
  // "native:" lines, which belong to a build with machine code. The macro returns from the test,
  // so nothing below it runs and the test is reported as skipped, not as passed or failed.
  if (!native_loops_built()) GTEST_SKIP() << "no machine code in this build";
  // Operands carry their place after their name: x for a register, p for a constant in the pool, f
  // for the frame. In the first program i is in x0 and s in x2, their saved values are in x1 and
  // x3, and cells start at x4. Only variables that are written get a saved value, so n in (n-i)
  // has none. A "-" marks a result without a register: c0 after most stores, but c2 x7 after
  // (a=a+1), whose value the next Add reads. Equal constants share an entry, as both uses of 3
  // share p1. Programs that record Open or Step show neither places nor a "native:" line.
  const ListingCase cases[] = {
      {"@ (i<100) { !(s=s+((i-3)?2:(i-5)?3:(i-4))) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Sub @3 r:i x0, k=3 p1 -> c2 x4\n"
       "3 Sub @3 r:i x0, k=5 p2 -> c5 x5\n"
       "4 Sub @3 r:i x0, k=4 p3 -> c8 x6\n"
       "5 Choose @3 c2 x4, k=2 p4, c5 x5 -> c2 x4\n"
       "6 Choose @3 c2 x4, k=3 p1, c8 x6 -> c2 x4\n"
       "7 AddStore @3 r:s x2, c2 x4 -> r:s x2, c0 -\n"
       "8 AddStore @4 r:i x0, k=1 p5 -> r:i x0, c0 -\n"
       "9 LoopBack @5\n"
       "exits: 1 @1 s12, 9 @5 s28; writes r:i r:s\n"
       "native: saved r:i x1 saved r:s x3 zero p6 temps 1\n"},
      {"@ (i<100) { !(m=(i-40)?m:i) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Sub @3 r:i x0, k=40 p1 -> c1 x4\n"
       "3 Choose @3 c1 x4, r:m x2, r:i x0 -> c1 x4\n"
       "4 StoreReal @3 c1 x4 -> r:m x2, c0 -\n"
       "5 AddStore @4 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "6 LoopBack @5\n"
       "exits: 1 @1 s12, 6 @5 s28; writes r:i r:m\n"
       "native: saved r:i x1 saved r:m x3 zero p3\n"},
      {"@ (i<100) { !(c=c+(i&(i-50))+(i|0)*2+!(i-50)*8) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Sub @3 r:i x0, k=50 p1 -> c3 x4\n"
       "3 Copy @3 c3 x4 -> c3 x4\n"
       "4 And @3 r:i x0, c3 x4 -> c2 x5\n"
       "5 Or @3 r:i x0, k=0 p2 -> c5 x6\n"
       "6 Equal @3 k=0 p2, c3 x4 -> c9 x7\n"
       "7 Mul @3 c5 x6, k=2 p3 -> c5 x6\n"
       "8 Mul @3 c9 x7, k=8 p4 -> c9 x7\n"
       "9 Add @3 r:c x2, c2 x5 -> c1 x4\n"
       "10 Add @3 c1 x4, c5 x6 -> c1 x4\n"
       "11 AddStore @3 c1 x4, c9 x7 -> r:c x2, c0 -\n"
       "12 AddStore @4 r:i x0, k=1 p5 -> r:i x0, c0 -\n"
       "13 LoopBack @5\n"
       "exits: 1 @1 s12, 13 @5 s28; writes r:c r:i\n"
       "native: saved r:i x1 saved r:c x3 zero p2 one p5 temps 1\n"},
      {"@ (i<100) { !(c=c+(i<=50)+(i>=50)+(i==50)+(i!=50)) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 LessEqual @3 r:i x0, k=50 p1 -> c2 x4\n"
       "3 GreaterEqual @3 r:i x0, k=50 p1 -> c4 x5\n"
       "4 Equal @3 r:i x0, k=50 p1 -> c6 x6\n"
       "5 NotEqual @3 r:i x0, k=50 p1 -> c8 x7\n"
       "6 Add @3 r:c x2, c2 x4 -> c1 x8\n"
       "7 Add @3 c1 x8, c4 x5 -> c1 x8\n"
       "8 Add @3 c1 x8, c6 x6 -> c1 x8\n"
       "9 AddStore @3 c1 x8, c8 x7 -> r:c x2, c0 -\n"
       "10 AddStore @4 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "11 LoopBack @5\n"
       "exits: 1 @1 s12, 11 @5 s28; writes r:c r:i\n"
       "native: saved r:i x1 saved r:c x3 one p2\n"},
      // Functions inline and by calls, '%' and '^'.
      {"@ k<1000 { !k=k+1 !s=s+[sqrt]k }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=1000 p0 ; holds\n"
       "2 AddStore @3 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "3 Sqrt @4 r:k x0 -> c3 x4\n"
       "4 AddStore @4 r:s x2, c3 x4 -> r:s x2, c0 -\n"
       "5 LoopBack @5\n"
       "exits: 1 @1 s12, 5 @5 s28; writes r:k r:s\n"
       "native: saved r:k x1 saved r:s x3\n"},
      {"@ k<1000 { !k=k+1 !s=s+1/k^2 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=1000 p0 ; holds\n"
       "2 AddStore @3 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "3 PowerBy @4 r:k x0 -> c3 x4 ^2\n"
       "4 Div @4 k=1 p1, c3 x4 -> c2 x5\n"
       "5 AddStore @4 r:s x2, c2 x5 -> r:s x2, c0 -\n"
       "6 LoopBack @5\n"
       "exits: 1 @1 s12, 6 @5 s28; writes r:k r:s\n"
       "native: saved r:k x1 saved r:s x3\n"},
      {"@ k<1000 { !k=k+1 !s=s+[exp](k/1000)+k%7 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=1000 p0 ; holds\n"
       "2 AddStore @3 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "3 Div @4 r:k x0, k=1000 p0 -> c3 x4\n"
       "4 Call @4 c3 x4 -> c3 x4 [exp]\n"
       "5 Remainder @4 r:k x0, k=7 p2 -> c5 x5\n"
       "6 Add @4 r:s x2, c3 x4 -> c1 x6\n"
       "7 AddStore @4 c1 x6, c5 x5 -> r:s x2, c0 -\n"
       "8 LoopBack @5\n"
       "exits: 1 @1 s12, 8 @5 s28; writes r:k r:s\n"
       "native: saved r:k x1 saved r:s x3\n"},
      {"@ k<100 { !k=k+1 !s=s+[fabs](k-50)+[floor](k/3)+[ceil](k/3)+2^(k/9) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=100 p0 ; holds\n"
       "2 AddStore @3 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "3 Div @4 r:k x0, k=3 p2 -> c6 x4\n"
       "4 Copy @4 c6 x4 -> c6 x4\n"
       "5 Div @4 r:k x0, k=9 p3 -> c12 x5\n"
       "6 Sub @4 r:k x0, k=50 p4 -> c3 x6\n"
       "7 Ceil @4 c6 x4 -> c9 x7\n"
       "8 Floor @4 c6 x4 -> c6 x4\n"
       "9 Fabs @4 c3 x6 -> c3 x6\n"
       "10 Power @4 k=2 p5, c12 x5 -> c11 x8\n"
       "11 Add @4 r:s x2, c3 x6 -> c1 x5\n"
       "12 Add @4 c1 x5, c6 x4 -> c1 x5\n"
       "13 Add @4 c1 x5, c9 x7 -> c1 x5\n"
       "14 AddStore @4 c1 x5, c11 x8 -> r:s x2, c0 -\n"
       "15 LoopBack @5\n"
       "exits: 1 @1 s12, 15 @5 s28; writes r:k r:s\n"
       "native: saved r:k x1 saved r:s x3\n"},
      {"@ i<1000 { !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=1000 p0 ; holds\n"
       "2 AddStore @3 r:i x0, k=1 p1 -> r:i x0, c0 -\n"
       "3 LoopBack @4\n"
       "exits: 1 @1 s12, 3 @4 s28; writes r:i\n"
       "native: saved r:i x1\n"},
      {"@ i<500 {\n!a=a+i*2\n!b=b+i*i-a+i*5\n!i=i+1\n}\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=500 p0 ; holds\n"
       "2 Mul @3 r:i x0, k=2 p1 -> c2 x6\n"
       "3 AddStore @3 r:a x2, c2 x6 -> r:a x2, c0 -\n"
       "4 Mul @4 r:i x0, r:i x0 -> c2 x6\n"
       "5 Mul @4 r:i x0, k=5 p2 -> c5 x7\n"
       "6 Add @4 r:b x4, c2 x6 -> c1 x8\n"
       "7 Sub @4 c1 x8, r:a x2 -> c1 x8\n"
       "8 AddStore @4 c1 x8, c5 x7 -> r:b x4, c0 -\n"
       "9 AddStore @5 r:i x0, k=1 p3 -> r:i x0, c0 -\n"
       "10 LoopBack @6\n"
       "exits: 1 @1 s12, 10 @6 s28; writes r:a r:b r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5\n"},
      {"!(n=300)\n@ (n-i) {\n!(i=i+1)\n}\n",
       "0 Poll @0\n"
       "1 Sub @1 r:n x0, r:i x1 -> c0 x3\n"
       "2 CondEnd @1 c0 x3 ; holds\n"
       "3 AddStore @3 r:i x1, k=1 p0 -> r:i x1, c0 -\n"
       "4 LoopBack @4\n"
       "exits: 2 @1 s12 c0, 4 @4 s28; writes r:i\n"
       "native: saved r:i x2 zero p1\n"},
      {"@ (i<100) { !(c=c+(i<50)+(i>90)) !a !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Less @3 r:i x0, k=50 p1 -> c2 x5\n"
       "3 Greater @3 r:i x0, k=90 p2 -> c4 x6\n"
       "4 Add @3 r:c x2, c2 x5 -> c1 x7\n"
       "5 AddStore @3 c1 x7, c4 x6 -> r:c x2, c0 -\n"
       "6 QuietEnd @4 r:a x4\n"
       "7 AddStore @5 r:i x0, k=1 p3 -> r:i x0, c0 -\n"
       "8 LoopBack @6\n"
       "exits: 1 @1 s12, 8 @6 s28; writes r:c r:i\n"
       "native: saved r:i x1 saved r:c x3 one p3\n"},
      {"@ (i<99) { !(b=b+1) { !(a=a+1) } !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i, k=99 ; holds\n"
       "2 PushLoop @2\n"
       "3 AddStore @3 r:b, k=1 -> r:b, c0\n"
       "4 Open @4\n"
       "5 AddStore @5 r:a, k=1 -> r:a, c0\n"
       "6 Close @6\n"
       "7 AddStore @7 r:i, k=1 -> r:i, c0\n"
       "8 PopLoop @8\n"
       "9 LoopBack @8\n"
       "exits: 1 @1 s12, 9 @8 s28; writes r:a r:b r:i\n"},
      {"@ (i<20) { ?_(i<10) !(a=a+1) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=20 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 CondLess @4 r:i x0, k=10 p1 ; holds\n"
       "4 AddStore @5 r:a x2, k=1 p2 -> r:a x2, c0 -\n"
       "5 AddStore @6 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "6 PopLoop @7\n"
       "7 LoopBack @7\n"
       "exits: 1 @1 s12, 3 @4 s9 -> p4:3, 7 @7 s28; writes r:a r:i\n"
       "native: saved r:i x1 saved r:a x3 tree p0 p4:3\n"
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=20 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 CondLess @4 r:i x0, k=10 p1 ; fails\n"
       "4 AddStore @5 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "5 PopLoop @6\n"
       "6 LoopBack @6\n"
       "exits: 1 @1 s12, 3 @4 s9 -> p0:3, 6 @6 s28; writes r:i\n"
       "native: saved r:i x1 saved r:a x3 tree p0 p4:3\n"},
      // Control words acted on inline: an alternative whose blocks push and
      // pop their if records or are skipped, the loop's own braces.
      {"@ (k<6) { !(k=k+1) ? (t<1) { !(a=a+k) } ! { !(b=b+k*2) } !(t=1-t) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=6 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 AddStore @3 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "4 CondLess @5 r:t x2, k=1 p1 ; fails\n"
       "5 Skip @6\n"
       "6 Skip @7\n"
       "7 Else @8\n"
       "8 PushIf @9\n"
       "9 Mul @10 r:k x0, k=2 p2 -> c2 x8\n"
       "10 AddStore @10 r:b x4, c2 x8 -> r:b x4, c0 -\n"
       "11 PopIf @11\n"
       "12 SubStore @12 k=1 p1, r:t x2 -> r:t x2, c0 -\n"
       "13 PopLoop @13\n"
       "14 LoopBack @13\n"
       "exits: 1 @1 s12, 4 @5 s9 -> p4:4, 14 @13 s28; writes r:b r:k r:t\n"
       "native: saved r:k x1 saved r:t x3 saved r:b x5 saved r:a x7 tree p0 p4:4\n"
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=6 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 AddStore @3 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "4 CondLess @5 r:t x2, k=1 p1 ; holds\n"
       "5 PushIf @6\n"
       "6 AddStore @7 r:a x6, r:k x0 -> r:a x6, c0 -\n"
       "7 PopIf @8\n"
       "8 Else @9\n"
       "9 Skip @10\n"
       "10 Skip @11\n"
       "11 SubStore @12 k=1 p1, r:t x2 -> r:t x2, c0 -\n"
       "12 PopLoop @13\n"
       "13 LoopBack @13\n"
       "exits: 1 @1 s12, 4 @5 s9 -> p0:4, 13 @13 s28; writes r:a r:k r:t\n"
       "native: saved r:k x1 saved r:t x3 saved r:b x5 saved r:a x7 tree p0 p4:4\n"},
      // A step after the condition of a "?" repeats none before it: the
      // path the other way reads no cell the pass left live there.
      {"@ i<100 { !a=a+i*2 ? j>2 { !b=b+i*2 !j=0 } !c=c+i*2 !j=j+1 !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 Mul @3 r:i x0, k=2 p1 -> c2 x10\n"
       "4 AddStore @3 r:a x2, c2 x10 -> r:a x2, c0 -\n"
       "5 CondGreater @5 r:j x4, k=2 p1 ; fails\n"
       "6 Skip @6\n"
       "7 Skip @7\n"
       "8 Mul @8 r:i x0, k=2 p1 -> c2 x10\n"
       "9 AddStore @8 r:c x6, c2 x10 -> r:c x6, c0 -\n"
       "10 AddStore @9 r:j x4, k=1 p2 -> r:j x4, c0 -\n"
       "11 AddStore @10 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "12 PopLoop @11\n"
       "13 LoopBack @11\n"
       "exits: 1 @1 s12, 5 @5 s9 -> p4:5, 13 @11 s28; writes r:a r:c r:i r:j\n"
       "native: saved r:i x1 saved r:a x3 saved r:j x5 saved r:c x7 saved r:b x9 tree p0 p4:5\n"
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 Mul @3 r:i x0, k=2 p1 -> c2 x10\n"
       "4 AddStore @3 r:a x2, c2 x10 -> r:a x2, c0 -\n"
       "5 CondGreater @5 r:j x4, k=2 p1 ; holds\n"
       "6 PushIf @6\n"
       "7 Mul @7 r:i x0, k=2 p1 -> c2 x11\n"
       "8 AddStore @7 r:b x8, c2 x11 -> r:b x8, c0 -\n"
       "9 StoreReal @8 k=0 p3 -> r:j x4, c0 -\n"
       "10 PopIf @9\n"
       "11 Mul @10 r:i x0, k=2 p1 -> c2 x10\n"
       "12 AddStore @10 r:c x6, c2 x10 -> r:c x6, c0 -\n"
       "13 AddStore @11 r:j x4, k=1 p2 -> r:j x4, c0 -\n"
       "14 AddStore @12 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "15 PopLoop @13\n"
       "16 LoopBack @13\n"
       "exits: 1 @1 s12, 5 @5 s9 -> p0:5, 16 @13 s28; writes r:a r:b r:c r:i r:j\n"
       "native: saved r:i x1 saved r:a x3 saved r:j x5 saved r:c x7 saved r:b x9 tree p0 p4:5\n"},
      {"@ (i<9) { { !(a=a+1) } { !(i=i+1) } }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i, k=9 ; holds\n"
       "2 PushLoop @2\n"
       "3 Open @3\n"
       "4 AddStore @4 r:a, k=1 -> r:a, c0\n"
       "5 Close @5\n"
       "6 Open @6\n"
       "7 AddStore @7 r:i, k=1 -> r:i, c0\n"
       "8 Close @8\n"
       "9 PopLoop @9\n"
       "10 LoopBack @9\n"
       "exits: 1 @1 s12, 10 @9 s28; writes r:a r:i\n"},
      // Repeated steps: inside one form (the macro's k+1), across the forms of
      // the pass and past a function, a push and a pop, not past a write of
      // an operand nor a step by the full rule (an assignment through a slot
      // the text does not fix).
      {"#H2 ((\xB1)*(\xB1)+(\xB2)*(\xB2)) # @ k<100 { !s=s+H(k,k+1) !k=k+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:k x0, k=100 p0 ; holds\n"
       "2 Add @3 r:k x0, k=1 p1 -> c4 x4\n"
       "3 Copy @3 c4 x4 -> c4 x4\n"
       "4 Mul @3 r:k x0, r:k x0 -> c2 x5\n"
       "5 Mul @3 c4 x4, c4 x4 -> c4 x4\n"
       "6 Add @3 c2 x5, c4 x4 -> c2 x5\n"
       "7 AddStore @3 r:s x2, c2 x5 -> r:s x2, c0 -\n"
       "8 AddStore @4 r:k x0, k=1 p1 -> r:k x0, c0 -\n"
       "9 LoopBack @5\n"
       "exits: 1 @1 s12, 9 @5 s28; writes r:k r:s\n"
       "native: saved r:k x1 saved r:s x3\n"},
      {"@ i<100 { !a=a+i*2 !b=b+i*2 !c=(i+1)*(i+1) !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Mul @3 r:i x0, k=2 p1 -> c2 x8\n"
       "3 AddStore @3 r:a x2, c2 x8 -> r:a x2, c0 -\n"
       "4 Copy @4 c2@3 x8 -> c2@3 x8\n"
       "5 AddStore @4 r:b x4, c2@3 x8 -> r:b x4, c0 -\n"
       "6 Add @5 r:i x0, k=1 p2 -> c1 x8\n"
       "7 Copy @5 c1 x8 -> c1 x8\n"
       "8 MulStore @5 c1 x8, c1 x8 -> r:c x6, c0 -\n"
       "9 AddStore @6 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "10 LoopBack @7\n"
       "exits: 1 @1 s12, 10 @7 s28; writes r:a r:b r:c r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5 saved r:c x7\n"},
      {"@ i<100 { !a=a+i*2 !a=a+i*2 !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Mul @3 r:i x0, k=2 p1 -> c2 x4\n"
       "3 AddStore @3 r:a x2, c2 x4 -> r:a x2, c0 -\n"
       "4 Copy @4 c2@3 x4 -> c2@3 x4\n"
       "5 AddStore @4 r:a x2, c2@3 x4 -> r:a x2, c0 -\n"
       "6 AddStore @5 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "7 LoopBack @6\n"
       "exits: 1 @1 s12, 7 @6 s28; writes r:a r:i\n"
       "native: saved r:i x1 saved r:a x3\n"},
      {"@ i<100 { !a=a+i*2 !i=i+1 !b=b+i*2 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Mul @3 r:i x0, k=2 p1 -> c2 x6\n"
       "3 AddStore @3 r:a x2, c2 x6 -> r:a x2, c0 -\n"
       "4 AddStore @4 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "5 Mul @5 r:i x0, k=2 p1 -> c2 x6\n"
       "6 AddStore @5 r:b x4, c2 x6 -> r:b x4, c0 -\n"
       "7 LoopBack @6\n"
       "exits: 1 @1 s12, 7 @6 s28; writes r:a r:b r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5\n"},
      {"@ i<100 { !a=a+i*2 !(@=i) !b=@ !c=c+i*2 !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Mul @3 r:i x0, k=2 p1 -> c2 x8\n"
       "3 AddStore @3 r:a x2, c2 x8 -> r:a x2, c0 -\n"
       "4 Push @4 r:i x0 -> c0 x9\n"
       "5 QuietEnd @4 c0 x9\n"
       "6 PopDouble @5 -> c1 x9\n"
       "7 StoreReal @5 c1 x9 -> r:b x4, c0 -\n"
       "8 Copy @6 c2@3 x8 -> c2@3 x8\n"
       "9 AddStore @6 r:c x6, c2@3 x8 -> r:c x6, c0 -\n"
       "10 AddStore @7 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "11 LoopBack @8\n"
       "exits: 1 @1 s12, 11 @8 s28; writes r:a r:b r:c r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5 saved r:c x7\n"},
      {"!(x=52) @ i<100 { !a=a+i*2 !((x)=i) !b=@ !c=c+i*2 !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i, k=100 ; holds\n"
       "2 Mul @3 r:i, k=2 -> c2\n"
       "3 AddStore @3 r:a, c2 -> r:a, c0\n"
       "4 Step @4 r:x, r:i, r:x -> c0\n"
       "5 QuietEnd @4 c0\n"
       "6 PopDouble @5 -> c1\n"
       "7 StoreReal @5 c1 -> r:b, c0\n"
       "8 Mul @6 r:i, k=2 -> c2\n"
       "9 AddStore @6 r:c, c2 -> r:c, c0\n"
       "10 AddStore @7 r:i, k=1 -> r:i, c0\n"
       "11 LoopBack @8\n"
       "exits: 1 @1 s12, 11 @8 s28; writes r:a r:b r:c r:i\n"},
      {"@ i<100 { !a=a+i*2 !b=[sqrt]i !c=c+i*2 !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Mul @3 r:i x0, k=2 p1 -> c2 x8\n"
       "3 AddStore @3 r:a x2, c2 x8 -> r:a x2, c0 -\n"
       "4 Sqrt @4 r:i x0 -> c2 x9\n"
       "5 StoreReal @4 c2 x9 -> r:b x4, c0 -\n"
       "6 Copy @5 c2@3 x8 -> c2@3 x8\n"
       "7 AddStore @5 r:c x6, c2@3 x8 -> r:c x6, c0 -\n"
       "8 AddStore @6 r:i x0, k=1 p2 -> r:i x0, c0 -\n"
       "9 LoopBack @7\n"
       "exits: 1 @1 s12, 9 @7 s28; writes r:a r:b r:c r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5 saved r:c x7\n"},
      {"@ i<100 { !a=a+(i<50)+((i-9)?i:1) !b=b+(i<50)*((i-9)?i:1) !i=i+1 }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 Sub @3 r:i x0, k=9 p1 -> c4 x6\n"
       "3 Less @3 r:i x0, k=50 p2 -> c2 x7\n"
       "4 Choose @3 c4 x6, r:i x0, k=1 p3 -> c4 x6\n"
       "5 Add @3 r:a x2, c2 x7 -> c1 x8\n"
       "6 AddStore @3 c1 x8, c4 x6 -> r:a x2, c0 -\n"
       "7 Sub @4 r:i x0, k=9 p1 -> c4 x6\n"
       "8 Copy @4 c2@3 x7 -> c2@3 x7\n"
       "9 Choose @4 c4 x6, r:i x0, k=1 p3 -> c4 x6\n"
       "10 Mul @4 c2@3 x7, c4 x6 -> c2 x8\n"
       "11 AddStore @4 r:b x4, c2 x8 -> r:b x4, c0 -\n"
       "12 AddStore @5 r:i x0, k=1 p3 -> r:i x0, c0 -\n"
       "13 LoopBack @6\n"
       "exits: 1 @1 s12, 13 @6 s28; writes r:a r:b r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5 zero p4 one p3 temps 1\n"},
      // Integer variables: loaded into cells, stored through StoreLong; a
      // real read again after its store is loaded too.
      {"@ i'<1000 { !s=s+i'*2 !i'=i'+1 }\n",
       "0 Poll @0\n"
       "1 LoadLong @1 l:i x0 -> c0 x4\n"
       "2 CondLess @1 c0 x4, k=1000 p0 ; holds\n"
       "3 LoadLong @3 l:i x0 -> c2 x4\n"
       "4 Mul @3 c2 x4, k=2 p1 -> c2 x4\n"
       "5 AddStore @3 r:s x2, c2 x4 -> r:s x2, c0 -\n"
       "6 LoadLong @4 l:i x0 -> c1 x4\n"
       "7 Add @4 c1 x4, k=1 p2 -> c1 x4\n"
       "8 StoreLong @4 c1 x4 -> l:i x0, c0 -\n"
       "9 LoopBack @5\n"
       "exits: 2 @1 s12 c0, 9 @5 s28; writes r:s l:i\n"
       "native: saved l:i x1 saved r:s x3\n"},
      {"!(k'=-7) @ (i<300) { !(k'=k'+0.7) !(m'=(k'-i)*1.5) !(a=a+m') !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=300 p0 ; holds\n"
       "2 LoadLong @3 l:k x2 -> c1 x8\n"
       "3 Add @3 c1 x8, k=0.69999999999999996 p1 -> c1 x8\n"
       "4 StoreLong @3 c1 x8 -> l:k x2, c0 -\n"
       "5 LoadLong @4 l:k x2 -> c1 x8\n"
       "6 Sub @4 c1 x8, r:i x0 -> c1 x8\n"
       "7 Mul @4 c1 x8, k=1.5 p2 -> c1 x8\n"
       "8 StoreLong @4 c1 x8 -> l:m x4, c0 -\n"
       "9 LoadLong @5 l:m x4 -> c2 x8\n"
       "10 AddStore @5 r:a x6, c2 x8 -> r:a x6, c0 -\n"
       "11 AddStore @6 r:i x0, k=1 p3 -> r:i x0, c0 -\n"
       "12 LoopBack @7\n"
       "exits: 1 @1 s12, 12 @7 s28; writes r:a r:i l:k l:m\n"
       "native: saved r:i x1 saved l:k x3 saved l:m x5 saved r:a x7\n"},
      {"@ (i<100) { !(b=b+(a=a+1)+a) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=100 p0 ; holds\n"
       "2 LoadReal @3 r:a x2 -> c5 x6\n"
       "3 AddStore @3 r:a x2, k=1 p1 -> r:a x2, c2 x7\n"
       "4 Add @3 r:b x4, c2 x7 -> c1 x8\n"
       "5 AddStore @3 c1 x8, c5 x6 -> r:b x4, c0 -\n"
       "6 AddStore @4 r:i x0, k=1 p1 -> r:i x0, c0 -\n"
       "7 LoopBack @5\n"
       "exits: 1 @1 s12, 7 @5 s28; writes r:a r:b r:i\n"
       "native: saved r:i x1 saved r:a x3 saved r:b x5\n"},
      // More places than registers: the constants in the pool, the saved
      // values in the frame, then the variables used least.
      {"@ (i<300) { !(s=s+(i*b+(i*d+(i*f+(i*h+(i*k+(i*m+(i*o+(i*q+(i*t+(i*v+(i*x+(i*z+"
       "(i*B)))))))))))))) !(i=i+1) }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=300 p0 ; holds\n"
       "2 Mul @3 r:i x0, r:B x1 -> c26 x13\n"
       "3 Mul @3 r:i x0, r:z x2 -> c24 x14\n"
       "4 Add @3 c24 x14, c26 x13 -> c24 x14\n"
       "5 Mul @3 r:i x0, r:x x3 -> c22 x13\n"
       "6 Add @3 c22 x13, c24 x14 -> c22 x13\n"
       "7 Mul @3 r:i x0, r:v x4 -> c20 x14\n"
       "8 Add @3 c20 x14, c22 x13 -> c20 x14\n"
       "9 Mul @3 r:i x0, r:t x5 -> c18 x13\n"
       "10 Add @3 c18 x13, c20 x14 -> c18 x13\n"
       "11 Mul @3 r:i x0, r:q x6 -> c16 x14\n"
       "12 Add @3 c16 x14, c18 x13 -> c16 x14\n"
       "13 Mul @3 r:i x0, r:o x7 -> c14 x13\n"
       "14 Add @3 c14 x13, c16 x14 -> c14 x13\n"
       "15 Mul @3 r:i x0, r:m x8 -> c12 x14\n"
       "16 Add @3 c12 x14, c14 x13 -> c12 x14\n"
       "17 Mul @3 r:i x0, r:k x9 -> c10 x13\n"
       "18 Add @3 c10 x13, c12 x14 -> c10 x13\n"
       "19 Mul @3 r:i x0, r:h x10 -> c8 x14\n"
       "20 Add @3 c8 x14, c10 x13 -> c8 x14\n"
       "21 Mul @3 r:i x0, r:f x11 -> c6 x13\n"
       "22 Add @3 c6 x13, c8 x14 -> c6 x13\n"
       "23 Mul @3 r:i x0, r:d f2 -> c4 x14\n"
       "24 Add @3 c4 x14, c6 x13 -> c4 x14\n"
       "25 Mul @3 r:i x0, r:b f3 -> c2 x13\n"
       "26 Add @3 c2 x13, c4 x14 -> c2 x13\n"
       "27 AddStore @3 r:s x12, c2 x13 -> r:s x12, c0 -\n"
       "28 AddStore @4 r:i x0, k=1 p1 -> r:i x0, c0 -\n"
       "29 LoopBack @5\n"
       "exits: 1 @1 s12, 29 @5 s28; writes r:i r:s\n"
       "native: saved r:i f0 saved r:s f1\n"},
      // The outer pass takes its inner loop's first pass, then the repeat of
      // the rest as one operation, and goes on after the loop's end.
      {"@ (j<5) { !(j=j+1) !(i=0) @ (i<4) { !(i=i+1) !(s=s+i*j) } }\n",
       "0 Poll @0\n"
       "1 CondLess @1 r:i x0, k=4 p0 ; holds\n"
       "2 AddStore @3 r:i x0, k=1 p1 -> r:i x0, c0 -\n"
       "3 Mul @4 r:i x0, r:j x2 -> c2 x5\n"
       "4 AddStore @4 r:s x3, c2 x5 -> r:s x3, c0 -\n"
       "5 LoopBack @5\n"
       "exits: 1 @1 s12, 5 @5 s28; writes r:i r:s\n"
       "native: saved r:i x1 saved r:s x4\n"
       "0 Poll @0\n"
       "1 CondLess @1 r:j x0, k=5 p0 ; holds\n"
       "2 PushLoop @2\n"
       "3 AddStore @3 r:j x0, k=1 p1 -> r:j x0, c0 -\n"
       "4 StoreReal @4 k=0 p2 -> r:i x2, c0 -\n"
       "5 Head @5\n"
       "6 CondLess @6 r:i x2, k=4 p3 ; holds\n"
       "7 AddStore @8 r:i x2, k=1 p1 -> r:i x2, c0 -\n"
       "8 Mul @9 r:i x2, r:j x0 -> c2 x6\n"
       "9 AddStore @9 r:s x4, c2 x6 -> r:s x4, c0 -\n"
       "10 Close @10\n"
       "11 Inner @11 ; fails\n"
       "12 Skip @12\n"
       "13 Skip @13\n"
       "14 PopLoop @14\n"
       "15 LoopBack @14\n"
       "exits: 1 @1 s12, 6 @6 s12, 11 @11 s28 inner, 15 @14 s28; writes r:i r:j r:s\n"
       "native: saved r:j x1 saved r:i x3 saved r:s x5 inner p1:11 runs p0\n"},
  };
  // A mismatch does not stop the loop, so one run reports every case that differs, each with its
  // program, and a change that touches many shapes can be judged as a whole. The left side is a
  // std::string, so the comparison is of characters, not of pointers. Reading the operations pays
  // off before accepting a new text, since they also show how a form is grouped. For
  // (i-3)?2:(i-5)?3:(i-4) all three differences are computed first, then the choice on the left is
  // made and its result decides the second: with i at 3 the first gives -2, which is not zero, so
  // the second gives 3.
  for (const ListingCase& c : cases) EXPECT_EQ(listings_of(c.program), c.listing) << c.program;
}

}  // namespace
}  // namespace zorv
