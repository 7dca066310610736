/*
 * Clears the recording, block, loop and text state first, and only then moves the reader on.
 */
#include "driver/recover.h"

#include "driver/cursor.h"
#include "loop/record.h"

namespace zorv {

void recover_after_report(CalcState& st) {
  if (st.recording_pass) stop_recording(st);
  drop_tape(st);
  st.control_depth = 0;
  st.open_loop_records = 0;
  st.skip_depth = 0;
  st.cond = st.loop_cond = false;
  // With read_pos equal to fill_len, no sub-token of the old text remains.
  st.read_pos = st.fill_len = st.resume_pos = 0;
  st.current = CurrentText{};
  st.current.text = st.expansion.get();
  st.expansion[0] = '\0';
  skip_to_next_line(*st.reader);
}

}  // namespace zorv
