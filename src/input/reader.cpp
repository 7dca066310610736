#include "input/reader.h"

#include "state/state.h"

namespace zorv {
TokenReader::~TokenReader() = default;
std::unique_ptr<TokenReader> reader_create(AllocGate&, RunWide& run, OutputSink& sink,
                                           ByteSource* standard_input, ByteSource* stream,
                                           bool show_lines) {
  auto r = std::make_unique<TokenReader>();
  r->run = &run;
  r->sink = &sink;
  r->standard_input = standard_input;
  reader_init(*r, stream, show_lines, true);
  return r;
}
void reader_init(TokenReader& r, ByteSource* stream, bool, bool first_input) {
  r.stream = stream;
  if (!first_input && !stream) r.stream = r.standard_input;
  r.eof = false;
}
void read_token(TokenReader& r) { r.eof = true; }
Mark take_mark(TokenReader& r) { return Mark{r.token_pos, r.input_id}; }
bool rewind_to(TokenReader&, const Mark&) { return false; }
}  // namespace zorv
