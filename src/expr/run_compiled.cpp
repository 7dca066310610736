#include "expr/run_compiled.h"

#include "base/check.h"
#include "expr/apply.h"
#include "expr/values.h"

namespace zorv {

// The plain evaluation's application of the step's operator.
double run_step(CalcState& st, const RunStep& step, double l, double r) {
  switch (step.kind) {
    case StepKind::AddStore:
    case StepKind::SubStore:
    case StepKind::MulStore:
      // The operation, then the store to the variable of the slot constant.
      return apply(st, '=', *step.c, apply(st, step.code, l, r));
    case StepKind::Choose:
      return choose(l, r, *step.c);
    default:
      return apply(st, step.code, l, r);
  }
}

// A compiled expression runs in its frame: its loads (see Program), then its
// steps in reduction order, with the reports of the plain evaluation of its text.
double run_compiled(CalcState& st, Program& p) {
  ZORV_ASSERT(p.cells <= kProgramCells && p.load_count <= kProgramCells &&
              p.step_count <= kProgramSteps && p.result < p.cells &&
              p.variable_loads <= p.load_count && p.result_at != nullptr);
  if (p.reals_at != st.reals) bind_program(st, p);
  double* cells = p.frame;
  load_variables(st, p);
  for (int k = p.variable_loads; k < p.load_count; ++k) {
    const ProgramLoad& load = p.loads[k];
    double& cell = cells[load.cell];
    switch (load.kind) {
      case LoadKind::PopDouble:
        cell = pop_value_double(st);
        break;
      case LoadKind::PopLong:
        cell = pop_value_long(st);
        break;
      case LoadKind::Random:
        cell = next_random(st) / 32767.0;
        break;
      default:
        break;
    }
  }
  run_steps_inline(st, p.run, p.run + p.run_count);
  return *p.result_at;
}

}  // namespace zorv
