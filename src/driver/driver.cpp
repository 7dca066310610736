/*
 * Sets finished without reading input or writing the result buffer; formatting yields empty text.
 */
#include "driver/driver.h"

namespace zorv {
void next_result(CalcState& st, char*) { st.finished = true; }
void format_result(CalcState&, char* dest, const char*) { dest[0] = '\0'; }
}  // namespace zorv
