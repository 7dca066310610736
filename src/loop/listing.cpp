#include "loop/listing.h"

#include <cstdio>

#include "loop/native.h"

namespace zorv {
namespace {

// The name of a variable slot: A to Z, then a to z.
char slot_letter(int slot) { return static_cast<char>(slot < 26 ? 'A' + slot : 'a' + slot - 26); }

// A place by what it is, as the listing names it.
std::string place_name(const CalcState& st, const PassAction& a, const double* p) {
  char buf[48];
  if (p >= st.reals && p < st.reals + kSlots) {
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

// An integer variable, as the listing names it.
std::string long_name(int slot) { return std::string("l:") + slot_letter(slot); }

std::string long_register_name(const RegisterPlan& plan, int slot) {
  if (!plan.ok) return "";
  for (int k = 0; k < plan.count; ++k)
    if (!plan.at[k] && plan.slot[k] == slot)
      return plan.reg[k] < 0 ? " -" : " x" + std::to_string(plan.reg[k]);
  return " -";
}

std::string register_name(const RegisterPlan& plan, const double* p) {
  if (!plan.ok) return "";
  for (int k = 0; k < plan.count; ++k)
    if (plan.at[k] == p) return plan.reg[k] < 0 ? " -" : " x" + std::to_string(plan.reg[k]);
  return " -";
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
    auto name = [&](const double* p) { return place_name(st, a, p) + register_name(plan, p); };
    auto integer = [&] { return long_name(op.step.slot) + long_register_name(plan, op.step.slot); };
    const char* sep = " ";
    for (auto [bit, p] : {std::pair{kReadsA, op.step.a}, {kReadsB, op.step.b}, {kReadsC, op.step.c}})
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
    if (facts.guard && op.kind != PassOpKind::LoopBack && op.kind != PassOpKind::Print &&
        op.kind != PassOpKind::Word)
      out += op.post_cond ? " ; holds" : " ; fails";
    out += "\n";
  }
  if (plan.ok) {
    std::string regs;
    for (int k = 0; k < plan.count; ++k)
      if (plan.saved[k] >= 0)
        regs += " saved " +
                (plan.at[k] ? place_name(st, tr.actions[0], plan.at[k]) : long_name(plan.slot[k])) +
                " x" + std::to_string(plan.saved[k]);
    if (plan.zero >= 0) regs += " zero x" + std::to_string(plan.zero);
    if (plan.one >= 0) regs += " one x" + std::to_string(plan.one);
    out += "native:" + regs + "\n";
  }
  return out;
}

}  // namespace zorv
