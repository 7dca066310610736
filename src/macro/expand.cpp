#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "macro/call_search.h"
#include "macro/macro.h"
#include "macro/text_edit.h"
#include "state/watch.h"

namespace zorv {
namespace {

constexpr int kMaxArgs = 20;
constexpr std::size_t kArgCell = 31;     // an argument holds at most 29 bytes
constexpr std::size_t kArgTooLong = 30;  // the byte that makes it 30 ends the run
constexpr std::size_t kSubstitutionSize = kExpansionSize;

// The arguments of the call being expanded, each its bytes and their count.
struct ArgumentTable {
  char text[kMaxArgs][kArgCell];
  std::size_t len[kMaxArgs];
  int given;          // arguments the call wrote, 0 when no list was read
  bool placeholders;  // some argument holds a placeholder byte
};

// What a byte is to the reading of an argument list.
enum ArgByte : std::uint8_t {
  kPlainByte,        // added to the current argument
  kComma,            // ',' or '､': ends an argument at depth 1
  kOpenParen,        // '(': one level deeper
  kCloseParen,       // ')': ends the list at depth 1, else one level up
  kPlaceholderByte,  // 0xB1 to 0xC4: added, and marks the table
  kEndOfText,        // the NUL
};

constexpr std::array<std::uint8_t, 256> kArgBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (char c : argument_separators) bytes[static_cast<unsigned char>(c)] = kComma;
  bytes['('] = kOpenParen;
  bytes[')'] = kCloseParen;
  for (int c = 0xB1; c <= 0xC4; ++c) bytes[c] = kPlaceholderByte;
  bytes[0] = kEndOfText;
  return bytes;
}();

// Reads the argument list that follows the byte at `head` (the call's letter,
// or the '~' right after it; the byte after `head` opens the list unexamined)
// and returns the length from `head` to the ')' closing the list.
std::size_t read_arguments(const CalcState& st, const char* text, std::size_t head,
                           ArgumentTable& args) {
  if (text[head + 1] == '\0') fatal(st, Msg::BadArguments);
  int depth = 1;
  int current = 0;
  char* cell = args.text[0];  // the current argument's bytes
  std::size_t taken = 0;      // and their count
  for (std::size_t i = head + 2;; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (kArgBytes[c]) {
      case kPlainByte:
        break;
      case kComma:
        if (depth > 1) break;
        if (current + 1 == kMaxArgs) fatal(st, Msg::TooManyArgs);
        args.len[current++] = taken;
        cell = args.text[current];
        taken = 0;
        continue;
      case kOpenParen:
        ++depth;
        break;
      case kCloseParen:
        if (depth == 1) {
          args.len[current] = taken;
          args.given = current + 1;
          return i - head + 1;
        }
        --depth;
        break;
      case kPlaceholderByte:
        args.placeholders = true;
        break;
      default:
        fatal(st, Msg::BadArguments);
    }
    cell[taken++] = static_cast<char>(c);
    if (taken == kArgTooLong) fatal(st, Msg::ArgTooLong);
  }
}

// Counts one replacement; the one past the bound ends the run.
void count_replacement(const CalcState& st, long& made) {
  if (made == kMaxReplacements) fatal(st, Msg::ExpansionEndless);
  ++made;
}

std::string_view argument(const ArgumentTable& args, int n) {
  return n < args.given ? std::string_view(args.text[n], args.len[n]) : std::string_view();
}

// Replaces every placeholder of the substitution text by its argument, always
// the first one left, so that placeholders brought in by an argument are
// replaced in turn. None stands before the one just replaced, so the next
// search begins there. Returns the length of the text.
std::size_t fill_placeholders(const CalcState& st, char* sub, const ArgumentTable& args,
                              long& made) {
  for (std::size_t at = find_placeholder(sub); at != kNoPosition;) {
    std::string_view value = argument(args, placeholder_index(static_cast<unsigned char>(sub[at])));
    count_replacement(st, made);
    if (!replace_text(sub, kSubstitutionSize, at, 1, value)) fatal(st, Msg::MacroTooLongStop);
    std::size_t next = find_placeholder(sub + at);
    at = next == kNoPosition ? kNoPosition : at + next;
  }
  return std::strlen(sub);
}

// Writes the body into sub with each placeholder replaced by its argument,
// in one pass, when no argument holds a placeholder. The replacements are
// counted, and the text's length is checked after each, as when they are
// made one at a time. Returns the length written.
std::size_t substitute(const CalcState& st, std::string_view body, const ArgumentTable& args,
                       char* sub, long& made) {
  std::size_t len = body.size();  // the whole text's length after the replacements so far
  char* out = sub;
  for (char b : body) {
    int n = placeholder_index(static_cast<unsigned char>(b));
    if (n < 0) {
      *out++ = b;
      continue;
    }
    std::string_view value = argument(args, n);
    count_replacement(st, made);
    len = len - 1 + value.size();
    if (len + 1 > kSubstitutionSize) fatal(st, Msg::MacroTooLongStop);
    if (!value.empty()) std::memcpy(out, value.data(), value.size());  // an empty one has no bytes
    out += value.size();
  }
  return len;
}

// A letter right beside a value or another letter is a macro call; one of a
// macro never defined gives nothing, which is almost always a mistake
// ("2*pi", "1.5e3", "ab", "sqrt(2)"): warned of when warnings are asked for.
[[gnu::noinline, gnu::cold]] void warn_undefined_call(CalcState& st, const char* text,
                                                      std::size_t pos) {
  if (st.warn_call) st.warn_call(st, text, pos);
}

// The calls of one watched expansion: a call found inside the text an earlier
// call put in place is nested in it, and its line is indented one step more.
constexpr int kShownNesting = 16;  // calls indented one step deeper each, at most

struct CallNesting {
  std::size_t start[kShownNesting];  // where each enclosing call's text begins
  std::size_t end[kShownNesting];    // and ends
  int depth = 0;                    // enclosing calls
};

// The depth of a call at `pos`: the texts it lies outside of are left.
int depth_of_call(CallNesting& n, std::size_t pos) {
  while (n.depth > 0 && (pos < n.start[n.depth - 1] || pos >= n.end[n.depth - 1])) --n.depth;
  return n.depth;
}

// The call text of call_len bytes at `pos` became sub_len bytes.
void note_expansion(CallNesting& n, std::size_t pos, std::size_t call_len, std::size_t sub_len) {
  for (int i = 0; i < n.depth; ++i)
    n.end[i] = n.end[i] >= pos + call_len ? n.end[i] - call_len + sub_len : pos + sub_len;
  if (n.depth == kShownNesting) return;  // deeper ones are shown at this depth
  n.start[n.depth] = pos;
  n.end[n.depth++] = pos + sub_len;
}

// The line of one call: its text, its arguments (those it declares, and any
// more it gives) and what it expands to.
[[gnu::noinline, gnu::cold]] void watch_call(CalcState& st, int depth, std::string_view call,
                                             const MacroSlot& m, const ArgumentTable& args,
                                             std::string_view expansion) {
  write_token_line(st);
  std::string& line = begin_watch_line(*st.watch, depth + 1);
  append_watched(st, line, call);
  int shown = std::max<int>(m.argc, args.given);
  for (int n = 0; n < shown; ++n) {
    line += n == 0 ? ": " : " ";
    line += std::to_string(n + 1);
    line += '=';
    append_watched(st, line, argument(args, n));
  }
  line += " -> ";
  if (expansion.empty()) line += "\"\"";
  append_watched(st, line, expansion);
  if (!m.defined) line += " (undefined)";
  end_watch_line(st);
}

template <bool Watched>
std::size_t expand_in(CalcState& st, std::size_t len) {
  if (!st.substitution) {
    st.substitution = try_alloc(st.gate, kSubstitutionSize);
    if (!st.substitution) fatal(st, Msg::MacroSizeTooLarge);
  }
  char* text = st.expansion.get();
  char* sub = st.substitution.get();
  long made = 0;
  [[maybe_unused]] CallNesting nesting;
  // After each expansion the search goes on from the first letter whose
  // judgement the new bytes can change; the letters before it stay no calls.
  for (std::size_t pos = find_macro_call(text, 0, len); pos != kNoPosition;
       pos = find_macro_call(text, resume_point(text, pos), len)) {
    const MacroSlot& m = st.macros[var_slot(static_cast<unsigned char>(text[pos]))];
    // A '~' after the letter goes with the call text.
    std::size_t head = text[pos + 1] == '~' ? pos + 1 : pos;
    ArgumentTable args;
    args.given = 0;
    args.placeholders = false;
    std::size_t call_len = head - pos;
    if (m.argc != 0) {
      call_len += read_arguments(st, text, head, args);
    } else {
      // (A macro never defined has no arguments.)
      if (!m.defined) [[unlikely]]
        warn_undefined_call(st, text, pos);
      call_len += 1;
    }

    std::string_view body(m.text.get(), strnlen(m.text.get(), kSubstitutionSize));
    if (body.size() >= kSubstitutionSize) fatal(st, Msg::MacroTooLong);
    // Arguments without placeholders are put in in one pass; otherwise the
    // replacements are made one at a time.
    std::size_t sub_len;
    if (args.placeholders) {
      std::memcpy(sub, body.data(), body.size() + 1);
      sub_len = fill_placeholders(st, sub, args, made);
    } else {
      sub_len = substitute(st, body, args, sub, made);
    }

    if constexpr (Watched) {
      int slot = var_slot(static_cast<unsigned char>(text[pos]));
      int depth = depth_of_call(nesting, pos);
      if (tracing(st.watch) && watches_calls_of(*st.watch, slot))
        watch_call(st, depth, std::string_view(text + pos, call_len), m, args,
                   std::string_view(sub, sub_len));
      note_expansion(nesting, pos, call_len, sub_len);
    }
    count_replacement(st, made);
    std::size_t new_len = len - call_len + sub_len;
    if (new_len + 1 > st.expansion_size) fatal(st, Msg::MacroTooLongStop);
    std::memmove(text + pos + sub_len, text + pos + call_len, len - pos - call_len + 1);
    std::memcpy(text + pos, sub, sub_len);
    len = new_len;
  }
  return len;
}

}  // namespace

std::size_t expand_macros(CalcState& st, std::size_t len) { return expand_in<false>(st, len); }

std::size_t expand_macros_watched(CalcState& st, std::size_t len) {
  return expand_in<true>(st, len);
}

}  // namespace zorv
