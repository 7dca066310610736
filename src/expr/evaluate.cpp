#include "expr/evaluate.h"

#include "expr/reduce.h"
#include "expr/scanner.h"

namespace zorv {

double evaluate(CalcState& st, const char* text) {
  // The scan writes each cell as it reaches it, so nothing is cleared here.
  int max_prio = scan_expression(st, text, st.items);
  return reduce_items(st, st.items, max_prio);
}

double evaluate_compiling(CalcState& st, const char* text, Program& program, bool& compiled) {
  program = Program{};
  Recorder rec;
  rec.program = &program;
  int max_prio = scan_expression(st, text, st.items, &rec);
  double value = reduce_items(st, st.items, max_prio, &rec);
  compiled = rec.ok;
  return value;
}

}  // namespace zorv
