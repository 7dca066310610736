// Writes one benchmark workload of size n into a folder: zorv's input, the
// inputs the peer programs read, and the expected output bytes, computed here
// in doubles and written with "%.15g" (bench/workloads.sh runs them).
//
//   zorv_workload_gen W1|W2|W3|W5|L1..L15 N FOLDER [SEED]
//
// W1  N lines like 583*5+508/7.0-0.48        w1.calc, w1.bc, w1.expected
// W2  one loop of N passes in one raw token   w2.calc, w2.expected
// W3  a loop of N passes across lines         w3.calc, w3.expected (also W4)
// W5  a macro of two arguments, N calls       w5.calc, w5.bc, w5.expected
// L1 to L15  the loops of kLoops below, N passes of the innermost loop
//                                             l1.calc, l1.expected, ...
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// A number with 0 to 2 decimals; `low` is the smallest integer part.
struct Number {
  std::string text;  // as written in the workload
  double value;      // the double that text reads as
};

Number random_number(std::mt19937_64& rng, int low) {
  std::uniform_int_distribution<int> whole(low, 999);
  std::uniform_int_distribution<int> places(0, 2);
  std::uniform_int_distribution<int> digits(0, 99);
  char buf[32];
  int p = places(rng);
  if (p == 0)
    std::snprintf(buf, sizeof buf, "%d", whole(rng));
  else if (p == 1)
    std::snprintf(buf, sizeof buf, "%d.%d", whole(rng), digits(rng) % 10);
  else
    std::snprintf(buf, sizeof buf, "%d.%02d", whole(rng), digits(rng));
  return {buf, std::strtod(buf, nullptr)};
}

FILE* open_out(const std::string& folder, const char* name) {
  std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  return f;
}

void put_g15(FILE* f, double v) { std::fprintf(f, "%.15g\n", v); }

void write_w1(long n, const std::string& folder, std::mt19937_64& rng) {
  FILE* calc = open_out(folder, "w1.calc");
  FILE* bc = open_out(folder, "w1.bc");
  FILE* expected = open_out(folder, "w1.expected");
  std::fputs("scale=20\n", bc);
  for (long i = 0; i < n; ++i) {
    Number a = random_number(rng, 0), b = random_number(rng, 0), c = random_number(rng, 0);
    Number d = random_number(rng, 1), e = random_number(rng, 0);
    std::string line = a.text + "*" + b.text + "+" + c.text + "/" + d.text + "-" + e.text + "\n";
    std::fputs(line.c_str(), calc);
    std::fputs(line.c_str(), bc);
    put_g15(expected, a.value * b.value + c.value / d.value - e.value);
  }
  std::fclose(calc);
  std::fclose(bc);
  std::fclose(expected);
}

void write_w2(long n, const std::string& folder) {
  FILE* calc = open_out(folder, "w2.calc");
  FILE* expected = open_out(folder, "w2.expected");
  std::fprintf(calc, "@_(i<%ld)_{_!(i=i+1)_}\ni\n", n);
  double i = 0;
  while (i < static_cast<double>(n)) i = i + 1;
  put_g15(expected, i);
  std::fclose(calc);
  std::fclose(expected);
}

void write_w3(long n, const std::string& folder) {
  FILE* calc = open_out(folder, "w3.calc");
  FILE* expected = open_out(folder, "w3.expected");
  std::fprintf(calc, "@ i<%ld {\n!a=a+i*2\n!b=b+i*i-a+i*5\n!i=i+1\n}\ni\na\nb\n", n);
  double i = 0, a = 0, b = 0;
  while (i < static_cast<double>(n)) {
    a = a + i * 2;
    b = b + i * i - a + i * 5;
    i = i + 1;
  }
  put_g15(expected, i);
  put_g15(expected, a);
  put_g15(expected, b);
  std::fclose(calc);
  std::fclose(expected);
}

void write_w5(long n, const std::string& folder, std::mt19937_64& rng) {
  FILE* calc = open_out(folder, "w5.calc");
  FILE* bc = open_out(folder, "w5.bc");
  FILE* expected = open_out(folder, "w5.expected");
  // H2 with the body ((ｱ)*(ｱ)+(ｲ)*(ｲ)); ｱ and ｲ are the bytes 0xB1 and 0xB2.
  std::fputs("#H2\n((\xB1)*(\xB1)+(\xB2)*(\xB2))\n#\n", calc);
  std::fputs("scale=20\ndefine h(x,y) { return (x*x+y*y); }\n", bc);
  for (long i = 0; i < n; ++i) {
    Number x = random_number(rng, 0), y = random_number(rng, 0), z = random_number(rng, 1);
    std::string args = "(" + x.text + "," + y.text + ")/" + z.text + "\n";
    std::fputs(("H" + args).c_str(), calc);
    std::fputs(("h" + args).c_str(), bc);
    put_g15(expected, (x.value * x.value + y.value * y.value) / z.value);
  }
  std::fclose(calc);
  std::fclose(bc);
  std::fclose(expected);
}

// The L workloads: loops across lines as users write them, each with the
// same arithmetic in doubles here, whose final values are the expected lines
// (bench/workloads.sh gives the Lua programs that match them).
struct LoopWorkload {
  const char* name;                         // L1 to L15
  const char* text;                         // zorv's input; %ld stands for `count` of N
  long divide_by;                           // N over it is the count in the text (nested loops)
  void (*expect)(double count, FILE* out);  // the expected lines
};

// The expected lines of a double loop of `Inner` inner passes (L4, L15).
template <int Inner>
void double_loop(double m, FILE* out) {
  double j = 0, i = 0, s = 0;
  while (j < m) {
    j = j + 1;
    i = 0;
    while (i < Inner) {
      i = i + 1;
      s = s + i * j;
    }
  }
  put_g15(out, j);
  put_g15(out, s);
}

const LoopWorkload kLoops[] = {
    {"L1", "@ k<%ld {\n!k=k+1\n!s=s+1/k\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0;
       while (k < n) {
         k = k + 1;
         s = s + 1 / k;
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L2", "@ k<%ld {\n!k=k+1\n!s=s+[sqrt]k\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0;
       while (k < n) {
         k = k + 1;
         s = s + std::sqrt(k);
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L3", "@ k<%ld {\n!k=k+1\n? t<1 {\n!a=a+k\n} ! {\n!b=b+k*2\n}\n!t=1-t\n}\nk\na\nb\n", 1,
     [](double n, FILE* out) {
       double k = 0, t = 0, a = 0, b = 0;
       while (k < n) {
         k = k + 1;
         if (t < 1)
           a = a + k;
         else
           b = b + k * 2;
         t = 1 - t;
       }
       put_g15(out, k);
       put_g15(out, a);
       put_g15(out, b);
     }},
    {"L4", "@ j<%ld {\n!j=j+1\n!i=0\n@ i<100 {\n!i=i+1\n!s=s+i*j\n}\n}\nj\ns\n", 100,
     double_loop<100>},
    {"L5",
     "@ h<%ld {\n!h=h+1\n!j=0\n@ j<10 {\n!j=j+1\n!i=0\n@ i<100 {\n!i=i+1\n!s=s+i*j+h\n}\n}\n}"
     "\nh\ns\n",
     1000,
     [](double p, FILE* out) {
       double h = 0, j = 0, i = 0, s = 0;
       while (h < p) {
         h = h + 1;
         j = 0;
         while (j < 10) {
           j = j + 1;
           i = 0;
           while (i < 100) {
             i = i + 1;
             s = s + i * j + h;
           }
         }
       }
       put_g15(out, h);
       put_g15(out, s);
     }},
    {"L6", "@ i'<%ld {\n!s=s+i'*2\n!i'=i'+1\n}\ni'\ns\n", 1,
     [](double n, FILE* out) {
       std::int32_t i = 0;
       double s = 0;
       while (i < n) {
         s = s + static_cast<double>(i) * 2;
         i = i + 1;
       }
       put_g15(out, i);
       put_g15(out, s);
     }},
    {"L7", "@ k<%ld {\n!k=k+1\n!s=s+1/k^2\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0;
       while (k < n) {
         k = k + 1;
         s = s + 1 / std::pow(k, 2.0);
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L8", "!k=1\n@ k<=%ld {\n!s=s+k*2\n!k=k+1\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 1, s = 0;
       while (k <= n) {
         s = s + k * 2;
         k = k + 1;
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    // H2 with the body ((ｱ)*(ｱ)+(ｲ)*(ｲ)), as in W5.
    {"L9", "#H2\n((\xB1)*(\xB1)+(\xB2)*(\xB2))\n#\n@ k<%ld {\n!s=s+H(k,k+1)\n!k=k+1\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0;
       while (k < n) {
         s = s + (k * k + (k + 1) * (k + 1));
         k = k + 1;
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L10", "@ k<%ld {\n!k=k+1\n!j=j+1\n? j>999 {\n!c=c+1\n!j=0\n}\n}\nk\nc\nj\n", 1,
     [](double n, FILE* out) {
       double k = 0, j = 0, c = 0;
       while (k < n) {
         k = k + 1;
         j = j + 1;
         if (j > 999) {
           c = c + 1;
           j = 0;
         }
       }
       put_g15(out, k);
       put_g15(out, c);
       put_g15(out, j);
     }},
    {"L11", "@ k<%ld {\n!k=k+1\n!s=s+k%%7\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0;
       while (k < n) {
         k = k + 1;
         s = s + std::fmod(k, 7.0);
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L12", "@ k<%ld {\n!k=k+1\n!s=s+[sin]k\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0;
       while (k < n) {
         k = k + 1;
         s = s + std::sin(k);
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L13",
     "@ k<%ld {\n!k=k+1\n!a=a+k*0.5\n!b=b*0.99+a/3\n!c=c+[sqrt]k-0.25*b\n!d=d+(a-b)*(c+2)\n}\n"
     "k\na\nb\nc\nd\n",
     1,
     [](double n, FILE* out) {
       double k = 0, a = 0, b = 0, c = 0, d = 0;
       while (k < n) {
         k = k + 1;
         a = a + k * 0.5;
         b = b * 0.99 + a / 3;
         c = c + std::sqrt(k) - 0.25 * b;
         d = d + (a - b) * (c + 2);
       }
       put_g15(out, k);
       put_g15(out, a);
       put_g15(out, b);
       put_g15(out, c);
       put_g15(out, d);
     }},
    {"L14", "@ k<%ld {\n!k=k+1\n!(@=k)\n!s=s+@\n}\nk\ns\n", 1,
     [](double n, FILE* out) {
       double k = 0, s = 0, stack[1] = {};
       int depth = 0;
       while (k < n) {
         k = k + 1;
         stack[depth++] = k;
         s = s + stack[--depth];
       }
       put_g15(out, k);
       put_g15(out, s);
     }},
    {"L15", "@ j<%ld {\n!j=j+1\n!i=0\n@ i<20000 {\n!i=i+1\n!s=s+i*j\n}\n}\nj\ns\n", 20000,
     double_loop<20000>},
};

// l1.calc and l1.expected for L1, and so on.
bool write_loop(const std::string& kind, long n, const std::string& folder) {
  for (const LoopWorkload& w : kLoops) {
    if (kind != w.name) continue;
    std::string base = "l" + kind.substr(1);
    long count = n / w.divide_by;
    FILE* calc = open_out(folder, (base + ".calc").c_str());
    FILE* expected = open_out(folder, (base + ".expected").c_str());
    std::fprintf(calc, w.text, count);
    w.expect(static_cast<double>(count), expected);
    std::fclose(calc);
    std::fclose(expected);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s W1|W2|W3|W5|L1..L15 N FOLDER [SEED]\n", argv[0]);
    return 2;
  }
  std::string kind = argv[1];
  long n = std::strtol(argv[2], nullptr, 10);
  std::string folder = argv[3];
  std::mt19937_64 rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 9);
  if (kind == "W1")
    write_w1(n, folder, rng);
  else if (kind == "W2")
    write_w2(n, folder);
  else if (kind == "W3")
    write_w3(n, folder);
  else if (kind == "W5")
    write_w5(n, folder, rng);
  else if (!write_loop(kind, n, folder)) {
    std::fprintf(stderr, "%s: unknown workload %s\n", argv[0], kind.c_str());
    return 2;
  }
  return 0;
}
