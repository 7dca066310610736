#include "driver/warnings.h"

#include <string>

#include "base/check.h"
#include "driver/location.h"

namespace zorv {
namespace {

// Where warnings of a kind may go on: after the last line warned of. Loops
// take earlier lines again, and so are not warned of twice; the key grows
// along the input, the data input after the default file.
bool first_on_line(CalcState& st, Msg warning, std::uint8_t phase, std::uint32_t line) {
  auto kind =
      static_cast<std::size_t>(warning) - static_cast<std::size_t>(Msg::WarnAdjacentOperands);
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

}  // namespace zorv
