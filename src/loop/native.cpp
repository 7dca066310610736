#include "loop/native.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/check.h"
#include "base/seams.h"
#include "expr/functions.h"
#include "expr/mathlib.h"
#include "input/reader.h"
#include "loop/engine.h"
#include "loop/pass.h"
#include "state/ctl_state.h"

#if ZORV_NATIVE_LOOPS
#include <xbyak/xbyak.h>
#endif

namespace zorv {

#if ZORV_NATIVE_LOOPS

// The code of a tree of traces (see Trees), one function int(CalcState*, int polls):
//
//   entry     the state in rbx, the keyboard's poll flag in r12, the value
//             stack's depth in r14 (a pass that pops or pushes), the passes of
//             inner loops counted in r15 (inner loops run in place); the
//             caller's MXCSR kept and its flags cleared; every place loaded
//             into its register; the saved values of the written reals taken
//   quiet     (polls == 0) 16 blocks of 4 copies of the pass, then a look at
//             the flags, the saved values, and again; each pass the top's
//             operations, then the paths' after their guards, and an inner
//             loop's passes in place of its repeat (a look at the flags after
//             every 64 of them)
//   polling   the same, with a look at the poll flag after each pass; where
//             a poll is due, a look at the flags, the poll, the saved values;
//             where one is due at a head inside the pass, exit there
//   exit k    (a condition that comes out otherwise, a poll due inside the
//             pass) a look at the flags, then the written reals and the cells
//             live at k to memory: k of its member, as member * kPassOps + k
//   rerun     (a raised flag) the saved values to memory: kNativeRerun
//   escape    the written reals to memory: kNativeEscape
//   done      the caller's MXCSR back, return

namespace {

// The places of memory a pass reads and writes, each kept in a register
// while the native passes run.
enum class PlaceKind : std::uint8_t {
  Real,      // a real variable: kept across passes; a written one is put back for a
             // pass run again
  Constant,  // a constant of a form: read, never written
  Cell,      // a frame cell: lives from its write to its last read in the pass
  Long,      // an integer variable, held as its double value: kept across passes; a
             // written one is put back (as an integer) as a written real is
};

struct Place {
  const double* at;  // the location
  PlaceKind kind;    // what it is
  bool written;      // the pass writes it
  int reg;           // its xmm register; -1 none (a cell never read)
  int saved;         // a written real's or integer variable's register for its value at
                     // the period's start
  int first_write;   // operation index of a cell's first write; -1 none
  int last_read;     // operation index of its last read; -1 none
  int slot = -1;     // an integer variable's slot (Long, whose `at` is null)
  int uses = 0;      // reads and writes of it in a pass
  int frame = -1;    // its slot of the frame where it has no register; -1 none
  int saved_frame = -1;  // the frame slot of its saved value where that has no register
  int pool = -1;     // a constant's entry in the literal pool after the code
};

constexpr int kMaxPlaces = 128;
constexpr int kMaxTemps = 4;                 // the most operands an operation takes into
                                             // registers from the frame (Choose: 3 and dst)
constexpr int kScratch = 15;                 // xmm15: the work register
constexpr int kPlaceRegisters = 15;          // xmm0 to xmm14 hold places
constexpr std::size_t kCodeBytes = 1 << 15;  // the most code a trace gets
constexpr std::uint32_t kTrapFlags = 0x0D;   // MXCSR: invalid operation, divide by zero, overflow

// What the code of a trace is made from: its places and the registers they
// take, or that it cannot be made.
struct Plan {
  Place places[kMaxPlaces];  // in the order first met
  int count = 0;             // places in use
  int zero = -1;             // pool entry of 0.0 (conditions on a value); -1 none
  int one = -1;              // pool entry of 1.0 (comparisons as values); -1 none
  double pool[kMaxPlaces + 2];  // the literal pool: the constants, 0.0 and 1.0
  int pool_count = 0;           // entries in use
  int frame_slots = 0;          // slots of the frame given to places
  int temps = 0;                // registers kept for operands in the frame, the top ones
                                // below the scratch
  bool ok = true;            // the pass can be assembled
};

// True for a pass whose operations the machine code has all (the native
// column of ZORV_PASS_OPS), begun by the poll and ended by the loop-back.
bool assemblable(const PassTrace& tr) {
  if (tr.op_count < 2 || tr.ops[0].kind != PassOpKind::Poll ||
      tr.ops[tr.op_count - 1].kind != PassOpKind::LoopBack)
    return false;
  for (int k = 1; k + 1 < tr.op_count; ++k) {
    PassOpKind kind = tr.ops[k].kind;
    if (!facts_of(kind).native || kind == PassOpKind::Poll || kind == PassOpKind::LoopBack)
      return false;
    // The floor of a quotient is one instruction of SSE4.1.
    if (kind == PassOpKind::FloorDiv && !__builtin_cpu_supports("sse4.1")) return false;
    // So are a floor and a ceiling.
    if ((kind == PassOpKind::Floor || kind == PassOpKind::Ceil) &&
        !__builtin_cpu_supports("sse4.1"))
      return false;
  }
  // The dispatch catches up with the control words at an exit; a pass
  // leaves the control stack as it found it.
  if (!tr.words_close) return false;
  // Every exit writes back all the cells live at it.
  for (int e = 0; e < tr.exit_count; ++e)
    if (tr.exits[e].cells_over) return false;
  return true;
}

// ---- Trees ----------------------------------------------------------------
//
// The code of a root trace holds the paths that branch from it (and from
// each other) where the dispatch would switch to them: a guard that comes
// out the other way jumps to the code of the path's operations after it,
// and every loop-back goes on at the top's operation 1. Each path's actions
// up to its guard are those of the trace it branches from, and so are its
// operations there; every member stays where it is, so that any of them
// ends a pass where the next begins.

constexpr int kTreeMembers = kPlanTraces;
constexpr int kTreeInners = kPlanInners;  // inner loops whose passes the code runs in place

// An inner loop's repeat (an Inner operation of a member) whose passes the
// code runs in its place: those of the inner loop's own trace, a pass with
// no guard but the loop's condition, until that condition fails, which
// leaves the values the repeat was recorded with.
struct InnerLoop {
  int member;              // the member whose operation it is
  int op;                  // that operation
  const PassTrace* trace;  // the inner loop's trace
  int index;               // its index in PassTraces
  std::uint64_t serial;    // its serial then
};

struct Tree {
  const PassTrace* member[kTreeMembers];  // the top first, then each path after the one
                                          // it branches from
  int index[kTreeMembers];                // its index in PassTraces
  std::uint64_t serial[kTreeMembers];     // its serial then
  int from[kTreeMembers];                 // its code is its operations after this one, the
                                          // parent's guard it branches at (0 for the top)
  int parent[kTreeMembers];               // the member it branches from; -1 the top
  int count = 0;                          // members
  int word_room = 0;                      // the most bytes their control words push at once
  InnerLoop inner[kTreeInners];           // the inner loops run in place
  int inner_count = 0;                    // in use
  int entry_depth = -1;                   // with inner loops, the control stack's depth the
                                          // code is entered at (as they were recorded)
  bool ok = true;                         // the top's inner loops can all be run in place
};

// The depth of the control stack at operation k of `tr` less that at its
// start, as its control words push and pop.
int depth_before(const PassTrace& tr, int k) {
  int depth = 0;
  for (int j = 1; j < k; ++j) {
    switch (tr.ops[j].kind) {
      case PassOpKind::PushIf:
        depth += kIfRecordBytes;
        break;
      case PassOpKind::PopIf:
        depth -= kIfRecordBytes;
        break;
      case PassOpKind::PushLoop:
        depth += kLoopRecordBytes;
        break;
      case PassOpKind::PopLoop:
        depth -= kLoopRecordBytes;
        break;
      default:
        break;
    }
  }
  return depth;
}

// The inner loop's trace whose passes operation k of `tr`, an Inner, may
// run in its place: a root of the inner head recorded with `tr`, whose pass
// has no guard but the loop's condition and ends where the repeat was
// recorded to end; -1 none.
int inner_trace_of(const CalcState& st, const PassTrace& tr, int k) {
  const PassAction& a = tr.actions[tr.ops[k].action];
  if (a.post_state != static_cast<std::uint8_t>(CtlState::LoopCondition) || a.post_cond ||
      a.post_loop_cond)
    return -1;
  const PassTraces& p = *st.loop->passes;
  for (int j = 0; j < kPassTraces; ++j) {
    const PassTrace& in = p.traces[j];
    if (&in == &tr || in.owner >= 0 || !is_ready(in.life) || in.epoch != tr.epoch ||
        in.generation != tr.generation || !(in.head_mark == a.inner_mark) ||
        in.head_pos != a.inner_pos)
      continue;
    if (!in.any_cond || !in.keeps_head || in.word_room != 0 || !assemblable(in)) return -1;
    // (Its operations have no exit of their own: no head of another loop.)
    for (int j2 = 1; j2 + 1 < in.op_count; ++j2)
      if (in.ops[j2].kind == PassOpKind::Head || in.ops[j2].kind == PassOpKind::Close) return -1;
    const PassAction& cond = in.actions[1];
    if (cond.entry != a.entry || cond.pos + cond.len + 1 != a.pos) return -1;
    // (An inner loop of its own, another guard, would have an exit of its own.)
    for (int e = 0; e < in.exit_count; ++e) {
      const PassExit& x = in.exits[e];
      bool loop_cond = x.kind == ExitKind::Condition && x.action == 1 && in.ops[x.op].post_cond &&
                       x.state == a.post_state;
      if (x.kind != ExitKind::LoopBack && !loop_cond) return -1;
    }
    return j;
  }
  return -1;
}

// Attaches the inner loops of member m of `tree` that its code runs; false
// where one of them cannot be run in place (none is then attached).
bool attach_inners(const CalcState& st, Tree& tree, int m) {
  const PassTrace& tr = *tree.member[m];
  int count = tree.inner_count;
  for (int k = tree.from[m] + 1; k + 1 < tr.op_count; ++k) {
    if (tr.ops[k].kind != PassOpKind::Inner) continue;
    int j = inner_trace_of(st, tr, k);
    int depth = tr.actions[tr.ops[k].action].post_depth - depth_before(tr, k);
    if (j < 0 || tree.inner_count == kTreeInners ||
        (tree.entry_depth >= 0 && tree.entry_depth != depth) || depth < 0) {
      tree.inner_count = count;
      return false;
    }
    const PassTrace& in = st.loop->passes->traces[j];
    tree.inner[tree.inner_count++] = InnerLoop{m, k, &in, j, in.serial};
    tree.entry_depth = depth;
  }
  return true;
}

// Two operations do the same on the same places.
bool same_op(const PassOp& x, const PassOp& y) {
  if (x.kind != y.kind || x.takes_open != y.takes_open || x.action != y.action || x.open != y.open)
    return false;
  const PassOpFacts& facts = facts_of(x.kind);
  const RunStep &a = x.step, &b = y.step;
  if (facts.reads == 0 && facts.writes == OpWrites::None && !facts.native) return true;
  return a.a == b.a && a.b == b.b && a.c == b.c && a.dst == b.dst && a.kind == b.kind &&
         a.code == b.code && a.slot == b.slot;
}

// `path` may follow in the code of `tree` from the guard of its exit link:
// the member whose guard links it, and at which exit; false where none does.
bool joins(const Tree& tree, const PassTrace& path, int index, int& parent, int& guard) {
  for (int m = 0; m < tree.count; ++m) {
    const PassTrace& from = *tree.member[m];
    for (int e = 0; e < from.exit_count; ++e) {
      const PassExit& x = from.exits[e];
      if (x.kind != ExitKind::Condition || x.side != index || x.side_serial != path.serial ||
          x.op <= tree.from[m] || x.side_op != x.op || x.op >= path.op_count)
        continue;
      // The operations up to the guard are the same; the guard gives the other cond.
      const PassOp& g = path.ops[x.op];
      if (g.post_cond == from.ops[x.op].post_cond || !same_op(g, from.ops[x.op])) continue;
      bool same = true;
      for (int k = 0; k < x.op && same; ++k)
        same = same_op(path.ops[k], from.ops[k]) && path.ops[k].post_cond == from.ops[k].post_cond;
      if (!same) continue;
      parent = m;
      guard = x.op;
      return true;
    }
  }
  return false;
}

// A member ends its passes where the next begins: at the top's head, with
// the loop's condition first, in the tape entry the top ends in.
bool ends_as_top(const PassTrace& tr, const PassTrace& top) {
  return tr.any_cond && tr.keeps_head &&
         tr.actions[tr.count - 1].entry == top.actions[top.count - 1].entry;
}

// The tree of `top` (at `index` in PassTraces): `top` alone, or with every
// path of it that may follow in its code.
void collect_tree(const CalcState& st, const PassTrace& top, int index, Tree& tree) {
  tree.count = 1;
  tree.member[0] = &top;
  tree.index[0] = index;
  tree.serial[0] = top.serial;
  tree.from[0] = 0;
  tree.parent[0] = -1;
  tree.word_room = top.word_room;
  tree.inner_count = 0;
  tree.entry_depth = -1;
  tree.ok = assemblable(top) && attach_inners(st, tree, 0);
  if (top.owner >= 0 || !ends_as_top(top, top) || !tree.ok) return;
  const PassTraces& p = *st.loop->passes;
  for (bool grew = true; grew && tree.count < kTreeMembers;) {
    grew = false;
    for (int k = kPassTraces; k < kPassTraces + kPassPaths && tree.count < kTreeMembers; ++k) {
      const PassTrace& path = p.traces[k];
      // (A path takes the epoch and generation of the trace it branches
      // from: it is current where the top is.)
      if (path.owner != index || path.owner_serial != top.serial || !is_ready(path.life) ||
          path.epoch != top.epoch || path.generation != top.generation)
        continue;
      bool in = false;
      for (int m = 1; m < tree.count; ++m) in = in || tree.index[m] == k;
      int parent, guard;
      if (in || !ends_as_top(path, top) || !assemblable(path) ||
          !joins(tree, path, k, parent, guard))
        continue;
      int m = tree.count++;
      tree.member[m] = &path;
      tree.index[m] = k;
      tree.serial[m] = path.serial;
      tree.from[m] = guard;
      tree.parent[m] = parent;
      if (!attach_inners(st, tree, m)) {
        --tree.count;
        continue;
      }
      if (path.word_room > tree.word_room) tree.word_room = path.word_room;
      grew = true;
    }
  }
}

// The member of `tree` that branches from member m at its guard k; -1 none.
int member_at(const Tree& tree, int m, int k) {
  for (int j = 1; j < tree.count; ++j)
    if (tree.parent[j] == m && tree.from[j] == k) return j;
  return -1;
}

// The operations the code of a tree runs, in the order it is laid out: the
// top's from operation 1, then each path's after its guard, each up to its
// loop-back. The plan numbers them so: a place's life from its first write
// to its last read in this order holds every way the code may run.
// An inner loop run in place follows its Inner: its pass's operations, its
// condition among them.
constexpr int kSeqOps = kPassOps * (kTreeMembers + 2);
struct Seq {
  const PassOp* op[kSeqOps];
  std::uint8_t member[kSeqOps];  // the member it belongs to
  std::uint16_t k[kSeqOps];      // its index in that member's operations (or the inner
                                 // loop's trace's)
  std::int8_t inner[kSeqOps];    // an operation of the inner loop of this index (Tree::inner)
                                 // or, at an Inner, the one it runs; -1 none
  int inner_end[kSeqOps];        // at an Inner: the operation after its inner loop's
  int begin[kTreeMembers];       // each member's first, in this order
  int end[kTreeMembers];         // and the one after its last
  int count = 0;                 // operations in use
  bool over = false;             // the operations do not fit
};

void lay_out(const Tree& tree, Seq& seq) {
  seq.count = 0;
  seq.over = false;
  auto put = [&](const PassOp& op, int m, int k, int inner) {
    if (seq.count == kSeqOps) {
      seq.over = true;
      return;
    }
    seq.op[seq.count] = &op;
    seq.member[seq.count] = static_cast<std::uint8_t>(m);
    seq.k[seq.count] = static_cast<std::uint16_t>(k);
    seq.inner[seq.count] = static_cast<std::int8_t>(inner);
    seq.inner_end[seq.count] = -1;
    ++seq.count;
  };
  for (int m = 0; m < tree.count; ++m) {
    const PassTrace& tr = *tree.member[m];
    seq.begin[m] = seq.count;
    for (int k = tree.from[m] + 1; k + 1 < tr.op_count && !seq.over; ++k) {
      int inner = -1;
      for (int i = 0; i < tree.inner_count; ++i)
        if (tree.inner[i].member == m && tree.inner[i].op == k) inner = i;
      put(tr.ops[k], m, k, inner);
      if (inner < 0) continue;
      int at = seq.count - 1;
      const PassTrace& in = *tree.inner[inner].trace;
      for (int j = 1; j + 1 < in.op_count; ++j) put(in.ops[j], m, j, inner);
      if (!seq.over) seq.inner_end[at] = seq.count;
    }
    seq.end[m] = seq.count;
  }
}

Place& place_of(Plan& plan, const CalcState& st, const double* p) {
  for (int k = 0; k < plan.count; ++k)
    if (plan.places[k].at == p) return plan.places[k];
  if (plan.count == kMaxPlaces) {
    plan.ok = false;
    return plan.places[0];
  }
  Place& place = plan.places[plan.count++];
  place = Place{p, is_real_variable(st, p) ? PlaceKind::Real : PlaceKind::Constant, false, -1, -1, -1, -1};
  return place;
}

// The place of the integer variable of `slot`.
Place& long_place_of(Plan& plan, int slot) {
  for (int k = 0; k < plan.count; ++k)
    if (plan.places[k].kind == PlaceKind::Long && plan.places[k].slot == slot)
      return plan.places[k];
  if (plan.count == kMaxPlaces) {
    plan.ok = false;
    return plan.places[0];
  }
  Place& place = plan.places[plan.count++];
  place = Place{nullptr, PlaceKind::Long, false, -1, -1, -1, -1, slot};
  return place;
}

void note_read(Plan& plan, const CalcState& st, const double* p, int k) {
  Place& place = place_of(plan, st, p);
  // A cell is read only after its write in the same pass.
  if (place.kind == PlaceKind::Cell && place.first_write < 0) plan.ok = false;
  place.last_read = k;
  ++place.uses;
}

void note_write(Plan& plan, const CalcState& st, const double* p, int k, bool cell) {
  Place& place = place_of(plan, st, p);
  if (cell) {
    // A place read before it is first written is no cell of this pass.
    if (place.kind != PlaceKind::Cell && place.last_read >= 0) plan.ok = false;
    place.kind = PlaceKind::Cell;
    if (place.first_write < 0) place.first_write = k;
  }
  place.written = true;
  ++place.uses;
}

// The places of every operation, in order, as its reads and writes say.
void find_places(Plan& plan, const CalcState& st, const Seq& seq) {
  for (int k = 0; k < seq.count && plan.ok; ++k) {
    const PassOp& op = *seq.op[k];
    const PassOpFacts& facts = facts_of(op.kind);
    if (facts.reads & kReadsA) note_read(plan, st, op.step.a, k);
    if (facts.reads & kReadsB) note_read(plan, st, op.step.b, k);
    if (facts.reads & kReadsC) note_read(plan, st, op.step.c, k);
    if (facts.reads & kReadsLong) {
      Place& place = long_place_of(plan, op.step.slot);
      place.last_read = k;
      ++place.uses;
    }
    if (facts.writes == OpWrites::LongDst) {
      Place& place = long_place_of(plan, op.step.slot);
      place.written = true;
      ++place.uses;
    }
    if (facts.writes == OpWrites::RealDst) note_write(plan, st, &st.reals[op.step.slot], k, false);
    if (facts.writes != OpWrites::None) note_write(plan, st, op.step.dst, k, true);
    if (is_condition_step(op.kind)) {
      // The code sets no value for the condition's own cell: nothing may read it.
      for (int later = k + 1; later < seq.count; ++later) {
        const RunStep& s = seq.op[later]->step;
        if (s.a == op.step.dst || s.b == op.step.dst || s.c == op.step.dst) plan.ok = false;
      }
    }
  }
  for (int k = 0; k < plan.count; ++k) {
    Place& p = plan.places[k];
    // Reals written and read keep their kind; a real is never a cell.
    if (p.kind == PlaceKind::Cell && is_real_variable(st, p.at)) plan.ok = false;
  }
  // A cell lives in its register from its first write to its last read: a
  // write after that would land in a register given to another.
  for (int k = 0; k < seq.count && plan.ok; ++k) {
    const PassOp& op = *seq.op[k];
    if (facts_of(op.kind).writes == OpWrites::None) continue;
    const Place& p = place_of(plan, st, op.step.dst);
    if (p.kind == PlaceKind::Cell && p.last_read >= 0 && p.last_read < k) plan.ok = false;
  }
}

// The index of the place at p (a real, a constant or a cell); -1 none.
int find_place(const Plan& plan, const double* p) {
  for (int k = 0; k < plan.count; ++k)
    if (plan.places[k].kind != PlaceKind::Long && plan.places[k].at == p) return k;
  return -1;
}

// The index of the integer variable of `slot`; -1 none.
int find_long(const Plan& plan, int slot) {
  for (int k = 0; k < plan.count; ++k)
    if (plan.places[k].kind == PlaceKind::Long && plan.places[k].slot == slot) return k;
  return -1;
}

bool in_memory(const Place& p) { return p.pool >= 0 || p.frame >= 0; }

// True for the kinds whose code reads its operands from memory as they are
// (the others take an operand in the frame or the pool into a register).
bool reads_memory(PassOpKind kind) {
  switch (kind) {
    case PassOpKind::And:
    case PassOpKind::Or:
    case PassOpKind::Choose:
    case PassOpKind::PowerBy:
    case PassOpKind::StoreLong:
    case PassOpKind::LoadLong:
    case PassOpKind::Push:
      return false;
    default:
      return true;
  }
}

// A place an operation reads or writes, once however often it names it.
struct OpPlace {
  int place;     // its index in the plan
  bool read;     // the operation reads it
  bool written;  // the operation writes it
};

// The places of operation `op`; gives their number (at most 5).
int places_of_op(const Plan& plan, const CalcState& st, const PassOp& op, OpPlace out[5]) {
  const PassOpFacts& facts = facts_of(op.kind);
  int n = 0;
  auto add = [&](int place, bool read) {
    if (place < 0) return;
    for (int j = 0; j < n; ++j)
      if (out[j].place == place) {
        out[j].read = out[j].read || read;
        out[j].written = out[j].written || !read;
        return;
      }
    out[n++] = OpPlace{place, read, !read};
  };
  if (facts.reads & kReadsA) add(find_place(plan, op.step.a), true);
  if (facts.reads & kReadsB) add(find_place(plan, op.step.b), true);
  if (facts.reads & kReadsC) add(find_place(plan, op.step.c), true);
  if (facts.reads & kReadsLong) add(find_long(plan, op.step.slot), true);
  if (facts.writes == OpWrites::LongDst) add(find_long(plan, op.step.slot), false);
  if (facts.writes == OpWrites::RealDst) add(find_place(plan, &st.reals[op.step.slot]), false);
  if (facts.writes != OpWrites::None) add(find_place(plan, op.step.dst), false);
  return n;
}

// True where the code of `kind` takes place p into a temporary register:
// one it writes, or reads from memory and takes no memory operand there.
bool needs_temp(const Place& p, const OpPlace& o, PassOpKind kind) {
  return in_memory(p) && (o.written || !reads_memory(kind));
}

// The temporary registers the operations of the plan take, at most.
int temps_needed(const Plan& plan, const CalcState& st, const Seq& seq) {
  int most = 0;
  for (int k = 0; k < seq.count; ++k) {
    OpPlace touched[5];
    int n = places_of_op(plan, st, *seq.op[k], touched);
    int temps = 0;
    for (int j = 0; j < n; ++j)
      if (needs_temp(plan.places[touched[j].place], touched[j], seq.op[k]->kind)) ++temps;
    if (temps > most) most = temps;
  }
  return most;
}

// The constants, 0.0 and 1.0 in the literal pool; constants of the same
// bits share an entry (they are never written).
void fill_pool(Plan& plan, const Seq& seq) {
  auto entry = [&](double v) {
    for (int j = 0; j < plan.pool_count; ++j)
      if (std::memcmp(&plan.pool[j], &v, sizeof v) == 0) return j;
    plan.pool[plan.pool_count] = v;
    return plan.pool_count++;
  };
  for (int k = 0; k < plan.count; ++k)
    if (plan.places[k].kind == PlaceKind::Constant) plan.places[k].pool = entry(*plan.places[k].at);
  for (int k = 0; k < seq.count; ++k) {
    PassOpKind kind = seq.op[k]->kind;
    bool logical = kind == PassOpKind::And || kind == PassOpKind::Or;
    if (kind == PassOpKind::Choose && plan.zero < 0) plan.zero = entry(0.0);
    if ((kind == PassOpKind::CondEnd || logical) && plan.zero < 0) plan.zero = entry(0.0);
    if ((condition_kind_of(kind) != PassOpKind::Step || logical) && plan.one < 0)
      plan.one = entry(1.0);
  }
}

// How far places are kept in registers, by the first stage that fits.
enum class Fit {
  All,         // every place and saved value in a register
  SavedFrame,  // the saved values in the frame
  Spill,       // also the reals and integer variables used least, and the
               // cells that find no register free at their write
};

// The cells live at the operations, at most at once.
int cells_at_once(const Plan& plan, const Seq& seq) {
  int most = 0;
  for (int k = 0; k < seq.count; ++k) {
    int live = 0;
    for (int c = 0; c < plan.count; ++c) {
      const Place& p = plan.places[c];
      if (p.kind == PlaceKind::Cell && p.last_read >= 0 && p.first_write <= k && p.last_read >= k)
        ++live;
    }
    if (live > most) most = live;
  }
  return most;
}

// The places other than constants in `registers` registers as `fit` says;
// false where they do not fit.
bool fit_registers(Plan& plan, const Seq& seq, int registers, Fit fit) {
  bool used[kPlaceRegisters] = {};
  plan.frame_slots = 0;
  for (int k = 0; k < plan.count; ++k) {
    Place& p = plan.places[k];
    p.reg = p.saved = p.frame = p.saved_frame = -1;
  }
  auto take = [&]() -> int {
    for (int r = 0; r < registers; ++r)
      if (!used[r]) {
        used[r] = true;
        return r;
      }
    return -1;
  };
  // The reals and integer variables that get registers: all of them, or
  // (Spill) those used most, as many as the cells leave.
  bool kept[kMaxPlaces] = {};
  int kept_count = 0;
  for (int k = 0; k < plan.count; ++k) {
    PlaceKind kind = plan.places[k].kind;
    if (kind == PlaceKind::Real || kind == PlaceKind::Long) kept[k] = true, ++kept_count;
  }
  if (fit == Fit::Spill) {
    int room = registers - cells_at_once(plan, seq);
    for (; kept_count > (room < 0 ? 0 : room); --kept_count) {
      int least = -1;  // the least used, the last met among equals
      for (int k = 0; k < plan.count; ++k)
        if (kept[k] && (least < 0 || plan.places[k].uses <= plan.places[least].uses)) least = k;
      kept[least] = false;
    }
  }
  for (int k = 0; k < plan.count; ++k) {
    Place& p = plan.places[k];
    bool saved = (p.kind == PlaceKind::Real || p.kind == PlaceKind::Long) && p.written;
    if (saved && fit != Fit::All) p.saved_frame = plan.frame_slots++;
  }
  for (int k = 0; k < plan.count; ++k) {
    Place& p = plan.places[k];
    if (p.kind != PlaceKind::Real && p.kind != PlaceKind::Long) continue;
    if (kept[k]) {
      if ((p.reg = take()) < 0) return false;
    } else {
      p.frame = plan.frame_slots++;
    }
    if (p.written && fit == Fit::All && (p.saved = take()) < 0) return false;
  }
  // Cells in order of their first write; a register is free again after the
  // last read of the cell that held it.
  int holder[kPlaceRegisters];
  for (int r = 0; r < kPlaceRegisters; ++r) holder[r] = -1;
  for (int k = 0; k < seq.count; ++k) {
    for (int r = 0; r < registers; ++r) {
      int h = holder[r];
      if (h >= 0 && plan.places[h].last_read < k) {
        used[r] = false;
        holder[r] = -1;
      }
    }
    for (int c = 0; c < plan.count; ++c) {
      Place& p = plan.places[c];
      if (p.kind != PlaceKind::Cell || p.first_write != k || p.last_read < 0) continue;
      p.reg = take();
      if (p.reg >= 0) {
        holder[p.reg] = c;
      } else if (fit == Fit::Spill) {
        p.frame = plan.frame_slots++;
      } else {
        return false;
      }
    }
  }
  return true;
}

// Where each place lives while the code runs. The constants, 0.0 and 1.0
// are in a literal pool after the code, read as memory operands. The others
// take registers: the reals and integer variables for the whole run, a saved
// value for each written one, the cells for the operations they live across.
// Where they do not all fit, the saved values go to slots of the frame
// first, then the reals and integer variables used least in a pass and the
// cells that find no register free at their write; the registers the
// operations then take their operands in the frame into are kept apart.
void take_registers(Plan& plan, const CalcState& st, const Seq& seq) {
  fill_pool(plan, seq);
  for (Fit fit : {Fit::All, Fit::SavedFrame, Fit::Spill})
    for (int temps = 0; temps <= kMaxTemps; ++temps)
      if (fit_registers(plan, seq, kPlaceRegisters - temps, fit) &&
          temps_needed(plan, st, seq) <= temps) {
        plan.temps = temps;
        return;
      }
  plan.ok = false;  // never: four temporaries take any operation
}

// What a poll gives the code (which makes it where the keyboard's flag says
// that one is due).
constexpr int kPolledNoKey = 0;   // the passes go on
constexpr int kPolledEscape = 1;  // a key that ends the loop
constexpr int kPolledNoMore = 2;  // no key can ever be waiting again: no more polls

// The key at a poll, for the code (which calls it with the state), as above.
// Nothing is thrown through the code.
extern "C" int zorv_native_poll(CalcState* st) noexcept {
  Keyboard* keyboard = st->platform.keyboard;
  try {
    if (keyboard->may_have_key() && ends_loop(keyboard->poll_key())) return kPolledEscape;
  } catch (...) {
  }
  return keyboard->may_have_key() ? kPolledNoKey : kPolledNoMore;
}

using Xbyak::Xmm;

class PassCodeMaker : public Xbyak::CodeGenerator {
 public:
  PassCodeMaker(const CalcState& st, const Tree& tree, const Seq& seq, const Plan& plan)
      : Xbyak::CodeGenerator(kCodeBytes, Xbyak::DontSetProtectRWE),
        st_(st),
        tree_(tree),
        seq_(seq),
        plan_(plan) {
    for (int& t : temp_) t = -1;
    for (int k = 0; k < seq.count; ++k) {
      PassOpKind kind = seq.op[k]->kind;
      stack_ = stack_ || kind == PassOpKind::PopDouble || kind == PassOpKind::PopLong ||
               kind == PassOpKind::Push;
      random_ = random_ || kind == PassOpKind::Random;
    }
    inner_ = tree.inner_count > 0;
    make();
  }

 private:
  // The stack frame: the MXCSR work word, the caller's MXCSR, room for
  // every place register around a call, and the slots of the places and
  // saved values that have no register (with rbx, r12 and r13 pushed, the
  // frame keeps the stack aligned for a call; with one of r14 and r15 too,
  // 8 bytes more).
  static constexpr int kWork = 0;
  static constexpr int kSaved = 4;
  static constexpr int kSpill = 16;
  static constexpr int kSlotsAt = kSpill + 16 * 8;
  static constexpr int kStackAt = kSlotsAt + 2 * kMaxPlaces * 8;  // the value stack's bytes,
  static constexpr int kDepthAt = kStackAt + 160;                  // its depth and the random
  static constexpr int kRandomAt = kDepthAt + 4;                   // state at the period's start
  static constexpr int kFrame = kDepthAt + 16;
  static constexpr int kTemp = kSpill + 8 * kScratch;  // the scratch is never spilled: a
                                                       // double for the x87 to load and store
  static constexpr int kQuietPasses = 4;   // copies of the body in a block
  static constexpr int kQuietBlocks = 16;  // blocks between two looks at the flags
  static constexpr int kInnerPasses = 64;  // passes of inner loops between two looks at the
                                           // flags (a NaN may keep a condition holding)

  // The frame's bytes below the pushed registers, the stack aligned for a call.
  int frame_bytes() const { return stack_ != inner_ ? kFrame + 8 : kFrame; }

  Xmm reg(int r) { return Xmm(r); }
  Xmm reg_of(const double* p) { return Xmm(reg_number(p)); }
  // The register of a place (its temporary in the operation that took it
  // into one); the scratch for one that has none, a cell never read.
  int reg_number(const double* p) {
    int k = place_index(p);
    int r = k < 0 ? -1 : where(k);
    ZORV_ASSERT(k < 0 || r >= 0);  // a place in memory is read through `with` or `load`
    return r < 0 ? kScratch : r;
  }
  // The register of place k: its temporary, its own; -1 for a place in
  // memory; the scratch for one that is nowhere.
  int where(int k) const {
    const Place& p = plan_.places[k];
    if (temp_[k] >= 0) return temp_[k];
    if (p.reg >= 0) return p.reg;
    return in_memory(p) ? -1 : kScratch;
  }
  // The memory of place k: its entry of the pool or its slot of the frame.
  Xbyak::Address home(int k) {
    const Place& p = plan_.places[k];
    ZORV_ASSERT(in_memory(p));
    if (p.pool >= 0) return qword[rip + pool_[p.pool]];
    return qword[rsp + kSlotsAt + 8 * p.frame];
  }
  Xbyak::Address saved_home(int k) {
    return qword[rsp + kSlotsAt + 8 * plan_.places[k].saved_frame];
  }
  // Entry e of the pool, as a double or (andpd) with its upper half of zeros.
  Xbyak::Address pool_entry(int e) { return qword[rip + pool_[e]]; }
  Xbyak::Address pool_pair(int e) { return xword[rip + pool_[e]]; }
  // f(the operand of the value of p): its register, or its memory.
  template <class F>
  void with(const double* p, F f) {
    int k = place_index(p);
    ZORV_ASSERT(k >= 0);
    int r = where(k);
    if (r < 0)
      f(home(k));
    else
      f(reg(r));
  }
  // Register `to` = the value of p.
  void load(int to, const double* p) {
    int k = place_index(p);
    ZORV_ASSERT(k >= 0);
    int r = where(k);
    if (r < 0)
      movsd(reg(to), home(k));
    else if (r != to)
      movapd(reg(to), reg(r));
  }
  // The register of the value of p, taken into the scratch where it is in memory.
  int in_reg(const double* p) {
    int k = place_index(p);
    ZORV_ASSERT(k >= 0);
    if (where(k) >= 0) return where(k);
    load(kScratch, p);
    return kScratch;
  }

  void load_double(const Xmm& x, const double* p) {
    mov(rax, reinterpret_cast<std::uintptr_t>(p));
    movsd(x, qword[rax]);
  }
  void store_double(const double* p, const Xmm& x) {
    mov(rax, reinterpret_cast<std::uintptr_t>(p));
    movsd(qword[rax], x);
  }
  // An integer variable as its double value, and back (truncated: the
  // value is always an integer of 32 bits there).
  void load_long(const Xmm& x, int slot) {
    mov(rax, reinterpret_cast<std::uintptr_t>(&st_.longs[slot]));
    cvtsi2sd(x, dword[rax]);
  }
  void store_long(int slot, const Xmm& x) {
    cvttsd2si(ecx, x);
    mov(rax, reinterpret_cast<std::uintptr_t>(&st_.longs[slot]));
    mov(dword[rax], ecx);
  }

  // The trap flags of the pass so far: a jump to `rerun` when one rose.
  void check_flags() {
    stmxcsr(dword[rsp + kWork]);
    test(dword[rsp + kWork], kTrapFlags);
    jnz(rerun_, T_NEAR);
  }

  void make() {
    // Entry: the state in rbx, the keyboard's poll flag in r12, the
    // caller's MXCSR kept and its flags cleared; esi says whether passes poll.
    push(rbx);
    push(r12);
    push(r13);
    if (stack_) push(r14);
    if (inner_) push(r15);
    sub(rsp, frame_bytes());
    if (inner_) mov(r15d, kInnerPasses / kQuietPasses);
    mov(rbx, rdi);
    if (stack_) {
      mov(rax, reinterpret_cast<std::uintptr_t>(&st_.value_depth));
      movzx(r14d, word[rax]);
    }
    if (st_.platform.keyboard)
      mov(r12, reinterpret_cast<std::uintptr_t>(st_.platform.keyboard->poll_due_flag()));
    stmxcsr(dword[rsp + kSaved]);
    mov(eax, dword[rsp + kSaved]);
    and_(eax, ~0x3Fu);
    mov(dword[rsp + kWork], eax);
    ldmxcsr(dword[rsp + kWork]);
    for (int k = 0; k < plan_.count; ++k) {
      const Place& p = plan_.places[k];
      if (p.kind != PlaceKind::Real && p.kind != PlaceKind::Long) continue;
      int r = p.reg >= 0 ? p.reg : kScratch;
      if (p.kind == PlaceKind::Long)
        load_long(reg(r), p.slot);
      else
        load_double(reg(r), p.at);
      if (p.reg < 0) movsd(home(k), reg(kScratch));
    }
    save_reals();
    Xbyak::Label polling;
    test(esi, esi);
    jnz(polling, T_NEAR);
    periods(quiet_, false);  // no key can be waiting
    periods(polling, true);
    polls();
    exits();
  }

  // kQuietBlocks blocks of kQuietPasses passes between two looks at the
  // flags, the saved values taken at the start of each such period (a flag
  // raised anywhere in it has the period run again by the dispatch, which
  // meets the trap in it). Passes that poll end with a look at the poll
  // flag; where a poll is due, the flags are looked at before it and a new
  // period begins after it.
  void periods(Xbyak::Label& top, bool polling) {
    Xbyak::Label block;
    polling_ = polling && st_.platform.keyboard;
    L(top);
    mov(r13d, kQuietBlocks);
    L(block);
    for (int copy = 0; copy < kQuietPasses; ++copy) {
      body();
      count_run(PassOpKind::LoopBack);
      count_run(PassOpKind::Poll);
      if (polling && st_.platform.keyboard) {
        cmp(byte[r12], 0);
        jne(poll_[copy], T_NEAR);
        L(polled_[copy]);
      }
    }
    sub(r13d, 1);
    jnz(block, T_NEAR);
    check_flags();
    save_reals();
    jmp(top, T_NEAR);
  }

  // One pass: the top's operations, then the code of each path, which a
  // guard before it jumps to, and which goes on to the next pass at its end.
  void body() {
    Xbyak::Label starts[kTreeMembers], after;
    starts_ = starts;
    for (int m = 0; m < tree_.count; ++m) {
      if (m == 0) {
        pass_start_whole();
      } else {
        jmp(after, T_NEAR);
        L(starts[m]);
#if defined(ZORV_CHECKS)
        mov(rax, reinterpret_cast<std::uintptr_t>(&native_path_runs));
        add(qword[rax], 1);
#endif
        std::memcpy(whole_, fork_whole_[m], sizeof whole_);
      }
      for (int k = seq_.begin[m]; k < seq_.end[m]; ++k) {
        if (seq_.inner_end[k] >= 0) {
          inner_loop(k);
          k = seq_.inner_end[k] - 1;
        } else {
          op(k);
        }
      }
    }
    L(after);
    starts_ = nullptr;
  }

  // Where a poll is due at a head inside the pass (polling), the dispatch
  // makes it: the code leaves at operation k, the Head, or the Inner whose
  // next pass begins there (the dispatch's repeat of the inner loop takes
  // the rest of its passes, from that poll on).
  void poll_point(int k) {
    if (!polling_) return;
    cmp(byte[r12], 0);
    jne(exit_label(k), T_NEAR);
  }

  // The facts of whole values at the start of a pass: the integer variables.
  void pass_start_whole() {
    for (int k = 0; k < plan_.count; ++k) whole_[k] = plan_.places[k].kind == PlaceKind::Long;
  }

  // The repeat of an inner loop (the Inner at k) as its passes, in blocks
  // of kQuietPasses copies: the poll of its head, then its operations, until
  // its condition fails. (Its cells live within a pass; the facts of whole
  // values are those of a pass's start at each.)
  void inner_loop(int k) {
    count_run(PassOpKind::Inner);
    Xbyak::Label top, done;
    L(top);
    inner_done_ = &done;
    for (int copy = 0; copy < kQuietPasses; ++copy) {
      poll_point(k);
      pass_start_whole();
      for (int j = k + 1; j < seq_.inner_end[k]; ++j) op(j);
      count_run(PassOpKind::LoopBack);
    }
    inner_done_ = nullptr;
    sub(r15d, 1);
    jnz(top, T_NEAR);
    check_flags();
    mov(r15d, kInnerPasses / kQuietPasses);
    jmp(top, T_NEAR);
    L(done);
    pass_start_whole();
  }

  void save_reals() {
    for (int k = 0; k < plan_.count; ++k) {
      const Place& p = plan_.places[k];
      if (p.saved < 0 && p.saved_frame < 0) continue;
      int r = p.reg;
      if (r < 0) movsd(reg(r = kScratch), home(k));
      if (p.saved >= 0)
        movapd(reg(p.saved), reg(r));
      else
        movsd(saved_home(k), reg(r));
    }
    save_stack(true);
  }

  // ---- The value stack and the random prefix ----
  //
  // The pops, pushes and draws keep the bytes and the random state in
  // memory, and the depth in r14 (written to memory at every exit but the
  // rerun, which puts back the depth of the period's start). Their values
  // at the period's start are kept in the frame (`save` true) and put back
  // for a rerun: the 150 bytes whole (a pop and then a push write below the
  // depth the period began with), the depth and the state.
  void save_stack(bool save) {
    if (stack_) {
      static_assert(kStackBytes == 150);  // 9 blocks of 16 and one more that overlaps
      mov(rax, reinterpret_cast<std::uintptr_t>(st_.values));
      for (int at : {0, 16, 32, 48, 64, 80, 96, 112, 128, 134}) {
        if (save) {
          movups(reg(kScratch), xword[rax + at]);
          movups(xword[rsp + kStackAt + at], reg(kScratch));
        } else {
          movups(reg(kScratch), xword[rsp + kStackAt + at]);
          movups(xword[rax + at], reg(kScratch));
        }
      }
      if (save) {
        mov(dword[rsp + kDepthAt], r14d);
      } else {
        mov(rax, reinterpret_cast<std::uintptr_t>(&st_.value_depth));
        mov(ecx, dword[rsp + kDepthAt]);
        mov(word[rax], cx);
      }
    }
    if (random_) {
      mov(rax, reinterpret_cast<std::uintptr_t>(&st_.random_state));
      if (save) {
        mov(ecx, dword[rax]);
        mov(dword[rsp + kRandomAt], ecx);
      } else {
        mov(ecx, dword[rsp + kRandomAt]);
        mov(dword[rax], ecx);
      }
    }
  }

  // dst = the top `width` bytes of the value stack, a double (8) or an
  // integer (4), as the pops take them (the least significant byte lowest).
  // An empty stack, and a double that is no finite number (bytes pushed
  // otherwise: no flag would rise for it), have the period run again.
  void pop_value(const RunStep& s, int width) {
    cmp(r14d, width);
    jb(rerun_, T_NEAR);
    sub(r14d, width);
    mov(rdx, reinterpret_cast<std::uintptr_t>(st_.values));
    int d = reg_number(s.dst);
    if (width == 4) {
      cvtsi2sd(reg(d), dword[rdx + r14]);
      return;
    }
    mov(rdx, qword[rdx + r14]);
    movq(reg(d), rdx);
    add(rdx, rdx);  // the sign dropped
    mov(rcx, 0xFFE0000000000000ull);  // an infinity's bits, shifted
    cmp(rdx, rcx);
    jae(rerun_, T_NEAR);
  }

  // dst = the next draw over 32767.0, as next_random makes it.
  void random_draw(const RunStep& s) {
    mov(rcx, reinterpret_cast<std::uintptr_t>(&st_.random_state));
    imul(eax, dword[rcx], 22695477);
    add(eax, 1);
    mov(dword[rcx], eax);
    shr(eax, 16);
    and_(eax, 0x7FFF);
    int d = reg_number(s.dst);
    cvtsi2sd(reg(d), eax);
    divsd(reg(d), qword[rip + random_scale_]);
  }

  // The push of the double at step.b, also written to dst. A NaN (the
  // assignment traps) and a full stack have the period run again.
  void push_double(const RunStep& s) {
    int x = reg_number(s.b);
    ucomisd(reg(x), reg(x));
    jp(rerun_, T_NEAR);
    cmp(r14d, static_cast<int>(kStackBytes) - 8);
    ja(rerun_, T_NEAR);
    mov(rdx, reinterpret_cast<std::uintptr_t>(st_.values));
    movsd(qword[rdx + r14], reg(x));
    add(r14d, 8);
    int d = reg_number(s.dst);
    if (d != kScratch && d != x) movapd(reg(d), reg(x));
  }

  // dst = a OP b into the register x, for Add, Sub, Mul and Div. (The IEEE
  // operations give the fast paths' bits; where those would take the full
  // rule, an invalid operation, a division by zero or an overflow, a flag
  // rises and the pass is run again by the dispatch.)
  // (An operand in memory is read as the instruction's memory operand.)
  void arithmetic(PassOpKind kind, int x, const double* pa, const double* pb) {
    bool commutes = kind != PassOpKind::Sub && kind != PassOpKind::SubStore &&
                    kind != PassOpKind::Div;
    auto apply = [&](int to, const double* from) {
      with(from, [&](const Xbyak::Operand& src) {
        if (kind == PassOpKind::Add || kind == PassOpKind::AddStore)
          addsd(reg(to), src);
        else if (kind == PassOpKind::Sub || kind == PassOpKind::SubStore)
          subsd(reg(to), src);
        else if (kind == PassOpKind::Div)
          divsd(reg(to), src);
        else
          mulsd(reg(to), src);
      });
    };
    int a = where(place_index(pa)), b = where(place_index(pb));
    if (x == a) {
      apply(x, pb);
    } else if (commutes && x == b) {
      apply(x, pa);
    } else if (x != b) {
      load(x, pa);
      apply(x, pb);
    } else {
      load(kScratch, pa);
      apply(kScratch, pb);
      movapd(reg(x), reg(kScratch));
    }
  }

  // In checked builds, a count of the operations of `kind` run natively.
  void count_run(PassOpKind kind) {
#if defined(ZORV_CHECKS)
    mov(rax, reinterpret_cast<std::uintptr_t>(&native_op_runs[static_cast<int>(kind)]));
    add(qword[rax], 1);
#else
    static_cast<void>(kind);
#endif
  }

  // Operation k of the layout (Seq).
  void op(int k) {
    const PassOp& o = *seq_.op[k];
    const RunStep& s = o.step;
    ZORV_ASSERT(facts_of(o.kind).native);
    count_run(o.kind);
    bool whole = gives_whole(o);
    // The places in memory the code takes into registers: the temporaries
    // below the scratch, loaded where the operation reads them, and put
    // back after it where it writes them.
    OpPlace touched[5];
    int touched_count = places_of_op(plan_, st_, o, touched);
    int temp = kPlaceRegisters - plan_.temps;
    for (int j = 0; j < touched_count; ++j) {
      const OpPlace& t = touched[j];
      if (!needs_temp(plan_.places[t.place], t, o.kind)) continue;
      ZORV_ASSERT(temp < kPlaceRegisters);
      temp_[t.place] = temp++;
      if (t.read) movsd(reg(temp_[t.place]), home(t.place));
    }
    switch (o.kind) {
      case PassOpKind::Add:
      case PassOpKind::Sub:
      case PassOpKind::Mul:
      case PassOpKind::Div:
        arithmetic(o.kind, reg_number(s.dst), s.a, s.b);
        break;
      case PassOpKind::AddStore:
      case PassOpKind::SubStore:
      case PassOpKind::MulStore: {
        int x = reg_number(&st_.reals[s.slot]);
        arithmetic(o.kind, x, s.a, s.b);
        int d = reg_number(s.dst);
        if (d != kScratch && d != x) movapd(reg(d), reg(x));
        break;
      }
      case PassOpKind::StoreReal: {
        int x = reg_number(&st_.reals[s.slot]);
        load(x, s.b);
        int d = reg_number(s.dst);
        if (d != kScratch && d != x) movapd(reg(d), reg(x));
        break;
      }
      case PassOpKind::Less:
      case PassOpKind::Greater:
      case PassOpKind::LessEqual:
      case PassOpKind::GreaterEqual:
      case PassOpKind::Equal:
      case PassOpKind::NotEqual: {
        int d = reg_number(s.dst);
        if (d == kScratch) break;  // a value nobody reads
        // An all-ones mask where the comparison holds, and with it 1.0.
        // (No operand is a NaN: one would have raised a flag first.)
        auto [x, y, predicate] = compare_mask(o.kind, s);
        load(kScratch, x);
        std::uint8_t how = predicate;  // (a lambda takes no structured binding)
        with(y, [&](const Xbyak::Operand& src) { cmpsd(reg(kScratch), src, how); });
        andpd(reg(kScratch), pool_pair(plan_.one));
        movapd(reg(d), reg(kScratch));
        break;
      }
      case PassOpKind::And:
      case PassOpKind::Or: {
        int d = reg_number(s.dst);
        if (d == kScratch) break;  // a value nobody reads
        // The masks of a != 0 and b != 0, and or or of them, and with it
        // 1.0. (No operand is a NaN: one would have raised a flag first.)
        // a is taken into the scratch first: dst may be a's register.
        movapd(reg(kScratch), reg_of(s.a));
        cmpneqsd(reg(kScratch), pool_entry(plan_.zero));
        if (d != reg_number(s.b)) movapd(reg(d), reg_of(s.b));
        cmpneqsd(reg(d), pool_entry(plan_.zero));
        if (o.kind == PassOpKind::And)
          andpd(reg(d), reg(kScratch));
        else
          orpd(reg(d), reg(kScratch));
        andpd(reg(d), pool_pair(plan_.one));
        break;
      }
      case PassOpKind::FloorDiv: {
        // The quotient, then its floor (mode 9: toward minus infinity, no
        // inexact flag); the floor of a finite number is exact.
        int d = reg_number(s.dst);
        arithmetic(PassOpKind::Div, d, s.a, s.b);
        roundsd(reg(d), reg(d), 9);
        break;
      }
      case PassOpKind::Choose:
        choose(reg_number(s.dst), reg_number(s.a), reg_number(s.b), reg_number(s.c));
        break;
      case PassOpKind::Copy: {
        int d = reg_number(s.dst);
        if (d != kScratch) load(d, s.a);
        break;
      }
      case PassOpKind::CondLess:
      case PassOpKind::CondGreater:
      case PassOpKind::CondLessEqual:
      case PassOpKind::CondGreaterEqual:
      case PassOpKind::CondEqual:
      case PassOpKind::CondNotEqual:
        condition(k, o, s);
        break;
      case PassOpKind::CondEnd:
        ucomisd(reg(in_reg(s.a)), pool_entry(plan_.zero));
        if (o.post_cond)
          je(other_way(k), T_NEAR);
        else
          jne(other_way(k), T_NEAR);
        break;
      case PassOpKind::QuietEnd:  // a NaN has raised a flag
        break;
      case PassOpKind::Call:
        call_bare(k, reinterpret_cast<const void*>(kFunctionTable[s.code].bare), s, false);
        break;
      case PassOpKind::Remainder:
        call_bare(k, reinterpret_cast<const void*>(&remainder_bare), s, true);
        break;
      case PassOpKind::Power:
        call_bare(k, reinterpret_cast<const void*>(&pow_bare), s, true);
        break;
      case PassOpKind::PowerBy:
        power_by(reg_number(s.dst), reg_number(s.a), static_cast<int>(*s.b));
        break;
      case PassOpKind::Sqrt: {
        // sqrtsd gives std::sqrt's bits (-0.0 for -0.0); a negative operand,
        // which the math layer reports, raises the invalid flag.
        // (The operand is taken into dst first: sqrtsd keeps the upper half
        // of its destination, which would make each pass wait for the last.)
        int d = reg_number(s.dst);
        if (d == kScratch) break;  // a value nobody reads
        load(d, s.b);
        sqrtsd(reg(d), reg(d));
        break;
      }
      case PassOpKind::Fabs: {
        int d = reg_number(s.dst);
        if (d == kScratch) break;  // a value nobody reads
        mov(rax, 0x7FFFFFFFFFFFFFFFull);  // every bit but the sign
        movq(reg(kScratch), rax);
        load(d, s.b);
        andpd(reg(d), reg(kScratch));
        break;
      }
      case PassOpKind::Floor:
      case PassOpKind::Ceil: {
        // Mode 9: toward minus infinity, 10: toward plus infinity, neither
        // with the inexact flag; std::floor's and std::ceil's bits, signed
        // zeros included.
        int d = reg_number(s.dst);
        if (d == kScratch) break;  // a value nobody reads
        load(d, s.b);  // as for sqrtsd
        roundsd(reg(d), reg(d), o.kind == PassOpKind::Floor ? 9 : 10);
        break;
      }
      case PassOpKind::LoadReal:
      case PassOpKind::LoadLong: {
        int d = reg_number(s.dst);
        if (d == kScratch) break;  // a value nobody reads
        if (o.kind == PassOpKind::LoadReal)
          load(d, s.a);
        else if (d != long_reg(s.slot))
          movapd(reg(d), reg(long_reg(s.slot)));
        break;
      }
      case PassOpKind::StoreLong:
        store_long_op(s);
        break;
      case PassOpKind::PopDouble:
      case PassOpKind::PopLong:
        pop_value(s, o.kind == PassOpKind::PopDouble ? 8 : 4);
        break;
      case PassOpKind::Random:
        random_draw(s);
        break;
      case PassOpKind::Push:
        push_double(s);
        break;
      case PassOpKind::Head:
        poll_point(k);
        break;
      // Kinds without machine code, and the poll that the entry and the
      // loop-back make: never met here (assemblable).
      case PassOpKind::Step:
      case PassOpKind::CondValue:
      case PassOpKind::QuietValue:
      case PassOpKind::Poll:
      case PassOpKind::Open:
      // Control words: what they do is caught up with where the code leaves.
      case PassOpKind::Close:
      case PassOpKind::Else:
      case PassOpKind::Skip:
      case PassOpKind::PushIf:
      case PassOpKind::PopIf:
      case PassOpKind::PushLoop:
      case PassOpKind::PopLoop:
        break;
      case PassOpKind::Word:
      case PassOpKind::Print:
      case PassOpKind::LoopBack:
      case PassOpKind::Inner:  // inner_loop
        ZORV_ASSERT(false);
        break;
    }
    for (int j = 0; j < touched_count; ++j) {
      int t = touched[j].place;
      if (temp_[t] < 0) continue;
      if (touched[j].written) movsd(home(t), reg(temp_[t]));
      temp_[t] = -1;
    }
    note_whole(o, whole);
  }

  // ---- Integer variables ----
  //
  // A value is whole where it is known to be an integer and no -0.0 (as a
  // double of that value converted back from 32 bits is): an integer
  // variable, a constant such as 7, sums and differences of whole values
  // (their rounding keeps them integers, and rounding to nearest, which the
  // run never changes, gives -0.0 only for -0.0 + -0.0 or -0.0 - 0.0),
  // comparisons, and and or, and choices and stores of whole values. (An
  // infinity or a NaN among them raises a flag first.) The facts hold within
  // one pass: the reals are not whole at its start.

  int place_index(const double* p) const {
    for (int k = 0; k < plan_.count; ++k)
      if (plan_.places[k].kind != PlaceKind::Long && plan_.places[k].at == p) return k;
    return -1;
  }
  int long_index(int slot) const {
    for (int k = 0; k < plan_.count; ++k)
      if (plan_.places[k].kind == PlaceKind::Long && plan_.places[k].slot == slot) return k;
    return -1;
  }
  int long_reg(int slot) const {
    int k = long_index(slot);
    int r = k < 0 ? -1 : where(k);
    ZORV_ASSERT(k < 0 || r >= 0);  // one in the frame is taken into a temporary
    return r < 0 ? kScratch : r;
  }

  bool is_whole(const double* p) const {
    int k = place_index(p);
    if (k < 0) return false;
    if (plan_.places[k].kind != PlaceKind::Constant) return whole_[k];
    double v = *p;
    return std::isfinite(v) && std::trunc(v) == v && !(v == 0.0 && std::signbit(v));
  }

  // Whether what operation o writes is whole, from its operands before it runs.
  bool gives_whole(const PassOp& o) const {
    const RunStep& s = o.step;
    switch (o.kind) {
      case PassOpKind::Add:
      case PassOpKind::Sub:
      case PassOpKind::AddStore:
      case PassOpKind::SubStore:
        return is_whole(s.a) && is_whole(s.b);
      case PassOpKind::Less:
      case PassOpKind::Greater:
      case PassOpKind::LessEqual:
      case PassOpKind::GreaterEqual:
      case PassOpKind::Equal:
      case PassOpKind::NotEqual:
      case PassOpKind::And:
      case PassOpKind::Or:
      case PassOpKind::LoadLong:
      case PassOpKind::PopLong:
        return true;
      case PassOpKind::Choose:
        return is_whole(s.b) && is_whole(s.c);
      case PassOpKind::StoreReal:
      case PassOpKind::StoreLong:
      case PassOpKind::Push:
        return is_whole(s.b);
      case PassOpKind::LoadReal:
        return is_whole(s.a);
      default:
        return false;
    }
  }

  void note_whole(const PassOp& o, bool whole) {
    const PassOpFacts& facts = facts_of(o.kind);
    if (facts.writes == OpWrites::None) return;
    if (int k = place_index(o.step.dst); k >= 0) whole_[k] = whole;
    if (facts.writes == OpWrites::RealDst)
      if (int k = place_index(&st_.reals[o.step.slot]); k >= 0) whole_[k] = whole;
  }

  // A store to an integer variable. A whole value is its own truncation,
  // and its conversion raises the invalid-operation flag exactly where it
  // lies outside the 32 bits (the pass is run again). Another value is
  // compared with the bounds (a NaN fails the second) and truncated; the
  // truncation is made by the integer conversion, which gives 0.0 and never
  // -0.0 as rounding toward zero would for -0.5.
  void store_long_op(const RunStep& s) {
    int x = reg_number(s.b);
    int l = long_reg(s.slot);
    if (is_whole(s.b)) {
      cvttsd2si(eax, reg(x));
      if (l != x) movapd(reg(l), reg(x));
    } else {
      ucomisd(reg(x), qword[rip + long_top_]);
      ja(rerun_, T_NEAR);
      ucomisd(reg(x), qword[rip + long_bottom_]);
      jb(rerun_, T_NEAR);
      cvttsd2si(eax, reg(x));
      cvtsi2sd(reg(l), eax);
    }
    int d = reg_number(s.dst);
    if (d != kScratch && d != x) movapd(reg(d), reg(x));
  }

  // The registers that hold a value operation k or one after it reads (the
  // reals, their saved values, the cells live across it), as bits.
  unsigned live_across(int k) {
    unsigned live = 0;
    for (int c = 0; c < plan_.count; ++c) {
      const Place& p = plan_.places[c];
      if (p.saved >= 0) live |= 1u << p.saved;
      if (p.reg < 0 || p.reg == kScratch) continue;
      if (p.kind != PlaceKind::Cell || (p.first_write < k && p.last_read >= k))
        live |= 1u << p.reg;
    }
    return live;
  }

  // dst = routine(b), or routine(a, b): a call of a bare routine (mathlib.h)
  // with the live registers kept in the frame; a NaN has the period run
  // again by the dispatch, which makes the report where it belongs. Nothing
  // is written to memory before that jump. The flags stay as the call
  // leaves them: the library clears none of its caller's, and raises a trap
  // flag only with an infinite or NaN result, which the routine reports or
  // gives as a NaN (an infinity the plain evaluation takes, as 10 to 5000,
  // the routine makes itself); where one rose all the same, the period
  // would be run again, which is exact. (Keeping the flags of the period
  // around the call and putting them back after it costs about 3 ns a call.)
  void call_bare(int k, const void* routine, const RunStep& s, bool two) {
    unsigned live = live_across(k);
    for (int r = 0; r < kPlaceRegisters; ++r)
      if (live & (1u << r)) movsd(qword[rsp + kSpill + 8 * r], reg(r));
    // An argument from its register as kept, or from its memory (where it
    // was taken into a temporary too, that memory still holds it).
    auto argument = [&](const Xmm& to, const double* p) {
      int c = place_index(p);
      ZORV_ASSERT(c >= 0);
      const Place& place = plan_.places[c];
      if (place.reg >= 0) {
        ZORV_ASSERT(live & (1u << place.reg));
        movsd(to, qword[rsp + kSpill + 8 * place.reg]);
      } else {
        movsd(to, home(c));
      }
    };
    if (two) {
      argument(xmm0, s.a);
      argument(xmm1, s.b);
    } else {
      argument(xmm0, s.b);
    }
    mov(rax, reinterpret_cast<std::uintptr_t>(routine));
    call(rax);
    movapd(reg(kScratch), xmm0);
    for (int r = 0; r < kPlaceRegisters; ++r)
      if (live & (1u << r)) movsd(reg(r), qword[rsp + kSpill + 8 * r]);
    ucomisd(reg(kScratch), reg(kScratch));  // a quiet NaN raises no flag
    jp(rerun_, T_NEAR);
    int d = reg_number(s.dst);
    if (d != kScratch) movapd(reg(d), reg(kScratch));
  }

  // dst = x ^ n for a constant integral n, 0 < |n| <= kPowerByLimit, as the
  // math layer computes it: square-and-multiply in extended precision on the
  // x87, the reciprocal for a negative n, then stored as a double, the same
  // instructions on the same values. 0 ^ n is 0.0 for n > 0 (the DOMAIN
  // report of n < 0 is the dispatch's); an infinite or NaN result has the
  // period run again (from a finite x the store traps "Overflow").
  void power_by(int d, int a, int n) {
    ZORV_ASSERT(n != 0 && n >= -kPowerByLimit && n <= kPowerByLimit);
    Xbyak::Label zero, done;
    movq(rax, reg(a));
    add(rax, rax);  // the sign dropped: 0 for either zero
    if (n < 0)
      jz(rerun_, T_NEAR);
    else
      jz(zero, T_NEAR);
    movsd(qword[rsp + kTemp], reg(a));
    fld(qword[rsp + kTemp]);  // st0 = base
    fld1();                   // st0 = result, st1 = base
    fxch(st1);                // st0 = base, st1 = result
    for (int m = n < 0 ? -n : n; m != 0;) {
      if (m & 1) fmul(st1, st0);  // result *= base
      m >>= 1;
      if (m != 0) fmul(st0, st0);  // base *= base
    }
    fstp(st0);  // st0 = result
    if (n < 0) {
      fld1();
      fdiv(st0, st1);  // st0 = 1 / result
      fstp(qword[rsp + kTemp]);
      fstp(st0);
    } else {
      fstp(qword[rsp + kTemp]);
    }
    mov(rax, qword[rsp + kTemp]);
    add(rax, rax);
    mov(rdx, 0xFFE0000000000000ull);  // an infinity's bits, shifted
    cmp(rax, rdx);
    jae(rerun_, T_NEAR);
    if (d != kScratch) movsd(reg(d), qword[rsp + kTemp]);
    if (n > 0) {
      jmp(done, T_NEAR);
      L(zero);
      if (d != kScratch) xorpd(reg(d), reg(d));
    }
    L(done);
  }

  // dst = t != 0 ? y : n, the bits of y or n picked by the mask of t != 0
  // (or of t == 0 where dst is n's register, so that n is read first).
  // (t is no NaN: one would have raised a flag first.)
  void choose(int d, int t, int y, int n) {
    if (d == kScratch) return;  // a value nobody reads
    if (y == n) {
      if (d != y) movapd(reg(d), reg(y));
      return;
    }
    bool on_no = d == n;
    int first = on_no ? n : y, other = on_no ? y : n;
    movapd(reg(kScratch), reg(t));
    if (on_no)
      cmpeqsd(reg(kScratch), pool_entry(plan_.zero));
    else
      cmpneqsd(reg(kScratch), pool_entry(plan_.zero));
    if (d != first) movapd(reg(d), reg(first));
    andpd(reg(d), reg(kScratch));  // first where the mask is set
    andnpd(reg(kScratch), reg(other));  // other where it is clear
    orpd(reg(d), reg(kScratch));
  }

  struct Mask {
    const double* x;        // the register compared
    const double* y;        // with this one
    std::uint8_t predicate;  // cmpsd's: 0 equal, 1 less, 2 less or equal, 4 not equal
  };

  // A comparison step as x PREDICATE y.
  static Mask compare_mask(PassOpKind kind, const RunStep& s) {
    switch (kind) {
      case PassOpKind::Less:
        return {s.a, s.b, 1};
      case PassOpKind::Greater:
        return {s.b, s.a, 1};
      case PassOpKind::LessEqual:
        return {s.a, s.b, 2};
      case PassOpKind::GreaterEqual:
        return {s.b, s.a, 2};
      case PassOpKind::Equal:
        return {s.a, s.b, 0};
      default:
        return {s.a, s.b, 4};
    }
  }

  // A comparison that gives the condition: left at k when it comes out
  // otherwise than recorded. After ucomisd x, y: x < y sets CF, x == y ZF.
  // (No operand is a NaN: one would have raised a flag, which the exit
  // looks at first.)
  void condition(int k, const PassOp& o, const RunStep& s) {
    Xbyak::Label& out = other_way(k);
    switch (comparison_of(o.kind)) {
      case PassOpKind::Less:  // a < b
        compare(s.a, s.b);
        o.post_cond ? jae(out, T_NEAR) : jb(out, T_NEAR);
        break;
      case PassOpKind::Greater:  // b < a
        compare(s.b, s.a);
        o.post_cond ? jae(out, T_NEAR) : jb(out, T_NEAR);
        break;
      case PassOpKind::LessEqual:  // not b < a
        compare(s.b, s.a);
        o.post_cond ? jb(out, T_NEAR) : jae(out, T_NEAR);
        break;
      case PassOpKind::GreaterEqual:  // not a < b
        compare(s.a, s.b);
        o.post_cond ? jb(out, T_NEAR) : jae(out, T_NEAR);
        break;
      case PassOpKind::Equal:
        compare(s.a, s.b);
        o.post_cond ? jne(out, T_NEAR) : je(out, T_NEAR);
        break;
      default:  // NotEqual
        compare(s.a, s.b);
        o.post_cond ? je(out, T_NEAR) : jne(out, T_NEAR);
        break;
    }
  }

  // ucomisd x, y, with x in a register (the scratch where it is in memory).
  void compare(const double* x, const double* y) {
    int r = in_reg(x);
    with(y, [&](const Xbyak::Operand& src) { ucomisd(reg(r), src); });
  }

  // The exit of operation k, shared by every copy of the body.
  Xbyak::Label& exit_label(int k) {
    ZORV_ASSERT(facts_of(seq_.op[k]->kind).guard || seq_.op[k]->kind == PassOpKind::Head);
    used_exit_[k] = true;
    return exits_[k];
  }

  // Where condition k goes when it comes out the other way: to the code of
  // the path that branches there, its facts of whole values as they stand;
  // else out by its exit.
  Xbyak::Label& other_way(int k) {
    // (The condition of an inner loop run in place ends its repeat.)
    if (seq_.inner[k] >= 0) {
      ZORV_ASSERT(inner_done_);
      return *inner_done_;
    }
    int j = member_at(tree_, seq_.member[k], seq_.k[k]);
    if (j < 0) return exit_label(k);
    ZORV_ASSERT(starts_);
    std::memcpy(fork_whole_[j], whole_, sizeof whole_);
    return starts_[j];
  }

  // The poll after each copy of the pass: the flags, the poll of the head,
  // the saved values, and back to the next copy. After Escape the written reals
  // go to memory; where no key can be waiting any more, the passes go on
  // without polls.
  void polls() {
    if (!st_.platform.keyboard) return;
    Xbyak::Label escape;
    for (int copy = 0; copy < kQuietPasses; ++copy) {
      L(poll_[copy]);
      check_flags();
      for (int r = 0; r < kPlaceRegisters; ++r) movsd(qword[rsp + kSpill + 8 * r], reg(r));
      mov(rdi, rbx);
      mov(rax, reinterpret_cast<std::uintptr_t>(&zorv_native_poll));
      call(rax);
      // The flags as the pass left them (none raised): a flag the poll may
      // raise is no trap of the pass.
      ldmxcsr(dword[rsp + kWork]);
      for (int r = 0; r < kPlaceRegisters; ++r) movsd(reg(r), qword[rsp + kSpill + 8 * r]);
      cmp(eax, kPolledEscape);
      je(escape, T_NEAR);
      save_reals();
      cmp(eax, kPolledNoMore);
      je(quiet_, T_NEAR);
      jmp(polled_[copy], T_NEAR);
    }
    L(escape);
    store_reals(false);
    store_depth();
    mov(eax, kNativeEscape);
    jmp(done_, T_NEAR);
  }

  // The depth in r14 to memory, for a pass that pops or pushes.
  void store_depth() {
    if (!stack_) return;
    mov(rax, reinterpret_cast<std::uintptr_t>(&st_.value_depth));
    mov(word[rax], r14w);
  }

  // The register of written place k's value now or at the period's start,
  // taken into the scratch from the frame where it has none.
  int value_reg(int k, bool saved) {
    const Place& p = plan_.places[k];
    if (saved ? p.saved >= 0 : p.reg >= 0) return saved ? p.saved : p.reg;
    movsd(reg(kScratch), saved ? saved_home(k) : home(k));
    return kScratch;
  }

  // The reals and integer variables that the members write, to memory:
  // their values now, or at the period's start. (Every exit writes back
  // all of them, its record's and those another member wrote in the period.)
  void store_reals(bool saved) {
    for (int k = 0; k < plan_.count; ++k) {
      const Place& p = plan_.places[k];
      if (!p.written) continue;
      if (p.kind == PlaceKind::Real) store_double(p.at, reg(value_reg(k, saved)));
      if (p.kind == PlaceKind::Long) store_long(p.slot, reg(value_reg(k, saved)));
    }
  }

  // Each exit as its record says: the reals and the cells live at the guard
  // to memory, and the member's guard operation, which the dispatch acts on
  // again (given as member * kPassOps + operation).
  void exits() {
    for (int k = 0; k < seq_.count; ++k) {
      if (!used_exit_[k]) continue;
      int m = seq_.member[k];
      const PassTrace& tr = *tree_.member[m];
      const PassOp& o = *seq_.op[k];
      ZORV_ASSERT(seq_.inner[k] < 0 || seq_.inner_end[k] >= 0);  // no inner loop's own
      ZORV_ASSERT(&tr.ops[seq_.k[k]] == &o);
      L(exits_[k]);
      check_flags();
      store_reals(false);
      // (A head's poll has no record: no cell lives across a control word.)
      if (o.exit >= 0) {
        const PassExit& x = tr.exits[o.exit];
        ZORV_ASSERT(x.op == seq_.k[k]);
        for (int c = 0; c < x.cell_count; ++c) {
          int cell = place_index(x.cells[c]);
          ZORV_ASSERT(cell >= 0 && where(cell) != kScratch);
          store_double(x.cells[c], reg(in_reg(x.cells[c])));
        }
      }
      store_depth();
      mov(eax, m * kPassOps + seq_.k[k]);
      jmp(done_, T_NEAR);
    }
    L(rerun_);
    store_reals(true);
    save_stack(false);
    mov(eax, kNativeRerun);
    L(done_);
    ldmxcsr(dword[rsp + kSaved]);
    add(rsp, frame_bytes());
    if (inner_) pop(r15);
    if (stack_) pop(r14);
    pop(r13);
    pop(r12);
    pop(rbx);
    ret();
    // The bounds of the values an integer variable takes.
    align(8);
    L(long_top_);
    dq(std::bit_cast<std::uint64_t>(2147483647.0));
    L(long_bottom_);
    dq(std::bit_cast<std::uint64_t>(-2147483648.0));
    L(random_scale_);
    dq(std::bit_cast<std::uint64_t>(32767.0));
    // The literal pool: each entry a double and a zero, for andpd's 16 bytes.
    align(16);
    for (int e = 0; e < plan_.pool_count; ++e) {
      L(pool_[e]);
      dq(std::bit_cast<std::uint64_t>(plan_.pool[e]));
      dq(0);
    }
  }

  const CalcState& st_;
  const Tree& tree_;
  const Seq& seq_;
  const Plan& plan_;
  Xbyak::Label exits_[kSeqOps];        // by operation of the layout
  bool used_exit_[kSeqOps] = {};       // the operation has an exit
  Xbyak::Label* starts_ = nullptr;     // the code of each member in the pass being made
  bool fork_whole_[kTreeMembers][kMaxPlaces] = {};  // whole_ at the guard a member
                                                    // branches from
  Xbyak::Label poll_[kQuietPasses];    // the poll after each copy of the pass
  Xbyak::Label polled_[kQuietPasses];  // the pass after it
  Xbyak::Label quiet_;                 // passes that poll no more
  Xbyak::Label rerun_;
  Xbyak::Label done_;
  Xbyak::Label* inner_done_ = nullptr;  // the end of the inner loop being made
  bool polling_ = false;            // the passes being made poll
  Xbyak::Label long_top_;          // 2147483647.0, after the code
  Xbyak::Label long_bottom_;       // -2147483648.0
  bool whole_[kMaxPlaces] = {};    // by place: its value in the pass so far is whole
  bool stack_ = false;             // the pass pops or pushes: the value stack is saved
  bool random_ = false;            // the pass draws: the random state is saved
  bool inner_ = false;             // inner loops run in place: their passes counted in r15
  Xbyak::Label random_scale_;      // 32767.0, after the code
  Xbyak::Label pool_[kMaxPlaces + 2];  // the literal pool, after the code
  int temp_[kMaxPlaces];               // by place: its temporary in this operation; -1 none
};

}  // namespace

struct NativeCode {
  std::unique_ptr<Xbyak::CodeGenerator> code;  // the machine code, read and execute only
  int (*run)(CalcState*, int) = nullptr;       // its entry: the state, and 1 for passes that poll
  Tree tree;                                   // the tree it was made for, whole
  int built = 0;                               // the members it holds: all, or the top alone
  std::uint64_t moves = 0;                     // PassTraces::moves when it was last found
                                               // made for the tree as it stands
};

void NativeCodeFree::operator()(NativeCode* code) const noexcept { delete code; }

bool native_loops_built() { return true; }

namespace {

// The code was made for `tree` as it stands.
bool made_for(const NativeCode& code, const Tree& tree) {
  const Tree& made = code.tree;
  if (made.count != tree.count || made.inner_count != tree.inner_count) return false;
  for (int m = 0; m < tree.count; ++m)
    if (made.index[m] != tree.index[m] || made.serial[m] != tree.serial[m]) return false;
  for (int i = 0; i < tree.inner_count; ++i)
    if (made.inner[i].index != tree.inner[i].index || made.inner[i].serial != tree.inner[i].serial)
      return false;
  return true;
}

// The plan of the code of `tree`, laid out in `seq`.
void make_plan(const CalcState& st, const Tree& tree, Seq& seq, Plan& plan) {
  lay_out(tree, seq);
  if (seq.over || !tree.ok) {
    plan.ok = false;
    return;
  }
  find_places(plan, st, seq);
  if (plan.ok) take_registers(plan, st, seq);
}

// The first `members` of a tree, with their inner loops (which follow the
// members' order).
Tree first_members(const Tree& whole, int members) {
  Tree tree = whole;
  tree.count = members;
  while (tree.inner_count > 0 && tree.inner[tree.inner_count - 1].member >= members)
    --tree.inner_count;
  return tree;
}

// The code of the first `members` of a tree, or null when it cannot be had
// (operations it cannot do, too few registers, too much code, memory refused).
NativeCode* assemble(CalcState& st, const Tree& whole, int members) {
  Tree tree = first_members(whole, members);
  std::unique_ptr<Seq> seq(new (std::nothrow) Seq);
  std::unique_ptr<Plan> plan(new (std::nothrow) Plan);
  if (!seq || !plan) return nullptr;
  make_plan(st, tree, *seq, *plan);
  if (!plan->ok || !gate_allows(st.gate)) return nullptr;
  try {
    std::unique_ptr<NativeCode> code(new (std::nothrow) NativeCode);
    if (!code) return nullptr;
    code->code.reset(new (std::nothrow) PassCodeMaker(st, tree, *seq, *plan));
    if (!code->code) return nullptr;
    code->code->setProtectModeRE();
    code->run = code->code->getCode<int (*)(CalcState*, int)>();
    code->tree = whole;
    code->built = members;
    return code.release();
  } catch (const Xbyak::Error&) {
    return nullptr;
  }
}

// The code of a tree: all its members, or where that cannot be had, its top alone.
NativeCode* assemble(CalcState& st, const Tree& tree) {
  if (!tree.ok) return nullptr;
  NativeCode* code = assemble(st, tree, tree.count);
  if (!code && tree.count > 1) code = assemble(st, tree, 1);
  return code;
}

// The trace whose code runs the passes of `tr`, and its tree: the root that
// `tr` branches from, where `tr` is a member of its tree; else `tr`.
const PassTrace& top_of(const CalcState& st, const PassTrace& tr, Tree& tree) {
  const PassTraces& p = *st.loop->passes;
  if (tr.owner >= 0) {
    const PassTrace& root = p.traces[tr.owner];
    if (root.serial == tr.owner_serial && is_ready(root.life) && root.epoch == tr.epoch &&
        root.generation == tr.generation && root.life != TraceLife::NoNative) {
      collect_tree(st, root, tr.owner, tree);
      for (int m = 1; m < tree.count; ++m)
        if (tree.member[m] == &tr) return root;
    }
  }
  collect_tree(st, tr, static_cast<int>(&tr - p.traces), tree);
  return tr;
}

}  // namespace

RegisterPlan plan_registers(const CalcState& st, const PassTrace& tr) {
  RegisterPlan out;
  Tree tree;
  top_of(st, tr, tree);
  if (!tree.ok) return out;
  std::unique_ptr<Seq> seq(new Seq);
  std::unique_ptr<Plan> plan(new Plan);
  make_plan(st, tree, *seq, *plan);
  if (!plan->ok && tree.count > 1) {
    // (The code is made for the top alone then.)
    tree = first_members(tree, 1);
    *plan = Plan{};
    make_plan(st, tree, *seq, *plan);
  }
  if (!plan->ok) return out;
  static_assert(kPlanPlaces == kMaxPlaces);
  for (int k = 0; k < plan->count; ++k) {
    const Place& place = plan->places[k];
    out.at[k] = place.at;
    out.reg[k] = place.reg;
    out.saved[k] = place.saved;
    out.slot[k] = place.slot;
    out.frame[k] = place.frame;
    out.saved_frame[k] = place.saved_frame;
    out.pool[k] = place.pool;
  }
  out.temps = plan->temps;
  out.count = plan->count;
  out.zero = plan->zero;
  out.one = plan->one;
  out.tree_count = tree.count;
  for (int m = 0; m < tree.count; ++m) {
    out.tree_trace[m] = tree.index[m];
    out.tree_from[m] = tree.from[m];
  }
  out.inner_count = tree.inner_count;
  for (int i = 0; i < tree.inner_count; ++i) {
    out.inner_member[i] = tree.index[tree.inner[i].member];
    out.inner_op[i] = tree.inner[i].op;
    out.inner_trace[i] = tree.inner[i].index;
  }
  out.ok = true;
  return out;
}

namespace {

// The code that runs the passes of `tr` as it stood at the last look,
// where no trace's life has moved since (and so no path was recorded or
// linked): that of `tr` or of the root whose tree holds it; else null.
PassTrace* code_as_it_stood(PassTraces& p, PassTrace& tr) {
  if (tr.life == TraceLife::Native && tr.native->moves == p.moves) return &tr;
  if (tr.owner < 0) return nullptr;
  PassTrace& root = p.traces[tr.owner];
  if (root.life != TraceLife::Native || root.native->moves != p.moves) return nullptr;
  const NativeCode& code = *root.native;
  for (int m = 1; m < code.built; ++m)
    if (code.tree.member[m] == &tr && code.tree.serial[m] == tr.serial) return &root;
  return nullptr;
}

// The inner loops the code runs in place go on as their loop-backs would
// here: the control stack as deep as when they were recorded (with room
// for the record of a loop's "{"), and the reader free to stay at their
// heads. (Their traces are current with the top: attach_inners takes only
// those of its epoch and generation.)
bool inner_loops_fit(CalcState& st, const NativeCode& code) {
  if (st.control_depth != code.tree.entry_depth ||
      static_cast<std::size_t>(st.control_depth + code.tree.word_room + kLoopRecordBytes) >
          kStackBytes)
    return false;
  for (int i = 0; i < code.tree.inner_count; ++i) {
    const PassTrace& in = *code.tree.inner[i].trace;
    if (in.head_entry != in.actions[in.count - 1].entry && !hold_for_tape(*st.reader, in.head_mark))
      return false;
  }
  return true;
}

// The trace whose code runs the passes of `tr`, its code made for its tree
// as it stands where it can be (else NoNative).
PassTrace& code_for(CalcState& st, PassTrace& tr) {
  PassTraces& p = *st.loop->passes;
  if (PassTrace* top = code_as_it_stood(p, tr)) return *top;
  Tree tree;
  auto& top = const_cast<PassTrace&>(top_of(st, tr, tree));
  if (top.life == TraceLife::NoNative) return top;
  // The paths that follow from its guards have changed: the code is made again.
  if (top.life == TraceLife::Native && !made_for(*top.native, tree))
    move_life(st, top, TraceLife::Ready);
  if (top.life == TraceLife::Ready) {
    top.native.reset(assemble(st, tree));
    move_life(st, top, top.native ? TraceLife::Native : TraceLife::NoNative);
  }
  if (top.native) top.native->moves = p.moves;
  return top;
}

}  // namespace

int run_native(CalcState& st, PassTrace& tr, const PassTrace*& where) {
  where = &tr;
  if (!st.platform.native || st.flags != 0) return kNativeNotRun;
  PassTrace& top = code_for(st, tr);
  if (top.life == TraceLife::NoNative) return kNativeNotRun;
  ZORV_ASSERT(top.life == TraceLife::Native && top.native);
  const NativeCode& code = *top.native;
  // The pushes of every member's control words fit (or they raise their
  // report in the dispatch).
  if (static_cast<std::size_t>(st.control_depth + code.tree.word_room) > kStackBytes)
    return kNativeNotRun;
  if (code.tree.inner_count > 0 && !inner_loops_fit(st, code)) return kNativeNotRun;
  if (st.platform.native_runs) ++*st.platform.native_runs;
#if defined(ZORV_CHECKS)
  if (tr.owner >= 0) ++native_path_runs;
#endif
  bool polls = st.platform.keyboard && st.platform.keyboard->may_have_key();
  int at = code.run(&st, polls ? 1 : 0);
  if (at >= 0) {
    int m = at / kPassOps;
    at %= kPassOps;
    where = code.tree.member[m];
    ZORV_ASSERT(m < code.built && at >= 1 && at < where->op_count);
  }
  ZORV_ASSERT(at == kNativeRerun || at == kNativeEscape || at >= 1);
  if (at == kNativeRerun && st.platform.native_reruns) ++*st.platform.native_reruns;
  return at;
}

#else  // no native loops in this build

struct NativeCode {};

void NativeCodeFree::operator()(NativeCode* code) const noexcept { delete code; }

bool native_loops_built() { return false; }

RegisterPlan plan_registers(const CalcState&, const PassTrace&) { return RegisterPlan{}; }

int run_native(CalcState&, PassTrace& tr, const PassTrace*& where) {
  where = &tr;
  return kNativeNotRun;
}

#endif

}  // namespace zorv
