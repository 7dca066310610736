#include "expr/reduce.h"

#include <cmath>

#include "base/check.h"
#include "base/fatal.h"
#include "expr/evaluate.h"
#include "expr/fpcheck.h"
#include "expr/functions.h"
#include "expr/mathlib.h"
#include "expr/values.h"

namespace zorv {
namespace {

double quotient(double l, double r) {
  check_divisor(l, r);
  return check_result(l / r, l, r);
}

// One two-operand entry, a prefix, a postfix mark or a function call.
[[gnu::always_inline]] inline double apply(CalcState& st, std::uint8_t code, double l, double r) {
  check_operand(l);
  check_operand(r);
  switch (code) {
    case '+':
      return check_result(l + r, l, r);
    case '-':
      return check_result(l - r, l, r);
    case '*':
      return check_result(l * r, l, r);
    case '/':
      return quotient(l, r);
    case '\\':
      return std::floor(quotient(l, r));
    case '%':
      return r == 0.0 ? 0.0 : check_result(std::fmod(l, r), l, r);
    case '^':
      return math_pow(st, l, r);
    case '<':
      return l < r ? 1.0 : 0.0;
    case '>':
      return l > r ? 1.0 : 0.0;
    case kCodeLessEqual:
      return l <= r ? 1.0 : 0.0;
    case kCodeGreaterEqual:
      return l >= r ? 1.0 : 0.0;
    case kCodeEqual:
      return l == r ? 1.0 : 0.0;
    case kCodeNotEqual:
      return l != r ? 1.0 : 0.0;
    case '&':
      return l != 0.0 && r != 0.0 ? 1.0 : 0.0;
    case '|':
      return l != 0.0 || r != 0.0 ? 1.0 : 0.0;
    case '=':
      return assign_slot(st, l, r);
    default:
      return call_function(st, code, r);  // raises for a code that is no function
  }
}

// The highest priority below `level` left in the list, or 0.
int next_level(const ItemList& items, int level) {
  int next = 0;
  for (int k = 0; k < items.count; ++k) {
    int p = items.prios[k];
    if (p < level && p > next) next = p;
  }
  return next;
}

// A '?' entry needs a ':' entry right after it, at index `colon`.
void require_colon(CalcState& st, const ItemList& items, int colon) {
  if (colon >= items.count || items.ops[colon] != ':') fatal(st, Msg::QuestionPosition);
}

// The conditional's value; the branch not taken is dropped unused.
double choose(double test, double yes, double no) {
  check_operand(test);
  return test != 0.0 ? yes : no;
}

// While a reduction is recorded, `cells` of the trace follows the item
// list's cells: the number of the Program cell whose value each list cell
// holds. Each application becomes a step on those numbers.
struct Trace {
  Recorder* rec;                          // where the steps go
  std::uint8_t cells[kProgramCells + 1];  // Program cell of each list cell
};

void add_step(Trace& t, StepKind kind, std::uint8_t code, std::uint8_t dst, std::uint8_t a,
              std::uint8_t b, std::uint8_t c) {
  Program& p = *t.rec->program;
  if (p.step_count == kProgramSteps) {
    t.rec->ok = false;
    return;
  }
  p.steps[p.step_count++] = ProgramStep{kind, code, dst, a, b, c};
}

// Applies every entry of `level` from the leftmost, `first`, to the right in
// one pass, closing the gaps as it goes. Cell w is the left operand of the
// entry being looked at; its right operand, cell r+1, is not touched yet.
template <bool kTraced>
void sweep_left_to_right(CalcState& st, ItemList& items, int level, int first, Trace* t) {
  double* cells = items.operands;
  int count = items.count;
  int w = first;
  for (int r = first; r < count;) {
    if (items.prios[r] != level) {
      items.prios[w] = items.prios[r];
      items.ops[w] = items.ops[r];
      cells[w + 1] = cells[r + 1];
      if constexpr (kTraced) t->cells[w + 1] = t->cells[r + 1];
      ++w;
      ++r;
      continue;
    }
    std::uint8_t code = items.ops[r];
    if (code == '?') {
      require_colon(st, items, r + 1);
      cells[w] = choose(cells[w], cells[r + 1], cells[r + 2]);
      if constexpr (kTraced)
        add_step(*t, StepKind::Choose, 0, t->cells[w], t->cells[w], t->cells[r + 1],
                 t->cells[r + 2]);
      r += 2;
    } else if (code == ':') {
      fatal(st, Msg::ColonPosition);
    } else {
      cells[w] = apply(st, code, cells[w], cells[r + 1]);
      if constexpr (kTraced)
        add_step(*t, StepKind::Apply, code, t->cells[w], t->cells[w], t->cells[r + 1], 0);
      r += 1;
    }
  }
  items.count = w;
  items.prios[w] = 0;
}

// Applies every entry of `level` from the rightmost, `first`, to the left in
// one pass. What is left of the list to the right of entry r is gathered at
// the top, entries from w on; cell w is the right operand of entry r.
template <bool kTraced>
void sweep_right_to_left(CalcState& st, ItemList& items, int level, int first, Trace* t) {
  double* cells = items.operands;
  int count = items.count;
  int w = first + 1;
  for (int r = first; r >= 0; --r) {
    std::uint8_t code = items.ops[r];
    if (items.prios[r] != level) {
      --w;
      items.prios[w] = items.prios[r];
      items.ops[w] = code;
      cells[w] = cells[r];
      if constexpr (kTraced) t->cells[w] = t->cells[r];
    } else if (code == '?') {
      require_colon(st, items, w);
      cells[w + 1] = choose(cells[r], cells[w], cells[w + 1]);
      if constexpr (kTraced)
        add_step(*t, StepKind::Choose, 0, t->cells[w + 1], t->cells[r], t->cells[w],
                 t->cells[w + 1]);
      ++w;
    } else if (code == ':') {
      fatal(st, Msg::ColonPosition);
    } else {
      cells[w] = apply(st, code, cells[r], cells[w]);
      if constexpr (kTraced)
        add_step(*t, StepKind::Apply, code, t->cells[w], t->cells[r], t->cells[w], 0);
    }
  }
  // Move the list down to the start.
  int left = count - w;
  for (int i = 0; i < left; ++i) {
    items.prios[i] = items.prios[w + i];
    items.ops[i] = items.ops[w + i];
  }
  for (int i = 0; i <= left; ++i) cells[i] = cells[w + i];
  if constexpr (kTraced)
    for (int i = 0; i <= left; ++i) t->cells[i] = t->cells[w + i];
  items.count = left;
  items.prios[left] = 0;
}

template <bool kTraced>
double reduce(CalcState& st, ItemList& items, int max_prio, Trace* t) {
  // Entries are applied one after another as the pick rule orders them; at
  // one level, applying an entry changes no other entry, so every entry of
  // the level is applied in one sweep in the pick direction.
  int level = max_prio;
  while (level != 0) {
    int first = pick_item(items, level);
    if (first >= 0) {
      if (level % 8 == 0) {
        sweep_right_to_left<kTraced>(st, items, level, first, t);
      } else {
        sweep_left_to_right<kTraced>(st, items, level, first, t);
      }
    }
    level = next_level(items, level);
  }
  if constexpr (kTraced) t->rec->program->result = t->cells[0];
  return items.operands[0];
}

const double* operand_at(CalcState& st, Program& p, std::uint8_t from) {
  if (from < kFromFrame) return &p.constants[from];
  if (from < kFromReal) return &p.frame[from - kFromFrame];
  return &st.reals[from - kFromReal];
}

// Points the steps' operands at the cells and variables they name.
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

// Gives each step of a recorded form its shorter road where the operands
// allow it: a store needs its left operand to be a slot constant that no
// load or earlier step has replaced.
void choose_roads(CalcState& st, Program& p, const Recorder& rec) {
  bool replaced[kProgramCells];
  for (int k = 0; k < kProgramCells; ++k) replaced[k] = k < p.cells && rec.loaded[k] != 0;
  for (int k = 0; k < p.step_count; ++k) {
    ProgramStep& step = p.steps[k];
    if (step.kind == StepKind::Apply) {
      switch (step.code) {
        case '+':
          step.kind = StepKind::Add;
          break;
        case '-':
          step.kind = StepKind::Sub;
          break;
        case '*':
          step.kind = StepKind::Mul;
          break;
        case '<':
          step.kind = StepKind::Less;
          break;
        case '>':
          step.kind = StepKind::Greater;
          break;
        case '=': {
          double slot = p.constants[step.a];
          if (!replaced[step.a] && slot > -1.0 && slot < 52.0) {
            step.kind = StepKind::StoreReal;
            step.c = static_cast<std::uint8_t>(static_cast<int>(slot));
          }
          break;
        }
        default:
          break;
      }
    }
    replaced[step.dst] = true;
  }
  // Which real variables a step may read where they stand: those read
  // before any step that may assign them.
  int slot_of[kProgramCells];
  for (int k = 0; k < kProgramCells; ++k) slot_of[k] = -1;
  for (int k = 0; k < p.load_count; ++k)
    if (p.loads[k].kind == LoadKind::Real) slot_of[p.loads[k].cell] = p.loads[k].slot;
  bool direct[kProgramCells];
  for (int k = 0; k < kProgramCells; ++k) direct[k] = slot_of[k] >= 0;
  bool written[kProgramCells] = {};
  bool stored[kSlots] = {};
  bool stored_any = false;
  for (int i = 0; i < p.step_count; ++i) {
    const ProgramStep& step = p.steps[i];
    std::uint8_t reads[3] = {step.a, step.b, step.c};
    int n_reads = step.kind == StepKind::Choose ? 3 : 2;
    for (int j = 0; j < n_reads; ++j) {
      int k = reads[j];
      if (direct[k] && !written[k] && (stored_any || stored[slot_of[k]])) direct[k] = false;
    }
    if (step.kind == StepKind::StoreReal)
      stored[step.c] = true;
    else if (step.kind == StepKind::Apply && step.code == '=')
      stored_any = true;
    written[step.dst] = true;
  }
  // The loads left: variables first (nothing a load does changes them), then
  // the others in order.
  ProgramLoad ordered[kProgramCells];
  int n = 0;
  for (int k = 0; k < p.load_count; ++k)
    if ((p.loads[k].kind == LoadKind::Real && !direct[p.loads[k].cell]) ||
        p.loads[k].kind == LoadKind::Long)
      ordered[n++] = p.loads[k];
  p.variable_loads = static_cast<std::uint8_t>(n);
  for (int k = 0; k < p.load_count; ++k)
    if (p.loads[k].kind != LoadKind::Real && p.loads[k].kind != LoadKind::Long)
      ordered[n++] = p.loads[k];
  for (int k = 0; k < n; ++k) p.loads[k] = ordered[k];
  p.load_count = static_cast<std::uint8_t>(n);
  // Where each cell's value stands as the steps go.
  std::uint8_t where[kProgramCells];
  for (int k = 0; k < kProgramCells; ++k) {
    if (k < p.cells && rec.loaded[k] == 0)
      where[k] = static_cast<std::uint8_t>(k);
    else if (direct[k])
      where[k] = static_cast<std::uint8_t>(kFromReal + slot_of[k]);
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
    r.slot = step.kind == StepKind::StoreReal ? step.c : 0;
    where[step.dst] = static_cast<std::uint8_t>(kFromFrame + step.dst);
  }
  p.result_from = where[p.result];
  // An Add, Sub or Mul whose result cell only the StoreReal right after it
  // reads is run with that store as one step.
  int n_run = 0;
  for (int i = 0; i < p.step_count; ++i) {
    RunStep r = p.run[i];
    if (i + 1 < p.step_count && p.run[i + 1].kind == StepKind::StoreReal &&
        (r.kind == StepKind::Add || r.kind == StepKind::Sub || r.kind == StepKind::Mul)) {
      auto cell = static_cast<std::uint8_t>(kFromFrame + p.steps[i].dst);
      bool read_later = p.result_from == cell;
      for (int j = i + 2; j < p.step_count; ++j)
        for (std::uint8_t f : p.run[j].from) read_later = read_later || f == cell;
      const RunStep& store = p.run[i + 1];
      if (store.from[1] == cell && store.from[0] != cell && !read_later) {
        r.kind = r.kind == StepKind::Add   ? StepKind::AddStore
                 : r.kind == StepKind::Sub ? StepKind::SubStore
                                           : StepKind::MulStore;
        r.from[2] = store.from[2];
        r.dst = store.dst;
        r.slot = store.slot;
        ++i;
      }
    }
    p.run[n_run++] = r;
  }
  p.run_count = static_cast<std::uint8_t>(n_run);
  bind_program(st, p);
}

}  // namespace

int pick_item(const ItemList& items, int level) {
  if (level % 8 == 0) {
    for (int k = items.count - 1; k >= 0; --k) {
      if (items.prios[k] == level) return k;
    }
  } else {
    for (int k = 0; k < items.count; ++k) {
      if (items.prios[k] == level) return k;
    }
  }
  return -1;
}

double reduce_items(CalcState& st, ItemList& items, int max_prio, Recorder* rec) {
  if (!rec || !rec->ok) return reduce<false>(st, items, max_prio, nullptr);
  Trace trace{rec, {}};
  for (int k = 0; k <= items.count; ++k) trace.cells[k] = static_cast<std::uint8_t>(k);
  double value = reduce<true>(st, items, max_prio, &trace);
  if (rec->ok) choose_roads(st, *rec->program, *rec);
  return value;
}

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
  int k = 0;
  for (; k < p.variable_loads; ++k) {
    const ProgramLoad& load = p.loads[k];
    cells[load.cell] = load.kind == LoadKind::Real ? st.reals[load.slot] : st.longs[load.slot];
  }
  for (; k < p.load_count; ++k) {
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
