// Native loops change no byte: loops whose passes run as machine code give
// what the dispatch and a run with caches off give, with a keyboard to poll (a poll
// at every pass) and without one (passes in blocks between two looks at the
// floating-point flags), by standard input and by a data file: their lines,
// their reports (traps met in the middle of a block among them) and their
// polls. Each case says whether its loop must run natively.
#include "loop/native.h"

#include <gtest/gtest.h>

#include <string>

#include "app/entry.h"
#include "input/byte_source.h"
#include "loop/engine.h"
#include "support/golden.h"
#include "support/harness.h"
#include "support/native_kinds.h"

namespace zorv {
namespace {

// A loop of 35 variables, each with three constants and two cells of its
// own: more places than a plan holds.
std::string too_many_places() {
  std::string program = "@ i<50 {";
  auto statement = [&](char v) {
    program += std::string(" !") + v + "=" + v + "+" + std::to_string(v) + "-2+3";
  };
  for (char v = 'A'; v <= 'Z'; ++v) statement(v);
  for (char v = 'a'; v <= 'h'; ++v) statement(v);
  return program + " !i=i+1 }\n";
}

// An alternating condition whose two sides have 18 variables each, with two
// constants a statement: more places than one plan holds for the root and
// its path together, though not for either alone (the root's code then
// runs without its path).
std::string too_many_places_for_a_tree() {
  const char* const lower = "abcdefghjklmnopqrs";  // not i nor t
  std::string yes, no;
  for (int k = 0; k < 18; ++k) {
    std::string u(1, static_cast<char>('A' + k)), l(1, lower[k]);
    yes += " !" + u + "=" + u + "*1.5+" + std::to_string(k + 2);
    no += " !" + l + "=" + l + "*0.5+" + std::to_string(k + 2);
  }
  return "@ (i<300) { !i=i+1 ? t<1 {" + yes + " } ! {" + no + " } !t=1-t }\nA R a s\n";
}

struct NativeCase {
  const char* name;
  std::string program;
  bool runs_natively;    // the loop's passes are machine code (where the build has them)
  bool endless = false;  // only Escape ends the loop
  bool located = false;  // reports say where the run stands (--lines)
};

// Every way, with and without a keyboard: the same bytes, files, status and
// polls as with caches off; true when the native way ran machine code.
bool same_every_way_and_keyboard(const NativeCase& c, bool from_file) {
  const char* route = from_file ? " (data file)" : " (standard input)";
  bool ran = false;
  for (bool keyboard : {true, false}) {
    if (!keyboard && c.endless) continue;  // only Escape ends it
    test::RunResult ways[3];
    for (int w = 0; w < 3; ++w) {
      test::RunOptions options = test::options_of(test::kEveryWay[w]);
      options.keyboard = keyboard;
      options.keys = {{100000, 27}};  // Escape ends an endless loop
      options.settings.locate = c.located;
      ways[w] = from_file ? test::run_case({"-p.calc"}, "", {{"p.calc", c.program}}, options)
                          : test::run_case({}, c.program, {}, options);
    }
    for (int w = 1; w < 3; ++w) {
      const char* way = test::way_name(test::kEveryWay[w]);
      std::string name = std::string(c.name) + route + way + (keyboard ? "" : " (no keyboard)");
      EXPECT_EQ(ways[w].out, ways[0].out) << name;
      EXPECT_EQ(ways[w].err, ways[0].err) << name;
      EXPECT_EQ(ways[w].status, ways[0].status) << name;
      EXPECT_EQ(ways[w].files_after, ways[0].files_after) << name;
      EXPECT_EQ(ways[w].polls, ways[0].polls) << name;
    }
    EXPECT_EQ(ways[1].native_runs, 0) << c.name;
    ran = ran || ways[2].native_runs > 0;
  }
  return ran;
}

TEST(Native, LoopsRunAsMachineCodeGiveTheSameBytes) {
  const NativeCase cases[] = {
      {"a loop in one token", "!(i=0)_@_(i<1000)_{_!(i=i+1)_}\ni\n", true},
      {"a loop across lines", "@ i<500 {\n!a=a+i*2\n!b=b+i*i-a+i*5\n!i=i+1\n}\ni\na\nb\n", true},
      {"a condition on a value", "!(n=300)\n@ (n-i) {\n!(i=i+1)\n}\ni\n", true},
      {"greater", "!(n=77)\n@ (n>i) {\n!(i=i+1)\n}\ni\n", true},
      {"stores of every kind",
       "!(i=0)_@_(i<200)_{_!(b=i)_!(c=c-b)_!(d=2*(d+1))_!(i=i+1)_}\nb c d\n", true},
      {"comparisons as values", "!(i=0)_@_(i<100)_{_!(c=c+(i<50)+(i>90))_!(i=i+1)_}\nc\n", true},
      {"a value only checked", "!(i=0) @ (i<100) { !a !(a=a+i) !(i=i+1) }\na\n", true},
      {"a long chain", "!(i=0)_@_(i<321)_{_!(s=s+i*i*i-i*i+i-1)_!(t=t*1+s-s)_!(i=i+1)_}\ns t\n",
       true},
      {"the loop's condition ends it at once", "!(i=5)_@_(i<3)_{_!(i=i+1)_}\ni\n", false},
      {"an endless loop ended by Escape", "@_1_{_!(i=i+1)_}\n", true, true},
      // x doubles at every pass and overflows at pass 1024: the trap is met
      // in the middle of a block, which the dispatch runs again.
      {"an overflow after many passes", "!(x=1)\n@ (i<5000) {\n!(x=x*2)\n!(i=i+1)\n}\nx\n", true},
      {"an overflow at the first native pass", "!(x=1e300)_@_(i<9)_{_!(x=x*1e10)_!(i=i+1)_}\n",
       false},
      {"an overflow kept for a later step", "!(y=1e300)_@_(i<9)_{_!(x=y*1e10-y*1e10)_!(i=i+1)_}\n",
       false},
      // More places than registers: constants in the pool, saved values,
      // the variables used least and cells in the frame.
      {"more places than registers",
       "@ (i<50) { !(a=a+1) !(b=b+2) !(c=c+3) !(d=d+4) !(e=e+5) !(f=f+6) !(g=g+7) !(h=h+8) "
       "!(j=j+9) !(k=k+10) !(l=l+11) !(m=m+12) !(i=i+1) }\na m\n",
       true},
      {"a few variables, constants and forms",
       "@ k<1000 { !k=k+1 !a=a+k*0.5 !b=b*0.99+a/3 !c=c+[sqrt]k-0.25*b !d=d+(a-b)*(c+2) }\na b c d\n",
       true},
      {"every kind with its operands in the frame",
       "!(k'=-7) @ (i<300) { !(a=a+i*0.5) !(b=b*0.99+a/3) !(c=c+[sqrt]i-0.25*b) !(d=d+(a-b)*(c+2)) "
       "!(e=(i-7)?e+1:e-1) !(f=f+(a<b)+(c>=d)+(a==b)+(c!=d)+(a<=c)+(b>d)) !(g=g+[sin]i) "
       "!(h=h+i^2+i^-1) !(j=j+i%7) !(k'=k'+0.7) !(m'=(k'-i)*1.5) !(l=l+(m'&i)+(m'|0)) "
       "!(m=[floor](m+a/7)) !(n=n+[fabs](b-i)) !(o=o+[ceil](c/3)) !(p=p+!(i-5)) !(q=q+(i\\3)) "
       "!(r=r+(t=t+1)+t) !(i=i+1) }\na b c d e f g h j k' m' l m n o p q r t\n",
       true},
      {"more variables in one form than registers",
       "@ (i<300) { !(s=s+(i*b+(i*d+(i*f+(i*h+(i*k+(i*m+(i*o+(i*q+(i*t+(i*v+(i*x+(i*z+"
       "(i*B))))))))))))) !(b=b+1) !(d=d-1) !(i=i+1) }\ns b d\n",
       true},
      {"a trap with places in the frame",
       "!(k=-150) @ (k<150) { !(a=a+1) !(b=b+2) !(c=c+3) !(d=d+4) !(e=e+5) !(f=f+6) !(g=g+7) "
       "!(h=h+8) !(j=j+9) !(l=l+11) !(m=m+12) !(n'=n'+1) !(s=s+1/k) !(k=k+1) }\na m n' s k\n",
       true},
      {"an integer head with places in the frame",
       "@ i'<500 { !a=a+1 !b=b+2 !c=c+3 !d=d+4 !e=e+5 !f=f+6 !g=g+7 !h=h+8 !j=j+9 !l=l+11 "
       "!m=m+i'*2 !i'=i'+1 }\na m i'\n",
       true},
      {"places in the frame, ended by Escape",
       "@ (1) { !(a=a+1) !(b=b+2) !(c=c+3) !(d=d+4) !(e=e+5) !(f=f+6) !(g=g+7) !(h=h+8) "
       "!(j=j+9) !(k=k+10) !(l=l+11) !(m=m+12) !(i=i+1) }\n",
       true, true},
      // More places than a plan holds: the dispatch runs the passes.
      {"too many places", too_many_places() + "A h\n", false},
      // Passes with other operations: a print, a "?" and a function.
      {"a print in the pass", "!(i=0)_@_(i<20)_{_i_!(i=i+1)_}\n", false},
      {"a condition inside", "!(i=0)_@_(i<20)_{_?_(i<10)_!(a=a+1)_!(i=i+1)_}\na\n", false},
      // Conditions whose outcomes alternate or come rarely: the paths of both
      // ways run in the dispatch.
      {"an alternating condition",
       "@ k<300 {\n!k=k+1\n? t<1 {\n!a=a+k\n} ! {\n!b=b+k*2\n}\n!t=1-t\n}\nk a b\n", false},
      {"a condition true once in 100 passes",
       "@ k<1000 {\n!k=k+1\n!j=j+1\n? j>99 {\n!c=c+1\n!j=0\n}\n}\nk c j\n", false},
      {"alternatives of one sub-token", "@_(i<50)_{_?_(i%3==1)_!(a=a+i)_!_!(b=b+1)_!(i=i+1)_}\na b\n",
       false},
      {"a division", "!(i=0)_@_(i<20)_{_!(a=a+i/2)_!(i=i+1)_}\na\n", true},
      // A division by zero, zero over zero and a quotient beyond the range
      // raise a flag in the middle of a block: the dispatch meets the trap.
      {"a division by zero after many passes", "!(k=-300)\n@ (k<300) {\n!(s=s+1/k)\n!(k=k+1)\n}\ns\n",
       true},
      {"zero over zero", "@ (i<500) { !(s=s+(i-400)/(i-400)) !(i=i+1) }\ns\n", true},
      {"a quotient that overflows", "!(x=1)\n@ (i<2000) { !(x=x/0.5) !(i=i+1) }\nx\n", true},
      {"quotients that underflow", "!(x=1)\n@ (i<2000) { !(x=x/3) !(i=i+1) }\nx\n", true},
      {"comparisons of every kind as values",
       "@ (i<100) { !(c=c+(i<=50)+(i>=50)+(i==50)+(i!=50)) !(i=i+1) }\nc\n", true},
      {"at most", "@ (k<=300) { !(s=s+k) !(k=k+1) }\ns k\n", true},
      {"at least", "!(k=300) @ (k>=0) { !(k=k-1) }\nk\n", true},
      {"while equal", "@ (m==0) { !(i=i+1) !(m=(i>500)) }\ni\n", true},
      {"while not equal", "@ (i!=333) { !(i=i+1) }\ni\n", true},
      {"and, or and not as values",
       "@ (i<100) { !(c=c+(i&(i-50))+(i|0)*2+!(i-50)*8) !(i=i+1) }\nc\n", true},
      {"or of two and and of zero", "@ (i<100) { !(d=d+((i-3)|(i-7))+(0&i)) !(i=i+1) }\nd\n", true},
      {"floor quotients", "@ (i<100) { !(s=s+(i-50)\\7+(0-i)\\(i+0.5)) !(i=i+1) }\ns\n", true},
      {"a floor quotient by zero after many passes",
       "!(k=-300)\n@ (k<300) {\n!(s=s+100\\k)\n!(k=k+1)\n}\ns\n", true},
      {"floor quotients of zero by zero", "@ (i<500) { !(s=s+(i-400)\\(i-400)) !(i=i+1) }\ns\n",
       true},
      {"choices as values", "@ (i<100) { !(s=s+((i-50)?i:2)) !(i=i+1) }\ns\n", true},
      {"a choice of the variable itself", "@ (i<100) { !(m=(i-40)?m:i) !(i=i+1) }\nm\n", true},
      {"a chain of choices", "@ (i<100) { !(s=s+((i-3)?2:(i-5)?3:(i-4))) !(i=i+1) }\ns\n", true},
      {"while a choice", "@ ((i-300)?1:0) { !(i=i+1) }\ni\n", true},
      {"while and", "@ ((i<300)&(j<500)) { !(i=i+1) !(j=j+2) }\ni j\n", true},
      {"while or", "@ ((i<300)|(j<500)) { !(i=i+1) !(j=j+1) }\ni j\n", true},
      {"nested loops", "!(i=0)_@_(i<30)_{_!(j=0)_@_(j<40)_{_!(s=s+j)_!(j=j+1)_}_!(i=i+1)_}\ns\n",
       true},
      // Functions, '%' and '^': inline where one instruction gives the
      // library's bits, else calls into the math layer.
      {"square roots, magnitudes, floors and ceilings",
       "@ (i<100) { !(s=s+[sqrt]i+[fabs](i-50)+[floor]((i-50)/3)+[ceil]((i-50)/3)) !(i=i+1) }\ns\n",
       true},
      {"signed zeros of the short functions",
       "@ (i<50) { !(a=[sqrt](0-0*i)) !(b=[ceil](0.5-i/50)) !(c=[floor](0-0*i)) !(i=i+1) }\n"
       "1/a 1/b 1/c\n",
       true},
      {"exponentials and logarithms",
       "@ (i<100) { !(s=s+[exp](i/50)+[log](i+1)+[log10](i+1)+[pow10](i/20)) !(i=i+1) }\ns\n", true},
      {"circular and hyperbolic functions",
       "@ (i<100) { !(s=s+[sin]i+[cos]i+[tan]i) !(t=t+[asin](i/100)+[atan]i) !(u=u+[sinh](i/20)+"
       "[cosh](i/20)+[tanh](i/20)) !(i=i+1) }\ns t u\n",
       true},
      {"remainders, by zero among them",
       "@ (i<100) { !(s=s+(i-50)%7+i%(i-30)) !(i=i+1) }\ns\n", true},
      {"remainders by fractions and negative numbers", "@ (i<100) { !(t=t+i%0.75+(0-i)%-4) !(i=i+1) }\nt\n",
       true},
      {"powers by small constants", "@ (i<100) { !(s=s+(i-50)^2+(i/7)^3) !(i=i+1) }\ns\n", true},
      {"powers by small negative constants", "@ (i<100) { !(t=t+(i+1)^-2+(i-50.5)^-3) !(i=i+1) }\nt\n",
       true},
      {"powers of zero", "@ (i<100) { !(s=s+(i-i)^3+(i-50)^5) !(i=i+1) }\ns\n", true},
      {"powers by a variable and by fractions",
       "@ (i<100) { !(s=s+2^(i/10)+i^0.5) !(i=i+1) }\ns\n", true},
      {"powers by a variable", "@ (i<100) { !(t=t+(i+1)^i+1.5^(i-50)) !(i=i+1) }\nt\n", true},
      {"a power by a constant beyond the inline ones", "@ (i<100) { !(s=s+(1+i/1000)^100) !(i=i+1) }\ns\n",
       true},
      // Reports and traps met inside native passes: the dispatch runs the
      // period again and makes them once, where they belong.
      {"a square root that turns negative after many passes",
       "!(k=300)\n@ (i<1000) {\n!(s=s+[sqrt]k)\n!(k=k-1)\n!(i=i+1)\n}\ns\n", true, false, true},
      {"a logarithm of zero after many passes",
       "!(k=300)\n@ (k>-1) {\n!(s=s+[log]k)\n!(k=k-1)\n}\ns\n", true, false, true},
      {"pow DOMAIN reports of a zero base", "!(k=300)\n@ (k>-5) {\n!(s=s+0^k)\n!(k=k-1)\n}\ns\n",
       true, false, true},
      {"a zero base by a negative constant", "!(x=200)\n@ (x>-3) {\n!(s=s+x^-1)\n!(x=x-1)\n}\ns\n",
       true, false, true},
      {"exp OVERFLOW reports", "!(k=600)\n@ (k<800) {\n!(s=[exp]k)\n!(k=k+1)\n}\ns\n", true, false,
       true},
      {"a power by a constant that overflows", "!(x=2)\n@ (i<100) {\n!(x=x^2)\n!(i=i+1)\n}\nx\n",
       true, false, true},
      {"a power by a variable that overflows", "!(x=2)\n@ (i<3000) {\n!(s=x^(i+0.5))\n!(i=i+1)\n}\n",
       true, false, true},
      {"an infinite power of ten", "@ (i<100) { !(s=[pow10](5000+i)) !(i=i+1) }\ns\n", true},
      {"a sine of no significance", "!(x=1)\n@ (i<100) {\n!(s=s+[sin]x)\n!(x=x*2)\n!(i=i+1)\n}\n",
       true, false, true},
      {"a remainder of an infinity", "!(x=1e300)\n@ (i<100) {\n!(s=x%3)\n!(x=[pow10](i*100))\n!(i=i+1)\n}\n",
       true, false, true},
      {"a power of an infinity", "!(x=1)\n@ (i<100) {\n!(s=x^2)\n!(x=[pow10](i*100))\n!(i=i+1)\n}\n",
       true},
      // Repeated steps computed once (a Copy of the first one's result).
      {"a repeat inside one form",
       "#H2 ((\xB1)*(\xB1)+(\xB2)*(\xB2)) # @ (k<300) { !(s=s+H(k,k+1)) !(k=k+1) }\ns k\n", true},
      {"repeats across the forms of the pass",
       "@ (i<300) { !(a=a+i*3) !(b=b+i*3-(i<50)) !(a=a+(i<50)*2) !(i=i+1) }\na b\n", true},
      {"a write between two repeats", "@ (i<300) { !(a=a+i*3) !(i=i+1) !(b=b+i*3) }\na b\n", true},
      {"the same text twice in a pass",
       "!(i=0)_@_(i<30)_{_!(j=0)_@_(j<3)_{_!(s=s+j*2+j*2)_!(j=j+1)_}_!(i=i+1)_}\ns\n", true},
      {"a repeat of a division by zero",
       "!(k=-300)\n@ (k<300) {\n!(s=s+(1/k)*(1/k))\n!(t=t+1/k)\n!(k=k+1)\n}\ns\n", true},
      {"a repeat of an overflow",
       "!(x=2)\n@ (i<5000) {\n!(y=x*x+1)\n!(z=z+x*x)\n!(x=x*2)\n!(i=i+1)\n}\nx\n", true},
      {"a repeat of zero over zero",
       "@ (i<500) { !(s=s+(i-400)/(i-400)+(i-400)/(i-400)) !(i=i+1) }\n", true},
      // Integer variables: loads, stores (truncated toward zero), counters,
      // and the bounds of 32 bits met in the middle of a block.
      {"an integer counter", "@ i'<1000 { !s=s+i'*2 !i'=i'+1 }\ns i'\n", true},
      {"integer stores of fractions and negatives",
       "!(k'=-7) @ (i<300) { !(k'=k'+0.7) !(m'=(k'-i)*1.5) !(a=a+m') !(i=i+1) }\na k' m'\n",
       true},
      {"a small negative stored is 0, not -0", "@ (i<100) { !(j'=i*-0.001) !(a=j') !(i=i+1) }\na j'\n",
       true},
      {"an integer choice and comparison", "@ (n'<300) { !(n'=(n'>100)?n'+3:n'+1) !(c'=c'+(n'==150)) }\nn' c'\n",
       true},
      {"an integer beyond the top after many passes",
       "!(j'=2147483000) @ (i<1000) { !(j'=j'+1) !(i=i+1) }\nj'\n", true},
      {"an integer beyond the bottom after many passes",
       "!(j'=-2147483000) @ (i<1000) { !(j'=j'-1) !(i=i+1) }\nj'\n", true},
      {"a fraction just above the top", "!(x=2147483646) @ (i<100) { !(j'=x+i*0.25) !(i=i+1) }\nj'\n",
       true},
      {"a fraction just below the bottom",
       "!(x=-2147483647) @ (i<100) { !(j'=x-i*0.25) !(i=i+1) }\nj'\n", true},
      {"the bounds themselves",
       "@ (i<100) { !(j'=2147483647-(i>50)) !(k'=(0-2147483648)+(i<50)) !(i=i+1) }\nj' k'\n", true},
      {"zero over zero stored to an integer", "@ (i<100) { !(j'=j'+(i-50)/(i-50)) !(i=i+1) }\nj'\n",
       true},
      {"a real read again after its store", "@ (i<100) { !(b=b+(a=a+1)+a) !(i=i+1) }\na b\n", true},
      // Inner loops inside a recorded outer pass: repeated by their own
      // passes as machine code, the outer pass going on after them.
      {"an inner loop of many passes",
       "@ (j<30) { !(j=j+1) !(i=0) @ (i<200) { !(i=i+1) !(s=s+i*j) } }\ns i j\n", true},
      {"inner loops of 0, 1 and a few passes, as the outer counter says",
       "@ (j<40) { !(j=j+1) !(i=0) @ (i<j%4) { !(i=i+1) !(s=s+i*j) } }\ns\n", true},
      {"three deep",
       "@ (h<6) { !(h=h+1) !(j=0) @ (j<10) { !(j=j+1) !(i=0) @ (i<50) { !(i=i+1) "
       "!(s=s+i*j+h) } } }\ns\n",
       true},
      {"two inner loops side by side",
       "@ (j<20) { !(j=j+1) !(i=0) @ (i<30) { !(i=i+1) !(s=s+i) } !(k=0) @ (k<j) { !(k=k+1) "
       "!(t=t+k) } }\ns t\n",
       true},
      {"an inner loop that prints after many passes",
       "@ (j<30) { !(j=j+1) !(i=0) @ (i<100) { !(i=i+1) !(s=s+1) ? (s==2345) s } }\ns\n", false},
      {"an inner loop that fails after many passes",
       "@ (j<30) { !(j=j+1) !(i=0) @ (i<100) { !(i=i+1) !(s=s+1) !(z=1/(s-2345)) } }\ns\n",
       true, false, true},
      {"an inner loop without braces", "@ (j<30) { !(j=j+1) !(i=0) @ (i<100) !(i=i+1) !(s=s+i) }\ns\n",
       true},
      {"Escape inside an inner loop", "@ (1) { !(i=0) @ (i<50) { !(i=i+1) !(s=s+1) } }\n", true, true},
      // The value stack and the random prefix: pops and pushes in the pass,
      // a pop of an empty stack and a push on a full one after many passes,
      // a pop and a push below the depth a period began with, then a trap
      // there; bytes that pop as an infinity; random draws.
      {"a pop in the pass", "@ (i<10) { !(@=i) !(s=s+@) !(i=i+1) }\ns\n", true},
      {"pops and pushes", "@ (i<300) { !(@=i) !(@=i*2) !(s=s+@-@'+@') !(i=i+1) }\ns\n", true},
      {"a pop of an empty stack after many passes",
       "!(@=5)\n@ (i<1000) {\n!(i=i+1)\n!(@=i)\n!(s=s+@)\n? (i>600) !(s=s+@)\n}\ns i\n", true,
       false, true},
      {"a push on a full stack after many passes",
       "@ (i<1000) {\n!(i=i+1)\n!(@=i)\n!(s=s+@)\n? (i>600) !(@=i)\n}\ni s\n", true, false, true},
      {"pops and pushes below the period's depth, then a trap",
       "!(@=1) !(@=2) @ (i<300) { !(x=@) !(y=@) !(@=y+x*0.5) !(@=x) !(z=1/(i-200)) !(i=i+1) }\n@ @\n",
       true, false, true},
      {"bytes that pop as an infinity",
       "!(@'=0) !(@'=2146435072) @ (i<300) { !(x=@) !(s=s+(x>0)) !(@=x) !(i=i+1) }\ns\n", true},
      {"random draws", "@ (i<1000) { !(s=s+?1+?(i*2)) !(i=i+1) }\ns\n", true},
      {"a draw, a pop and a push in one form", "!(@=3) @ (i<300) { !(@=?@+i) !(i=i+1) }\n@\n", true},
      {"Escape with a push and a pop in the pass",
       "!(@=7) @ (1) { !(@=i) !(i=i+1) !(s=s+@) }\n@ s\n", true, true},
      // Control words inside the pass: blocks skipped, pushed and popped, "!".
      {"an alternative inside the pass",
       "@ (i<600) { ? (i<0) { !(a=a+1) } ! { !(b=b+i) } !(i=i+1) }\na b i\n", true},
      {"a condition true once in 100 passes",
       "@ (k<3000) { !(k=k+1) !(j=j+1) ? (j>99) { !(c=c+1) !(j=0) } ? (k>0) !(m=m+1) }\nc m\n",
       true},
      {"a condition that changes after many passes",
       "@ (k<900) { !(k=k+1) ? (k>700) { !(c=c+k) } ! { !(d=d+k) } ? (1) !(m=m+1) }\nc d m\n",
       true},
      // Paths in the code of their root: a condition that alternates pass
      // by pass, conditions inside a path's block (paths of paths), a trap
      // and a report met inside a path's code, more paths than there are,
      // and Escape while the passes go from one path to another.
      {"an alternating condition",
       "@ k<3000 { !k=k+1 ? t<1 { !a=a+k } ! { !b=b+k*2 } !t=1-t }\nk a b t\n", true},
      {"paths of paths",
       "@ k<3000 { !k=k+1 !t=t+1 !u=u+1 ? t>1 { !t=0 ? u>2 { !u=0 !c=c+k } ! { !d=d+1 } } "
       "! { !e=e+k*0.5 } }\nc d e\n",
       true},
      {"a trap inside a path's code",
       "@ k<3000 { !k=k+1 ? t<1 { !a=a+1/(k-2001) } ! { !b=b+k } !t=1-t }\na b\n", true, false,
       true},
      {"a report inside a path's code",
       "@ k<3000 { !k=k+1 ? t<1 { !a=a+[sqrt](2500-k) } ! { !b=b+k } !t=1-t }\na b\n", true,
       false, true},
      {"more paths than there are",
       "@ k<3000 { !k=k+1 !j=j+1 ? j>4 { !j=0 } ? j>3 { !a=a+1 } ? j>2 { !b=b+1 } "
       "? j>1 { !c=c+1 } ? j>0 { !d=d+1 } }\na b c d\n",
       true},
      {"Escape among paths", "@ 1 { !k=k+1 ? t<1 { !a=a+k } ! { !b=b+k*2 } !t=1-t }\n", true,
       true},
      {"paths whose places do not fit one plan", too_many_places_for_a_tree(), true},
      // Inner loops whose passes the outer pass's code runs in place: of
      // changing lengths (none, one, many passes), a trap and a NaN that
      // keeps the inner condition holding met inside them, Escape while
      // they run, two in one pass, three deep, and one with a condition
      // inside, which runs by its own code.
      {"an inner loop run in place",
       "@ j<30 { !j=j+1 !i=0 @ i<50 { !i=i+1 !s=s+i*j } }\nj s\n", true},
      {"inner loops of changing lengths",
       "@ j<60 { !j=j+1 !i=0 @ i<j%7 { !i=i+1 !s=s+i*j } }\nj s\n", true},
      {"a trap inside an inner loop run in place",
       "@ j<30 { !j=j+1 !i=0 @ i<50 { !i=i+1 !s=s+1/(i*j-600) } }\ns\n", true, false, true},
      {"a NaN that keeps an inner loop's condition holding",
       "@ j<30 { !j=j+1 !i=0 @ i<10 { !i=i+1+0*[sqrt](20-j) } }\ni\n", true, false, true},
      {"Escape while an inner loop runs in place", "@ 1 { !j=j+1 !i=0 @ i<100 { !i=i+1 } }\n",
       true, true},
      {"two inner loops in one pass",
       "@ j<20 { !j=j+1 !i=0 @ i<10 { !i=i+1 !a=a+i } !k=0 @ k<5 { !k=k+1 !b=b+k*j } }\na b\n",
       true},
      {"three deep",
       "@ h<5 { !h=h+1 !j=0 @ j<4 { !j=j+1 !i=0 @ i<6 { !i=i+1 !s=s+i*j+h } } }\ns\n", true},
      {"an inner loop with a condition inside",
       "@ j<20 { !j=j+1 !i=0 @ i<10 { !i=i+1 ? i>5 !a=a+1 } }\na\n", true},
      {"pushes that do not fit where the condition first holds",
       [] {
         std::string blocks;
         for (int k = 0; k < 69; ++k) blocks += "? 1 { ";
         return blocks;
       }() + "@ (k<900) { !(k=k+1) ? (k>700) { @ (j<1) { !(j=j+1) } } } }\n",
       true},
  };
  for (const NativeCase& c : cases) {
    bool ran = same_every_way_and_keyboard(c, false);
    same_every_way_and_keyboard(c, true);
    if (native_loops_built() && c.runs_natively) {
      EXPECT_TRUE(ran) << c.name << ": never ran natively";
    }
  }
  test::expect_every_native_kind_ran();  // the cases cover every kind
#if defined(ZORV_CHECKS)
  if (native_loops_built()) {
    EXPECT_GT(native_path_runs, 0u) << "no path ran natively";
  }
#endif
}

// A loop whose condition goes one way and the other runs its paths inside
// the code of its root, and an outer loop the passes of its inner loop:
// once they are recorded, the passes stay in the machine code, which is
// entered a few times only, not at every pass.
TEST(Native, PathsAndInnerLoopsRunInsideTheCode) {
  if (!native_loops_built()) GTEST_SKIP() << "no machine code in this build";
  const char* const programs[] = {
      "@ k<20000 { !k=k+1 ? t<1 { !a=a+k } ! { !b=b+k*2 } !t=1-t }\na b\n",
      "@ k<20000 { !k=k+1 !j=j+1 ? j>2 { !c=c+1 !j=0 } }\nc\n",
      "@ k<20000 { !k=k+1 !t=t+1 !u=u+1 ? t>1 { !t=0 ? u>2 { !u=0 !c=c+k } ! { !d=d+1 } } "
      "! { !e=e+k*0.5 } }\nc d e\n",
      // An inner loop's passes run in the code of the outer pass.
      "@ j<2000 { !j=j+1 !i=0 @ i<10 { !i=i+1 !s=s+i*j } }\ns\n",
  };
  for (const char* program : programs) {
    // (Without a keyboard: a poll due at an inner loop's head leaves the code,
    // and the harness's keyboard has one due at every head.)
    test::RunOptions options;
    options.keyboard = false;
    test::RunResult plain =
        test::run_case({}, program, {}, test::options_of(test::Way::CachesOff, options));
    test::RunResult native =
        test::run_case({}, program, {}, test::options_of(test::Way::Native, options));
    EXPECT_EQ(native.out, plain.out) << program;
    EXPECT_EQ(native.status, plain.status) << program;
    EXPECT_LE(native.native_runs, 10) << program;
  }
}

// The native code takes its registers afresh at each entry: a loop whose
// variables another loop changed between its runs goes on from their values.
TEST(Native, EntriesTakeTheVariablesAsTheyAre) {
  NativeCase c{"a loop run again after another",
               "!(k=0)_@_(k<5)_{_!(i=0)_@_(i<20)_{_!(a=a+i+k)_!(i=i+1)_}_!(a=a*2)_!(k=k+1)_}\na\n",
               true};
  bool ran = same_every_way_and_keyboard(c, false);
  if (native_loops_built()) {
    EXPECT_TRUE(ran);
  }
}

// A keyboard whose every look leaves the invalid-operation and overflow
// flags raised, as a real poll's own arithmetic may: no trap of the pass.
class FlagRaisingKeyboard final : public Keyboard {
 public:
  int poll_key() override {
    volatile double big = 1e308, zero = 0.0;
    volatile double x = big * 10.0;  // overflow
    x = zero / zero;                 // invalid operation
    static_cast<void>(x);
    return ++polls > 5000 ? 27 : -1;
  }
  int polls = 0;
};

// Runs `program` from standard input with a FlagRaisingKeyboard, one way.
struct PolledRun {
  std::string out, err;
  int status = 0;
  int polls = 0;
  long native_runs = 0;
  long native_reruns = 0;
};
PolledRun run_with_flag_raising_polls(const std::string& program, test::Way way) {
  test::ScopedWorkDir dir;
  test::MemorySink sink;
  MemorySource input(program);
  FlagRaisingKeyboard keyboard;
  test::FixedClock clock(12345);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  platform.keyboard = &keyboard;
  platform.clock = &clock;
  platform.caches = way != test::Way::CachesOff;
  platform.native = way == test::Way::Native;
  PolledRun r;
  platform.native_runs = &r.native_runs;
  platform.native_reruns = &r.native_reruns;
  const char* argv[] = {"zorv"};
  r.status = run_zorv(1, argv, platform);
  r.out = sink.out;
  r.err = sink.err;
  r.polls = keyboard.polls;
  return r;
}

// Flags the poll leaves raised are not the pass's: the machine code goes on
// polling pass after pass, as the dispatch does, and runs nothing again.
TEST(Native, FlagsRaisedByThePollAreNoTrapOfThePass) {
  const std::string program = "!(i=0)_@_(i<3000)_{_!(a=a+i*2)_!(i=i+1)_}\ni a\n";
  PolledRun plain = run_with_flag_raising_polls(program, test::Way::CachesOff);
  ASSERT_EQ(plain.status, 0);
  for (test::Way way : {test::Way::Dispatch, test::Way::Native}) {
    PolledRun r = run_with_flag_raising_polls(program, way);
    EXPECT_EQ(r.out, plain.out) << test::way_name(way);
    EXPECT_EQ(r.err, plain.err) << test::way_name(way);
    EXPECT_EQ(r.status, plain.status) << test::way_name(way);
    EXPECT_EQ(r.polls, plain.polls) << test::way_name(way);
    if (way == test::Way::Native && native_loops_built()) {
      EXPECT_GT(r.native_runs, 0);
      EXPECT_EQ(r.native_reruns, 0);
    }
  }
}

// The calls of the math layer leave the flags as the library leaves them:
// where it gives a value the plain evaluation takes (underflows and
// infinities of 10 to a power among them), it raises no trap flag, and no
// period is run again.
TEST(Native, CallsWhoseValuesAreTakenRaiseNoTrapFlag) {
  const std::string programs[] = {
      "!(i=0)_@_(i<3000)_{_!(s=s+[exp](i/3-800)+[log](i+1)+[log10](i+0.5))_!(i=i+1)_}\ni s\n",
      "!(i=0)_@_(i<3000)_{_!(s=s+[sin](i*1e9)+[cos]i+[tan]i)_!(i=i+1)_}\ni s\n",
      "!(i=0)_@_(i<3000)_{_!(s=s+[asin](i/3000)+[atan](i*1e300))_!(i=i+1)_}\ni s\n",
      "!(i=0)_@_(i<3000)_{_!(s=s+[sinh](i/5)+[cosh](i/5)+[tanh]i)_!(i=i+1)_}\ni s\n",
      "!(i=0)_@_(i<3000)_{_!(t=[pow10](i/10-320))_!(u=[pow10](i+5000))_!(i=i+1)_}\ni t u\n",
      "!(i=0)_@_(i<3000)_{_!(s=s+0.5^(i+0.5)+(i+1)^-0.5+i%0.3+1e300%(i+1))_!(i=i+1)_}\ni s\n",
  };
  for (const std::string& program : programs) {
    PolledRun plain = run_with_flag_raising_polls(program, test::Way::CachesOff);
    ASSERT_EQ(plain.status, 0) << program << plain.err;
    PolledRun r = run_with_flag_raising_polls(program, test::Way::Native);
    EXPECT_EQ(r.out, plain.out) << program;
    EXPECT_EQ(r.err, plain.err) << program;
    if (native_loops_built()) {
      EXPECT_GT(r.native_runs, 0) << program;
      EXPECT_EQ(r.native_reruns, 0) << program;
    }
  }
}

// The machine code of a condition sets no value for its own cell: a pass
// whose later operation read that cell would read what the code never
// wrote, so it has no plan and stays with the dispatch.
TEST(Native, ACellOfAConditionReadLaterKeepsThePassInTheDispatch) {
  if (!native_loops_built()) GTEST_SKIP() << "no machine code in this build";
  test::TestState ts("!(i=0)_@_(i<50)_{_!(a=a+i)_!(i=i+1)_}\na\n");
  test::lines_of(ts.st());
  ASSERT_TRUE(ts.st().loop && ts.st().loop->passes);
  PassTrace* trace = nullptr;
  for (PassTrace& tr : ts.st().loop->passes->traces)
    if (is_ready(tr.life)) trace = &tr;
  ASSERT_NE(trace, nullptr);
  ASSERT_TRUE(plan_registers(ts.st(), *trace).ok);
  int condition = -1, later = -1;
  for (int k = 1; k + 1 < trace->op_count; ++k) {
    if (trace->ops[k].kind == PassOpKind::CondLess && condition < 0) condition = k;
    if (condition >= 0 && k > condition && is_fast_step(trace->ops[k].kind)) later = k;
  }
  ASSERT_GT(condition, 0);
  ASSERT_GT(later, condition);
  trace->ops[later].step.b = trace->ops[condition].step.dst;
  EXPECT_FALSE(plan_registers(ts.st(), *trace).ok);
}

// A trace's life says what became of its machine code: made (also with
// more places than registers), refused (more places than the code keeps
// track of), or never tried with the setting off; an outer loop's pass,
// recorded with its inner loop as one operation, is dispatched; a head
// whose pass never records whole (an inner loop of one pass cuts both
// short) has failed.
TEST(Native, ATraceSaysWhetherItHasMachineCode) {
  if (!native_loops_built()) GTEST_SKIP() << "no machine code in this build";
  const std::string places =
      "@ i<50 { !a=a+1 !b=b+2 !c=c+3 !d=d+4 !e=e+5 !f=f+6 !g=g+7 !h=h+8 !j=j+9 !k=k+10 "
      "!l=l+11 !m=m+12 !i=i+1 }\n";
  const std::string too_many = too_many_places();
  const struct {
    std::string program;
    bool native;           // the setting
    const char* expected;  // the lives of the traces, by letter (the heads', then the paths')
  } cases[] = {
      {"@ i<1000 { !i=i+1 }\n", true, "NEEEEEEE"},
      {"@ i<1000 { !i=i+1 }\n", false, "REEEEEEE"},
      {places, true, "NEEEEEEE"},
      {too_many, true, "nEEEEEEE"},
      // (The outer pass runs its inner loop's passes in place.)
      {"!(o=0) @ (o<20) { !(a=0) @ (a<5) { !(a=a+1) } !(o=o+1) }\n", true, "NNEEEEEE"},
      {"!(o=0) @ (o<20) { !(a=0) @ (a<1) { !(a=a+1) } !(o=o+1) }\n", true, "FFEEEEEE"},
  };
  for (const auto& c : cases) {
    test::TestState ts(c.program);
    ts.st().platform.native = c.native;
    test::lines_of(ts.st());
    ASSERT_TRUE(ts.st().loop && ts.st().loop->passes) << c.program;
    std::string lives;
    for (const PassTrace& tr : ts.st().loop->passes->traces)
      lives += "ERFRNn"[static_cast<int>(tr.life)];
    EXPECT_EQ(lives, c.expected) << c.program << (c.native ? "" : " (setting off)");
    EXPECT_FALSE(ts.st().recording_pass) << c.program;
  }
}

// A trap met at the first of two repeated steps is reported once, on the
// line of the first, every way.
TEST(Native, ARepeatedStepReportsWhereTheFirstStands) {
  RunSettings located;
  located.locate = located.warn = true;
  const std::string programs[] = {
      "!(k=-300)\n@ (k<300) {\n!(s=s+1/k)\n!(t=t+1/k)\n!(k=k+1)\n}\n",
      "@ (i<500) {\n!(s=s+(i-400)\\(i-400))\n!(t=(i-400)\\(i-400))\n!(i=i+1)\n}\n",
  };
  for (const std::string& program : programs)
    for (bool from_file : {false, true})
      EXPECT_EQ(test::same_every_way(program, from_file, {}, program, located), 3) << program;
}

// Without the setting nothing runs as machine code.
TEST(Native, TheSettingTurnsItOff) {
  test::RunOptions options;
  options.native = false;
  test::RunResult r = test::run_case({}, "!(i=0)_@_(i<1000)_{_!(i=i+1)_}\ni\n", {}, options);
  EXPECT_EQ(r.out, "1000\n");
  EXPECT_EQ(r.native_runs, 0);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// Escape at a poll of native passes is reported where the dispatch reports
// it, location included: at the loop head, not at the pass's first
// operation.
TEST(Native, EscapeIsLocatedAsTheDispatchLocatesIt) {
  const std::string program = "!(i=0)\n@ 1 {\n!(i=i+1)\n}\n";
  test::RunResult ways[3];
  for (int w = 0; w < 3; ++w) {
    test::RunOptions options = test::options_of(test::kEveryWay[w]);
    options.keys = {{700, 27}};
    options.settings.locate = true;
    ways[w] = test::run_case({}, program, {}, options);
  }
  for (int w = 1; w < 3; ++w) {
    EXPECT_EQ(ways[w].err_body, ways[0].err_body) << test::way_name(test::kEveryWay[w]);
    EXPECT_EQ(ways[w].polls, ways[0].polls) << test::way_name(test::kEveryWay[w]);
  }
  EXPECT_EQ(ways[0].status, 255);
  if (native_loops_built()) {
    EXPECT_GT(ways[2].native_runs, 0);
  }
}

}  // namespace
}  // namespace zorv
