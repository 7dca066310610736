#include <cstring>
#include <string_view>

#include "macro/call_search.h"
#include "macro/macro.h"
#include "macro/text_edit.h"
#include "base/fatal.h"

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
  int given;  // arguments the call wrote, 0 when no list was read
};

bool is_separator(unsigned char c) {
  return argument_separators.find(static_cast<char>(c)) != std::string_view::npos;
}

// Reads the argument list that follows the letter at `pos` (the byte right
// after the letter opens it unexamined) and returns the length of the call
// text, from the letter to the ')' closing the list.
std::size_t read_arguments(const CalcState& st, const char* text, std::size_t pos,
                           ArgumentTable& args) {
  if (text[pos + 1] == '\0') fatal(st, Msg::BadArguments);
  int depth = 1;
  int current = 0;
  args.len[0] = 0;
  for (std::size_t i = pos + 2;; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0') fatal(st, Msg::BadArguments);
    if (depth == 1 && is_separator(c)) {
      if (c == ')') {
        args.given = current + 1;
        return i - pos + 1;
      }
      if (current + 1 == kMaxArgs) fatal(st, Msg::TooManyArgs);
      args.len[++current] = 0;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    args.text[current][args.len[current]++] = static_cast<char>(c);
    if (args.len[current] == kArgTooLong) fatal(st, Msg::ArgTooLong);
  }
}

// Counts one replacement; the one past the bound ends the run.
void count_replacement(const CalcState& st, long& made) {
  if (made == kMaxReplacements) fatal(st, Msg::ExpansionEndless);
  ++made;
}

// Replaces every placeholder of the substitution text by its argument, always
// the first one left, so that placeholders brought in by an argument are
// replaced in turn. None stands before the one just replaced, so the next
// search begins there.
void fill_placeholders(const CalcState& st, char* sub, const ArgumentTable& args, long& made) {
  for (std::size_t at = find_placeholder(sub); at != kNoPosition;) {
    int n = placeholder_index(static_cast<unsigned char>(sub[at]));
    std::string_view value =
        n < args.given ? std::string_view(args.text[n], args.len[n]) : std::string_view();
    count_replacement(st, made);
    if (!replace_text(sub, kSubstitutionSize, at, 1, value)) fatal(st, Msg::MacroTooLongStop);
    std::size_t next = find_placeholder(sub + at);
    at = next == kNoPosition ? kNoPosition : at + next;
  }
}

}  // namespace

void expand_macros(CalcState& st) {
  if (!st.substitution) {
    st.substitution = try_alloc(st.gate, kSubstitutionSize);
    if (!st.substitution) fatal(st, Msg::MacroSizeTooLarge);
  }
  char* text = st.expansion.get();
  char* sub = st.substitution.get();
  long made = 0;
  // After each expansion the search goes on from the first letter whose
  // judgement the new bytes can change; the letters before it stay no calls.
  for (std::size_t pos = find_macro_call(text); pos != kNoPosition;
       pos = find_macro_call(text, resume_point(text, pos))) {
    const MacroSlot& m = st.macros[var_slot(static_cast<unsigned char>(text[pos]))];
    if (text[pos + 1] == '~') delete_text(text, pos + 1, 1);

    ArgumentTable args;
    args.given = 0;
    std::size_t call_len = m.argc == 0 ? 1 : read_arguments(st, text, pos, args);

    std::size_t body_len = strnlen(m.text.get(), kSubstitutionSize);
    if (body_len >= kSubstitutionSize) fatal(st, Msg::MacroTooLong);
    std::memcpy(sub, m.text.get(), body_len + 1);
    fill_placeholders(st, sub, args, made);

    count_replacement(st, made);
    if (!replace_text(text, st.expansion_size, pos, call_len, std::string_view(sub)))
      fatal(st, Msg::MacroTooLongStop);
  }
}

}  // namespace zorv
