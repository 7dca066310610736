// The compiler's last passes over a built form: from the steps on cell
// numbers that the scan and the reduction wrote to the steps as they are run.
#include "base/check.h"
#include "expr/program.h"
#include "expr/scanner.h"

namespace zorv {
namespace {

// The fast path of an operator code, or Apply for a code that has none
// ('=' is decided apart: it needs its slot).
StepKind short_kind_of(std::uint8_t code) {
  switch (code) {
    case '+':
      return StepKind::Add;
    case '-':
      return StepKind::Sub;
    case '*':
      return StepKind::Mul;
    case '<':
      return StepKind::Less;
    case '>':
      return StepKind::Greater;
    case '/':
      return StepKind::Div;
    case kCodeLessEqual:
      return StepKind::LessEqual;
    case kCodeGreaterEqual:
      return StepKind::GreaterEqual;
    case kCodeEqual:
      return StepKind::Equal;
    case kCodeNotEqual:
      return StepKind::NotEqual;
    case '\\':
      return StepKind::FloorDiv;
    case '&':
      return StepKind::And;
    case '|':
      return StepKind::Or;
    default:
      return StepKind::Apply;
  }
}

// Gives each Apply step its fast path where the operands allow it: a store
// needs its left operand to be a slot constant that no load or earlier step
// has replaced (of a real variable, or of an integer one: the slot less 53,
// truncated, as the assignment takes it).
void give_fast_paths(Program& p, const FormBuilder& builder) {
  bool replaced[kProgramCells];
  for (int k = 0; k < kProgramCells; ++k) replaced[k] = k < p.cells && builder.loaded[k] != 0;
  for (int k = 0; k < p.step_count; ++k) {
    ProgramStep& step = p.steps[k];
    if (step.kind == StepKind::Apply && step.code != '=') {
      step.kind = short_kind_of(step.code);
    } else if (step.kind == StepKind::Apply) {
      double slot = p.constants[step.a];
      if (!replaced[step.a] && slot > -1.0 && slot < 52.0) {
        step.kind = StepKind::StoreReal;
        step.c = static_cast<std::uint8_t>(static_cast<int>(slot));
      } else if (!replaced[step.a] && slot > 52.0 && slot - 53.0 < 52.0) {
        step.kind = StepKind::StoreLong;
        step.c = static_cast<std::uint8_t>(static_cast<int>(slot - 53.0));
      }
    }
    replaced[step.dst] = true;
  }
}

// Which cells a load of a real variable fills, and of them those whose
// variable may be read where it stands: read before any step that may
// assign it.
struct DirectReads {
  int slot_of[kProgramCells];  // the real variable a cell is loaded from, or -1
  bool direct[kProgramCells];  // the cell is read from its variable, not loaded
};

// The cells a pop fills: a variable loaded into one before the pop (the
// builder takes no variable after another load of its cell) is never read.
struct PoppedCells {
  bool popped[kProgramCells] = {};
};

PoppedCells find_popped_cells(const Program& p) {
  PoppedCells c;
  for (int k = 0; k < p.load_count; ++k)
    if (p.loads[k].kind == LoadKind::PopDouble || p.loads[k].kind == LoadKind::PopLong)
      c.popped[p.loads[k].cell] = true;
  return c;
}

DirectReads find_direct_reads(const Program& p, const PoppedCells& c) {
  DirectReads d;
  for (int k = 0; k < kProgramCells; ++k) d.slot_of[k] = -1;
  for (int k = 0; k < p.load_count; ++k)
    if (p.loads[k].kind == LoadKind::Real && !c.popped[p.loads[k].cell])
      d.slot_of[p.loads[k].cell] = p.loads[k].slot;
  for (int k = 0; k < kProgramCells; ++k) d.direct[k] = d.slot_of[k] >= 0;
  bool written[kProgramCells] = {};
  bool stored[kSlots] = {};
  bool stored_any = false;
  for (int i = 0; i < p.step_count; ++i) {
    const ProgramStep& step = p.steps[i];
    std::uint8_t reads[3] = {step.a, step.b, step.c};
    int n_reads = step.kind == StepKind::Choose ? 3 : 2;
    for (int j = 0; j < n_reads; ++j) {
      int k = reads[j];
      if (d.direct[k] && !written[k] && (stored_any || stored[d.slot_of[k]])) d.direct[k] = false;
    }
    // (A StoreLong assigns no real.)
    if (step.kind == StepKind::StoreReal)
      stored[step.c] = true;
    else if (step.kind == StepKind::Apply && step.code == '=')
      stored_any = true;
    written[step.dst] = true;
  }
  return d;
}

bool loads_a_variable(const ProgramLoad& load) {
  return load.kind == LoadKind::Real || load.kind == LoadKind::Long;
}

// The loads left: the variables not read where they stand first (nothing a
// load does changes them), then the pops and draws in scan order. A
// variable whose cell a pop fills after it is not loaded.
void order_loads(Program& p, const DirectReads& d, const PoppedCells& c) {
  ProgramLoad ordered[kProgramCells];
  int n = 0;
  for (int k = 0; k < p.load_count; ++k)
    if (!c.popped[p.loads[k].cell] &&
        (p.loads[k].kind == LoadKind::Long ||
         (p.loads[k].kind == LoadKind::Real && !d.direct[p.loads[k].cell])))
      ordered[n++] = p.loads[k];
  p.variable_loads = static_cast<std::uint8_t>(n);
  for (int k = 0; k < p.load_count; ++k)
    if (!loads_a_variable(p.loads[k])) ordered[n++] = p.loads[k];
  for (int k = 0; k < n; ++k) p.loads[k] = ordered[k];
  p.load_count = static_cast<std::uint8_t>(n);
}

// Writes the steps as they are run: where each operand stands as the steps
// go (a constant, a real variable, or a frame cell once loaded or written).
void place_operands(Program& p, const FormBuilder& builder, const DirectReads& d) {
  std::uint8_t where[kProgramCells];
  for (int k = 0; k < kProgramCells; ++k) {
    if (k < p.cells && builder.loaded[k] == 0)
      where[k] = static_cast<std::uint8_t>(k);
    else if (d.direct[k])
      where[k] = static_cast<std::uint8_t>(kFromReal + d.slot_of[k]);
    else
      where[k] = static_cast<std::uint8_t>(kFromFrame + k);
  }
  for (int i = 0; i < p.step_count; ++i) {
    const ProgramStep& step = p.steps[i];
    RunStep& r = p.run[i];
    r.from[0] = where[step.a];
    r.from[1] = where[step.b];
    r.from[2] = step.kind == StepKind::Choose ? where[step.c] : where[step.a];
    r.dst = &p.frame[step.dst];
    r.kind = step.kind;
    r.code = step.code;
    r.slot = step.kind == StepKind::StoreReal || step.kind == StepKind::StoreLong ? step.c : 0;
    where[step.dst] = static_cast<std::uint8_t>(kFromFrame + step.dst);
  }
  p.run_count = p.step_count;
  p.result_from = where[p.result];
}

// True when the run steps from `from` on, or the result, read `cell`.
bool read_from(const Program& p, int from, std::uint8_t cell) {
  bool read = p.result_from == cell;
  for (int j = from; j < p.step_count; ++j)
    for (std::uint8_t f : p.run[j].from) read = read || f == cell;
  return read;
}

StepKind stored_kind_of(StepKind kind) {
  return kind == StepKind::Add   ? StepKind::AddStore
         : kind == StepKind::Sub ? StepKind::SubStore
                                 : StepKind::MulStore;
}

// An Add, Sub or Mul whose result cell only the StoreReal right after it
// reads is run with that store as one step.
void fuse_stores(Program& p) {
  int n_run = 0;
  for (int i = 0; i < p.step_count; ++i) {
    RunStep r = p.run[i];
    if (i + 1 < p.step_count && p.run[i + 1].kind == StepKind::StoreReal &&
        (r.kind == StepKind::Add || r.kind == StepKind::Sub || r.kind == StepKind::Mul)) {
      auto cell = static_cast<std::uint8_t>(kFromFrame + p.steps[i].dst);
      const RunStep& store = p.run[i + 1];
      if (store.from[1] == cell && store.from[0] != cell && !read_from(p, i + 2, cell)) {
        r.kind = stored_kind_of(r.kind);
        r.from[2] = store.from[2];
        r.dst = store.dst;
        r.slot = store.slot;
        ++i;
      }
    }
    p.run[n_run++] = r;
  }
  p.run_count = static_cast<std::uint8_t>(n_run);
}

const double* operand_at(CalcState& st, Program& p, std::uint8_t from) {
  if (from < kFromFrame) return &p.constants[from];
  if (from < kFromReal) return &p.frame[from - kFromFrame];
  return &st.reals[from - kFromReal];
}

}  // namespace

void finish_program(CalcState& st, Program& p, const FormBuilder& builder) {
  ZORV_ASSERT(builder.ok && p.cells <= kProgramCells && p.step_count <= kProgramSteps);
  give_fast_paths(p, builder);
  PoppedCells popped = find_popped_cells(p);
  DirectReads direct = find_direct_reads(p, popped);
  order_loads(p, direct, popped);
  place_operands(p, builder, direct);
  fuse_stores(p);
  bind_program(st, p);
}

[[gnu::noinline]] void bind_program(CalcState& st, Program& p) {
  for (int i = 0; i < p.run_count; ++i) {
    RunStep& r = p.run[i];
    r.a = operand_at(st, p, r.from[0]);
    r.b = operand_at(st, p, r.from[1]);
    r.c = operand_at(st, p, r.from[2]);
  }
  p.result_at = operand_at(st, p, p.result_from);
  p.reals_at = st.reals;
}

}  // namespace zorv
