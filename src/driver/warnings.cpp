#include "driver/warnings.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/check.h"
#include "driver/location.h"
#include "expr/functions.h"

namespace zorv {
namespace {

// The kind whose once-a-line a warning keeps: a function written as a call
// is a value after a value, with a better hint.
std::size_t kind_of(Msg warning) {
  switch (warning) {
    case Msg::WarnAdjacentOperands:
    case Msg::WarnFunctionCall:
      return 0;
    case Msg::WarnOpenParen:
      return 1;
    case Msg::WarnOpenComment:
      return 2;
    case Msg::WarnSecondPoint:
      return 3;
    default:
      ZORV_ASSERT(false);
      return 0;
  }
}

// The name of a built-in function, in any case, stands as a word from pos on
// and is followed by '(' ("sqrt(2)", "2*LOG10(x)").
bool function_name_as_call(const char* text, std::size_t pos) {
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  if (pos > 0 && (letter(t[pos - 1]) || t[pos - 1] == '$')) return false;
  char name[8];
  std::size_t len = 0;
  for (std::size_t i = pos; letter(t[i]) || (len > 0 && digit(t[i])); ++i) {
    if (len + 1 == sizeof name) return false;
    name[len++] = static_cast<char>(t[i] >= 'A' && t[i] <= 'Z' ? t[i] - 'A' + 'a' : t[i]);
  }
  if (t[pos + len] != '(') return false;
  name[len] = '\0';
  return std::any_of(std::begin(kFunctionTable), std::end(kFunctionTable),
                     [&](const FunctionEntry& f) { return std::strcmp(f.name, name) == 0; });
}

// Where warnings of a kind may go on: after the last line warned of. Loops
// take earlier lines again, and so are not warned of twice; the key grows
// along the input, the data input after the default file.
bool first_on_line(CalcState& st, Msg warning, std::uint8_t phase, std::uint32_t line) {
  std::size_t kind = kind_of(warning);
  ZORV_ASSERT(kind < kWarningKinds);
  std::uint64_t key = ((std::uint64_t{phase} << 32) | line) + 1;
  if (key <= st.warned_up_to[kind]) return false;
  st.warned_up_to[kind] = key;
  return true;
}

void write_warning(CalcState& st, Msg warning, const std::string& where) {
  std::string line;
  line += message_text(Msg::WarningLabel, st.run.messages);
  line += message_text(warning, st.run.messages);
  line += '\n';
  line += where;
  st.platform.sink->write_err(line.data(), line.size());
}

}  // namespace

void warn(CalcState& st, Msg warning) {
  if (!first_on_line(st, warning, st.run.input_phase, line_of_current_token(st))) return;
  std::string where;
  append_location(st, where);
  write_warning(st, warning, where);
}

void warn_at(CalcState& st, Msg warning, std::uint8_t phase, std::uint32_t line) {
  if (!first_on_line(st, warning, phase, line)) return;
  std::string where;
  append_line_of_input(st, phase, line, where);
  write_warning(st, warning, where);
}

void warn_undefined_call(CalcState& st, const char* text, std::size_t pos) {
  warn(st, function_name_as_call(text, pos) ? Msg::WarnFunctionCall : Msg::WarnAdjacentOperands);
}

}  // namespace zorv
