#include "expr/evaluate.h"

#include "expr/reduce.h"
#include "expr/scanner.h"

namespace zorv {

double evaluate(CalcState& st, const char* text) {
  // One list per thread, sized for the longest sub-token; the scan writes
  // each cell as it reaches it, so nothing is cleared here.
  static thread_local ItemList items;
  int max_prio = scan_expression(st, text, items);
  return reduce_items(st, items, max_prio);
}

}  // namespace zorv
