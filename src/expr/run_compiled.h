// Running a compiled form (program.h): its loads, then its steps, each by its
// fast path where its operands allow it and by the full rule of its entry
// where they do not, with the values and reports of the plain evaluation.
#pragma once

#include <cmath>
#include <cstdint>

#include "expr/program.h"
#include "state/state.h"

namespace zorv {

// The value of a compiled text, with the reports its plain evaluation gives,
// in the same order.
double run_compiled(CalcState& st, Program& program);

// One step of a compiled form by the full rule of its entry, on operands l
// and r (the fast paths below take it where their operands do not allow them).
double run_step(CalcState& st, const RunStep& step, double l, double r);

// One step of a kind that has a fast path, `kind` as it is known where the
// step is dispatched: taken by that path where its operands allow it, else
// by run_step. Writes the step's result cell.
template <StepKind kind>
[[gnu::always_inline]] inline void run_fast_step(CalcState& st, const RunStep& step) {
  double l = *step.a;
  double r = *step.b;
  double v;
  if constexpr (kind == StepKind::Add || kind == StepKind::AddStore) {
    v = l + r;  // finite only when both are numbers and nothing overflowed
  } else if constexpr (kind == StepKind::Sub || kind == StepKind::SubStore) {
    v = l - r;
  } else if constexpr (kind == StepKind::Mul || kind == StepKind::MulStore) {
    v = l * r;
  } else if constexpr (kind == StepKind::Div || kind == StepKind::FloorDiv) {
    v = l / r;  // finite only when both are numbers, the divisor is no zero and nothing overflowed
  }
  if constexpr (kind == StepKind::Add || kind == StepKind::Sub || kind == StepKind::Mul ||
                kind == StepKind::Div) {
    if (!std::isfinite(v)) v = run_step(st, step, l, r);
  } else if constexpr (kind == StepKind::FloorDiv) {
    v = std::isfinite(v) ? std::floor(v) : run_step(st, step, l, r);
  } else if constexpr (kind == StepKind::AddStore || kind == StepKind::SubStore ||
                       kind == StepKind::MulStore) {
    if (!std::isfinite(v))
      v = run_step(st, step, l, r);
    else
      st.reals[step.slot] = v;
  } else if constexpr (kind == StepKind::Less) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l < r ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::Greater) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l > r ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::LessEqual) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l <= r ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::GreaterEqual) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l >= r ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::Equal) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l == r ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::NotEqual) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l != r ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::And) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l != 0.0 && r != 0.0 ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::Or) {
    v = std::isnan(l) || std::isnan(r) ? run_step(st, step, l, r) : l != 0.0 || r != 0.0 ? 1.0 : 0.0;
  } else if constexpr (kind == StepKind::Choose) {
    v = std::isnan(l) ? run_step(st, step, l, r) : l != 0.0 ? r : *step.c;
  } else if constexpr (kind == StepKind::StoreReal) {
    if (std::isnan(r)) {
      v = run_step(st, step, l, r);
    } else {
      st.reals[step.slot] = r;
      v = r;
    }
  } else if constexpr (kind == StepKind::StoreLong) {
    // Both bounds are integers' own (a NaN is outside): truncated, r fits.
    if (r >= -2147483648.0 && r <= 2147483647.0) {
      st.longs[step.slot] = static_cast<std::int32_t>(r);
      v = r;
    } else {
      v = run_step(st, step, l, r);
    }
  } else {
    v = run_step(st, step, l, r);
  }
  *step.dst = v;
}

// The steps from `step` to `end` of a compiled form bound to this state's
// variables, its loads done, with their fast paths inline.
[[gnu::always_inline]] inline void run_steps_inline(CalcState& st, const RunStep* step,
                                                    const RunStep* end) {
  for (; step != end; ++step) {
    switch (step->kind) {
#define ZORV_STEP_CASE(name)                   \
  case StepKind::name:                         \
    run_fast_step<StepKind::name>(st, *step); \
    break;
      ZORV_FAST_STEPS(ZORV_STEP_CASE)
#undef ZORV_STEP_CASE
      default:
        run_fast_step<StepKind::Apply>(st, *step);
        break;
    }
  }
}

// True when a compiled form may be run by run_steps_inline.
inline bool runs_inline(const CalcState& st, const Program& p) {
  return p.load_count == 0 && p.reals_at == st.reals;
}

// The loads of variables of a compiled form (its first `variable_loads`),
// into its frame.
[[gnu::always_inline]] inline void load_variables(const CalcState& st, Program& p) {
  for (int k = 0; k < p.variable_loads; ++k) {
    const ProgramLoad& load = p.loads[k];
    p.frame[load.cell] = load.kind == LoadKind::Real ? st.reals[load.slot] : st.longs[load.slot];
  }
}

// True when a compiled form may be run by load_variables and then
// run_steps_inline: it has no loads but those of variables (no pops, no
// random draws).
inline bool runs_inline_after_loads(const CalcState& st, const Program& p) {
  return p.load_count == p.variable_loads && p.reals_at == st.reals;
}

// run_compiled for the hot paths: a form that runs_inline is run here.
[[gnu::always_inline]] inline double run_compiled_inline(CalcState& st, Program& p) {
  if (!runs_inline(st, p)) return run_compiled(st, p);
  run_steps_inline(st, p.run, p.run + p.run_count);
  return *p.result_at;
}

}  // namespace zorv
