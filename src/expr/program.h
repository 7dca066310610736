// The compiled form of an expression (Program): what the scan and the
// reduction of its text do, in the order they do it, with every value the
// text alone decides worked out; and the builder that writes it while the
// text is evaluated once more (compile.cpp finishes it). Running one:
// run_compiled.h.
#pragma once

#include <cstdint>

#include "base/bounds.h"
#include "base/check.h"
#include "state/state.h"

namespace zorv {

// Running a form loads the cells that the variables, the value stack and the
// random prefix fill (in scan order), then applies the steps (in reduction
// order) through the same operations as the plain evaluation, so values and
// reports come out the same. Texts that need more room are never compiled.
constexpr int kProgramCells = 32;
constexpr int kProgramSteps = 32;
// Every application of the reduction takes an operator entry (a choice
// takes two), and a text of at most kProgramCells - 1 entries is built:
// the steps of a form never fill it, the cells stop a longer text first.
static_assert(kProgramSteps >= kProgramCells - 1);

enum class LoadKind : std::uint8_t { Real, Long, PopDouble, PopLong, Random };

// The kinds of step that have a fast path where their operands allow it
// (and are taken by the full rule where they do not): Add, Sub, Mul, Div and
// FloorDiv with a finite result (FloorDiv: a finite quotient), the six comparisons, And and Or of two numbers,
// Choose on a test that is a number, StoreReal to the real variable of a
// constant slot, StoreLong of a number in the 32-bit range to the integer
// variable of a constant slot; AddStore, SubStore and MulStore are an
// Add, Sub or Mul whose result only a StoreReal right after it reads, run as
// one step. The one list numbers both these steps and the operations of a
// recorded pass that run them (loop/pass.h), so that one dispatch takes each.
#define ZORV_FAST_STEPS(X)                                                                    \
  X(Add) X(Sub) X(Mul) X(Less) X(Greater) X(StoreReal) X(AddStore) X(SubStore) X(MulStore) \
  X(Div) X(LessEqual) X(GreaterEqual) X(Equal) X(NotEqual) X(And) X(Or) X(Choose) X(FloorDiv) \
  X(StoreLong)

enum class StepKind : std::uint8_t {
#define ZORV_STEP_KIND(name) name,
  ZORV_FAST_STEPS(ZORV_STEP_KIND)
#undef ZORV_STEP_KIND
      Apply,  // an operator entry, as the reduction applies it (Choose, above, is a
              // '?' entry with its ':')
};

// The number of fast-path kinds: they come first, from 0.
constexpr int kFastStepKinds = static_cast<int>(StepKind::Apply);

// True for a kind that has a fast path.
constexpr bool has_fast_path(StepKind kind) { return kind < StepKind::Apply; }

struct ProgramLoad {
  LoadKind kind;      // where the value comes from
  std::uint8_t slot;  // the variable's slot (Real, Long)
  std::uint8_t cell;  // the cell it is written to
};

struct ProgramStep {
  StepKind kind;         // an operator entry, or a '?' entry with its ':'
  std::uint8_t code;     // the entry's code (Apply)
  std::uint8_t dst;      // the cell that receives the result
  std::uint8_t a, b, c;  // operand cells: left and right, or test, yes and no (Choose);
                         // for StoreReal and StoreLong, c is the variable's slot
};

// Where a step's operand stands: below kFromFrame a constant cell, below
// kFromReal a frame cell (minus kFromFrame), else a real variable's slot
// (minus kFromReal).
constexpr std::uint8_t kFromFrame = 32;
constexpr std::uint8_t kFromReal = 64;

// A step as it is run: its operands read where they stand (a constant of
// the form, a real variable, or a cell of the frame), its result written to
// the frame. The pointers point into the program itself and into the real
// variables of the state it was last run on (`reals_at`), so a Program stays
// where it was compiled and is bound again to another state's variables.
struct RunStep {
  const double* a;       // left operand, or the test (Choose)
  const double* b;       // right operand, or the value if the test holds (Choose)
  const double* c;       // the value if it does not (Choose); the slot constant (StoreReal
                         // and the steps stored with it)
  double* dst;           // the frame cell that receives the result
  StepKind kind;         // as in the ProgramStep it comes from
  std::uint8_t code;     // the entry's code
  std::uint8_t slot;     // the variable's slot (StoreReal: a real, StoreLong: an integer)
  std::uint8_t from[3];  // where a, b and c stand (kFromFrame, kFromReal)
};

// A run reads each constant from `constants` and each real variable where it
// is, unless a step before its read may have assigned it: such a variable,
// and the integer variables, pops and draws, are loaded into `frame` first
// (the variables ahead of the pops and draws, which keep their order).
struct Program {
  double constants[kProgramCells];    // every cell's value as the scan leaves it (loads aside)
  double frame[kProgramCells];        // the cells of a run
  ProgramLoad loads[kProgramCells];   // the loads: variables first, then the others in scan order
  ProgramStep steps[kProgramSteps];   // the reduction's applications in order, on cell numbers
  RunStep run[kProgramSteps];         // the same steps as they are run
  const double* result_at = nullptr;  // where the value stands at the end
  const double* reals_at = nullptr;   // the real variables the pointers are bound to
  std::uint8_t result_from = 0;       // where the value stands (kFromFrame, kFromReal)
  std::uint8_t cells = 0;             // cells in use
  std::uint8_t load_count = 0;        // loads in use
  std::uint8_t variable_loads = 0;    // of them, the loads of variables (Real, Long)
  std::uint8_t step_count = 0;        // steps in use
  std::uint8_t run_count = 0;         // entries of `run` in use
  std::uint8_t result = 0;            // the cell holding the value at the end
};

// Follows one scan and then its reduction to write the compiled form of the
// text. A text it cannot hold, or whose cells mix what a load gave with
// digits or a fraction, leaves `ok` clear and is never compiled.
struct FormBuilder {
  Program* program = nullptr;               // the form being written
  bool ok = true;                           // the form is whole so far
  std::uint8_t loaded[kProgramCells] = {};  // 1: the cell holds what a load gave
};

// The builder notes that `cell` now holds what a load of `kind` gave. A
// cell may take several loads, the last giving its value: pops after a
// variable ("j'@'@'"); a variable after another load of its cell would have
// to be read after it, and is never compiled (the macro rule leaves no such
// text: a letter after '@' or another letter is a macro call).
[[gnu::always_inline]] inline void build_load(FormBuilder& builder, LoadKind kind, int slot,
                                              int cell) {
  Program& p = *builder.program;
  if (!builder.ok || p.load_count == kProgramCells ||
      (builder.loaded[cell] && (kind == LoadKind::Real || kind == LoadKind::Long))) {
    if (p.load_count == kProgramCells) ZORV_BOUND_REACHED(ProgramLoads);
    builder.ok = false;
    return;
  }
  p.loads[p.load_count++] =
      ProgramLoad{kind, static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(cell)};
  builder.loaded[cell] = 1;
}

// The builder notes an application of the reduction, as a step on cell numbers.
inline void build_step(FormBuilder& builder, const ProgramStep& step) {
  Program& p = *builder.program;
  ZORV_ASSERT(p.step_count < kProgramSteps);
  p.steps[p.step_count++] = step;
}

// Completes a form whose scan and reduction were built whole: each step
// takes its fast path where its operands allow, the variables read where
// they stand are found, the loads ordered, a store fused into the step
// before it where it may be, and the steps bound to this state's variables.
void finish_program(CalcState& st, Program& p, const FormBuilder& builder);

// Points the steps' operands at the cells and variables they name, those of
// this state.
void bind_program(CalcState& st, Program& p);

}  // namespace zorv
