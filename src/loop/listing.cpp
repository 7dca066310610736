#include "loop/listing.h"

#include <cstdio>

#include "expr/functions.h"
#include "loop/native.h"

namespace zorv {
namespace {

// The name of a variable slot: A to Z, then a to z.
char slot_letter(int slot) { return static_cast<char>(slot < 26 ? 'A' + slot : 'a' + slot - 26); }

// A place by what it is, as the listing names it.
std::string place_name(const CalcState& st, const PassAction& a, const double* p) {
  char buf[48];
  if (is_real_variable(st, p)) {
    std::snprintf(buf, sizeof buf, "r:%c", slot_letter(static_cast<int>(p - st.reals)));
  } else if (a.program && p >= a.program->constants && p < a.program->constants + kProgramCells) {
    std::snprintf(buf, sizeof buf, "k=%.17g", *p);
  } else if (a.program && p >= a.program->frame && p < a.program->frame + kProgramCells) {
    std::snprintf(buf, sizeof buf, "c%d", static_cast<int>(p - a.program->frame));
  } else {
    std::snprintf(buf, sizeof buf, "?");
  }
  return buf;
}

// A place of the operation of action `a`, or of the form of an earlier
// action k (a step that takes another's result), named as cN@k.
std::string place_name(const CalcState& st, const PassTrace& tr, const PassAction& a,
                       const double* p) {
  std::string name = place_name(st, a, p);
  for (int k = 0; k < tr.count && name == "?"; ++k) {
    name = place_name(st, tr.actions[k], p);
    if (name != "?") name += "@" + std::to_string(k);
  }
  return name;
}

// An integer variable, as the listing names it.
std::string long_name(int slot) { return std::string("l:") + slot_letter(slot); }

// Where place k of the plan lives: xN a register, fN a slot of the frame,
// pN an entry of the literal pool, "-" nowhere.
std::string home_name(const RegisterPlan& plan, int k) {
  if (plan.reg[k] >= 0) return " x" + std::to_string(plan.reg[k]);
  if (plan.frame[k] >= 0) return " f" + std::to_string(plan.frame[k]);
  if (plan.pool[k] >= 0) return " p" + std::to_string(plan.pool[k]);
  return " -";
}

std::string long_register_name(const RegisterPlan& plan, int slot) {
  if (!plan.ok) return "";
  for (int k = 0; k < plan.count; ++k)
    if (!plan.at[k] && plan.slot[k] == slot) return home_name(plan, k);
  return " -";
}

std::string register_name(const RegisterPlan& plan, const double* p) {
  if (!plan.ok) return "";
  for (int k = 0; k < plan.count; ++k)
    if (plan.at[k] == p) return home_name(plan, k);
  return " -";
}

// The exit records of `tr` on one line: each guard's operation, the action
// the cursor is left after, the state the host takes ("word": the one its
// control word left), a pending record pushed, the live cells, the path it
// goes on to the other way (index and operation; "none": not to be had);
// then the variables written back.
std::string exits_line(const CalcState& st, const PassTrace& tr) {
  std::string out = "exits:";
  char buf[64];
  for (int e = 0; e < tr.exit_count; ++e) {
    const PassExit& x = tr.exits[e];
    std::snprintf(buf, sizeof buf, "%s %d @%d", e ? "," : "", x.op, x.action);
    out += buf;
    if (x.kind == ExitKind::Word) {
      out += " word";
    } else {
      std::snprintf(buf, sizeof buf, " s%d", x.state);
      out += buf;
    }
    if (x.kind == ExitKind::Print) out += " print";
    if (x.kind == ExitKind::Inner) out += " inner";
    if (x.open >= 0) out += " open @" + std::to_string(x.open);
    for (int c = 0; c < x.cell_count; ++c)
      out += " " + place_name(st, tr.actions[x.action], x.cells[c]);
    if (x.cells_over) out += " ...";
    if (x.side >= 0) {
      std::snprintf(buf, sizeof buf, " -> p%d:%d", x.side, x.side_op);
      out += buf;
    } else if (x.no_side) {
      out += " -> none";
    }
  }
  if (tr.exit_count > 0 && (tr.exits[0].reals != 0 || tr.exits[0].longs != 0)) {
    out += "; writes";
    for (int slot = 0; slot < kSlots; ++slot)
      if (tr.exits[0].reals >> slot & 1) out += std::string(" r:") + slot_letter(slot);
    for (int slot = 0; slot < kSlots; ++slot)
      if (tr.exits[0].longs >> slot & 1) out += " " + long_name(slot);
  }
  return out + "\n";
}

}  // namespace

std::string dump(const CalcState& st, const PassTrace& tr) {
  RegisterPlan plan = plan_registers(st, tr);
  std::string out;
  for (int k = 0; k < tr.op_count; ++k) {
    const PassOp& op = tr.ops[k];
    const PassOpFacts& facts = facts_of(op.kind);
    const PassAction& a = tr.actions[op.action];
    char head[48];
    std::snprintf(head, sizeof head, "%d %s @%d", k, facts.name, op.action);
    out += head;
    auto name = [&](const double* p) { return place_name(st, tr, a, p) + register_name(plan, p); };
    auto integer = [&] { return long_name(op.step.slot) + long_register_name(plan, op.step.slot); };
    const char* sep = " ";
    for (auto [bit, p] :
         {std::pair{kReadsA, op.step.a}, {kReadsB, op.step.b}, {kReadsC, op.step.c}})
      if (facts.reads & bit) {
        out += sep + name(p);
        sep = ", ";
      }
    if (facts.reads & kReadsLong) out += sep + integer();
    if (facts.writes != OpWrites::None) {
      out += " ->";
      if (facts.writes == OpWrites::RealDst) out += " " + name(&st.reals[op.step.slot]) + ",";
      if (facts.writes == OpWrites::LongDst) out += " " + integer() + ",";
      out += " " + name(op.step.dst);
    }
    if (op.kind == PassOpKind::Call && op.step.code < kFunctionCount)
      out += std::string(" [") + kFunctionTable[op.step.code].name + "]";
    if (op.kind == PassOpKind::PowerBy) out += " ^" + std::to_string(static_cast<int>(*op.step.b));
    if (facts.guard && op.kind != PassOpKind::LoopBack && op.kind != PassOpKind::Print &&
        op.kind != PassOpKind::Word)
      out += op.post_cond ? " ; holds" : " ; fails";
    out += "\n";
  }
  out += exits_line(st, tr);
  if (plan.ok) {
    std::string regs;
    for (int k = 0; k < plan.count; ++k)
      if (plan.saved[k] >= 0 || plan.saved_frame[k] >= 0)
        regs += " saved " +
                (plan.at[k] ? place_name(st, tr.actions[0], plan.at[k]) : long_name(plan.slot[k])) +
                (plan.saved[k] >= 0 ? " x" + std::to_string(plan.saved[k])
                                    : " f" + std::to_string(plan.saved_frame[k]));
    if (plan.zero >= 0) regs += " zero p" + std::to_string(plan.zero);
    if (plan.one >= 0) regs += " one p" + std::to_string(plan.one);
    if (plan.temps > 0) regs += " temps " + std::to_string(plan.temps);
    // The code that runs the trace holds these traces: the top, then each
    // path with the operation after which its code begins.
    if (plan.tree_count > 1) {
      regs += " tree p" + std::to_string(plan.tree_trace[0]);
      for (int m = 1; m < plan.tree_count; ++m)
        regs += " p" + std::to_string(plan.tree_trace[m]) + ":" + std::to_string(plan.tree_from[m]);
    }
    for (int i = 0; i < plan.inner_count; ++i)
      regs += " inner p" + std::to_string(plan.inner_member[i]) + ":" +
              std::to_string(plan.inner_op[i]) + " runs p" + std::to_string(plan.inner_trace[i]);
    out += "native:" + regs + "\n";
  }
  return out;
}

}  // namespace zorv
