#include "app/line_editor.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "app/interrupts.h"
#include "app/line_signals.h"
#include "input/byte_source.h"

#ifndef ZORV_LINE_EDITING
#define ZORV_LINE_EDITING 0
#endif

#if ZORV_LINE_EDITING
#include <histedit.h>
#include <locale.h>
#include <wchar.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#endif

namespace zorv {
namespace {

// Before each wait for what is typed at the terminal: the results so far
// go out, wherever standard output goes, and a line counter on this
// terminal makes room for the echo of the line.
void before_typing(OutputSink& sink, int fd) {
  sink.flush_out();
  sink.clear_counter_on(fd);
}

// A terminal read through its own line discipline.
class TerminalSource final : public ByteSource {
 public:
  TerminalSource(int fd, OutputSink& sink) : fd_(fd), plain_(fd), sink_(sink) {}
  long read(char* buf, std::size_t n) override {
    before_typing(sink_, fd_);
    // A Ctrl-C at the prompt drops the line typed (the terminal's own
    // discipline does so) and ends no later loop.
    forget_interrupt();
    long got = plain_.read(buf, n);
    forget_interrupt();
    return got;
  }
  bool seek(std::int64_t) override { return false; }

 private:
  int fd_;            // the terminal
  FdSource plain_;    // the terminal's descriptor, not owned
  OutputSink& sink_;  // told before each read
};

#if ZORV_LINE_EDITING

// The user's character set for the time of an editor call, and only in this
// thread: the process's own locale stays "C" (numbers are read and written
// with '.').
class CharacterSet {
 public:
  explicit CharacterSet(locale_t ctype) : previous_(ctype ? ::uselocale(ctype) : nullptr) {}
  ~CharacterSet() {
    if (previous_) ::uselocale(previous_);
  }
  CharacterSet(const CharacterSet&) = delete;
  CharacterSet& operator=(const CharacterSet&) = delete;

 private:
  locale_t previous_;
};

// A byte that starts no character of the user's character set reaches the
// editor as one of these code points, and leaves it as the same byte again.
constexpr wchar_t kRawByteBase = 0xDC00;
bool is_raw_byte(wchar_t c) { return c >= kRawByteBase && c <= kRawByteBase + 0xFF; }

// Lines through libedit.
class LineEditor final : public ByteSource {
 public:
  LineEditor(int fd, OutputSink& sink) : fd_(fd), sink_(sink), plain_(fd) {}
  ~LineEditor() override;
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;
  long read(char* buf, std::size_t n) override;
  bool seek(std::int64_t) override { return false; }

 private:
  static int read_character(EditLine* el, wchar_t* out);
  static wchar_t* no_prompt(EditLine*) {
    static wchar_t none[1] = {L'\0'};
    return none;
  }
  static unsigned char end_or_delete(EditLine* el, int key);
  static unsigned char drop_line(EditLine* el, int key);
  bool start();
  void set_up_editor();
  long next_line();
  int next_character(wchar_t* out);
  bool read_byte(unsigned char* byte, int* result);
  void put_line(const wchar_t* text, int count);

  struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  struct FreeLocale {
    void operator()(locale_t l) const { ::freelocale(l); }
  };
  struct EndHistory {
    void operator()(HistoryW* h) const { history_wend(h); }
  };

  int fd_;                       // the terminal (standard input)
  OutputSink& sink_;             // told before each wait for a line
  FdSource plain_;               // the terminal read plainly, when the editor is not up
  bool started_ = false;         // start() has run
  bool editing_ = false;         // lines come through the editor
  bool ended_ = false;           // the end of the input was typed
  bool closed_ = false;          // the terminal reported the end of its data
  bool read_failed_ = false;     // a read of the terminal failed
  termios start_modes_{};        // the terminal's modes before the editor
  termios edit_modes_{};         // the editor's modes, for after a stop
  bool edit_modes_known_ = false;  // edit_modes_ were taken in this line
  std::unique_ptr<FILE, CloseFile> display_;  // the terminal, written to by the editor
  std::unique_ptr<std::remove_pointer_t<locale_t>, FreeLocale> ctype_;  // the user's character set
  std::unique_ptr<HistoryW, EndHistory> history_;  // the lines typed in this run
  EditLine* el_ = nullptr;       // the editor, once up (ended by hand: see the destructor)
  std::string line_;             // the finished line's bytes and its line end
  std::size_t given_ = 0;        // bytes of line_ already read
  unsigned char pending_[MB_LEN_MAX] = {};  // bytes read, not yet a character
  std::size_t pending_len_ = 0;  // count of pending_
  std::size_t raw_run_ = 0;      // bytes at the start of pending_ to pass on as raw bytes
};

// The editor's end puts its idea of the terminal's modes back: a process in
// the background leaves the terminal alone (and the editor to the process's
// end), as it would be stopped for touching it.
LineEditor::~LineEditor() {
  if (!el_ || !may_set_modes(fd_)) return;
  {
    CharacterSet cs(ctype_.get());
    el_end(el_);
  }
  ::tcsetattr(fd_, TCSANOW, &start_modes_);
}

// The descriptor the editor writes to: the terminal itself, never standard
// output. A copy of standard input when that was opened for writing too (as
// a shell opens its terminal), else the terminal opened again by its name.
int open_display(int fd) {
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const char* name = ::ttyname(fd);
  return name ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
}

// False when the terminal is gone or no storage is left: it is then read
// plainly. Whatever was had goes with the editor.
bool LineEditor::start() {
  started_ = true;
  if (::tcgetattr(fd_, &start_modes_) != 0) return false;
  int out = open_display(fd_);
  if (out < 0) return false;
  display_.reset(::fdopen(out, "w"));
  if (!display_) {
    ::close(out);
    return false;
  }
  ctype_.reset(::newlocale(LC_CTYPE_MASK, "", nullptr));
  {
    CharacterSet cs(ctype_.get());
    history_.reset(history_winit());
    if (history_) el_ = el_init_fd("zorv", stdin, display_.get(), display_.get(), fd_, out, out);
    if (el_) set_up_editor();
  }
  ::tcsetattr(fd_, TCSANOW, &start_modes_);
  return el_ != nullptr;
}

void LineEditor::set_up_editor() {
  HistEventW event;
  history_w(history_.get(), &event, H_SETSIZE, 500);
  history_w(history_.get(), &event, H_SETUNIQUE, 1);
  el_wset(el_, EL_CLIENTDATA, this);
  el_wset(el_, EL_GETCFN, &LineEditor::read_character);
  el_wset(el_, EL_HIST, history_w, history_.get());
  el_wset(el_, EL_PROMPT, &LineEditor::no_prompt);  // standard output holds results only
  el_wset(el_, EL_EDITOR, L"emacs");
  // A tab is a blank between tokens, and every character from 0x80 on is
  // text, never a Meta key (Escape and a key still is one); Ctrl-D ends the
  // input on an empty line and never lists anything.
  el_wset(el_, EL_BIND, L"^I", L"ed-insert", nullptr);
  for (int c = 0x80; c <= 0xFF; ++c) {
    wchar_t key[8];
    std::swprintf(key, 8, L"\\%03o", c);
    el_wset(el_, EL_BIND, key, L"ed-insert", nullptr);
  }
  el_wset(el_, EL_ADDFN, L"zorv-end-or-delete", L"End of input on an empty line, else delete",
          &LineEditor::end_or_delete);
  el_wset(el_, EL_BIND, L"^D", L"zorv-end-or-delete", nullptr);
  // A Ctrl-C at the prompt reaches the editor as ^C (read_byte): the line
  // being typed is dropped.
  el_wset(el_, EL_ADDFN, L"zorv-drop-line", L"Drop the line being typed", &LineEditor::drop_line);
  el_wset(el_, EL_BIND, L"^C", L"zorv-drop-line", nullptr);
  el_source(el_, nullptr);  // ~/.editrc (or $EDITRC), as other libedit programs
}

long LineEditor::read(char* buf, std::size_t n) {
  if (!started_) editing_ = start();
  if (given_ == line_.size()) {
    if (ended_) return 0;
    before_typing(sink_, fd_);
    forget_interrupt();  // a Ctrl-C since the last line ends no later loop
    if (editing_) {
      long got = next_line();
      if (got < 0 || ended_) return got;
    }
    if (!editing_) return plain_.read(buf, n);  // never up, or given up just now
  }
  std::size_t left = line_.size() - given_;
  if (n > left) n = left;
  std::memcpy(buf, line_.data() + given_, n);
  given_ += n;
  return static_cast<long>(n);
}

long LineEditor::next_line() {
  line_.clear();
  given_ = 0;
  int count = 0;
  const wchar_t* text;
  {
    CharacterSet cs(ctype_.get());
    LineSignals signals(fd_, start_modes_);
    edit_modes_known_ = false;
    text = el_wgets(el_, &count);
    // The editor leaves its own idea of normal modes; the start's come back.
    ::tcsetattr(fd_, TCSANOW, &start_modes_);
    if (text) put_line(text, count);  // a whole line: count holds its line end too
  }
  if (!text) {
    // Ctrl-D on an empty line, or the terminal's end of data.
    if (count == 0 || closed_) {
      ended_ = true;
      return 0;
    }
    if (read_failed_) return -1;
    // The editor gave up without a read (its calls on a terminal that was
    // hung up meanwhile failed): from now on the terminal is read plainly,
    // and gives its own answer.
    editing_ = false;
    return 0;
  }
  return static_cast<long>(line_.size());
}

// The finished line as bytes, and into the history without its line end
// when it holds more than blanks.
void LineEditor::put_line(const wchar_t* text, int count) {
  bool blank = true;
  mbstate_t state{};
  for (int i = 0; i < count; ++i) {
    wchar_t c = text[i];
    if (is_raw_byte(c)) {
      line_.push_back(static_cast<char>(c - kRawByteBase));
      blank = false;
      continue;
    }
    char bytes[MB_LEN_MAX];
    std::size_t len = wcrtomb(bytes, c, &state);
    // Every typed character came from bytes; one the editor made itself (a
    // case change) that has none in this character set is left out.
    if (len == static_cast<std::size_t>(-1)) continue;
    line_.append(bytes, len);
    if (c != L' ' && c != L'\t' && c != L'\n' && c != L'\r') blank = false;
  }
  if (blank) return;
  std::wstring entry(text, static_cast<std::size_t>(count));
  entry.erase(entry.find_last_not_of(L"\r\n") + 1);  // npos + 1: all of it
  HistEventW event;
  history_w(history_.get(), &event, H_ENTER, entry.c_str());
}

int LineEditor::read_character(EditLine* el, wchar_t* out) {
  void* self = nullptr;
  el_wget(el, EL_CLIENTDATA, &self);
  return static_cast<LineEditor*>(self)->next_character(out);
}

unsigned char LineEditor::end_or_delete(EditLine* el, int) {
  const LineInfoW* line = el_wline(el);
  if (line->buffer == line->lastchar) return CC_EOF;
  if (line->cursor == line->lastchar) return CC_ERROR;
  el_cursor(el, 1);
  el_wdeletestr(el, 1);
  return CC_REFRESH;
}

unsigned char LineEditor::drop_line(EditLine* el, int) {
  const LineInfoW* line = el_wline(el);
  el_cursor(el, static_cast<int>(line->lastchar - line->cursor));
  el_wdeletestr(el, static_cast<int>(line->lastchar - line->buffer));
  return CC_REFRESH;
}

// One byte from the terminal, waiting for it. After a stop and `fg` the
// editor's modes and the line come back first. False at the end of the
// input or on an error, with the editor's result in *result.
bool LineEditor::read_byte(unsigned char* byte, int* result) {
  if (!edit_modes_known_) {
    edit_modes_known_ = ::tcgetattr(fd_, &edit_modes_) == 0;
  }
  for (;;) {
    if (take_continued()) {
      if (edit_modes_known_ && may_set_modes(fd_)) ::tcsetattr(fd_, TCSANOW, &edit_modes_);
      el_wset(el_, EL_REFRESH);
    }
    if (take_resized()) el_resize(el_);
    if (take_interrupt()) {
      *byte = 3;  // Ctrl-C, noted by the session's handler: ^C to the editor
      return true;
    }
    ssize_t got = ::read(fd_, byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    closed_ = got == 0;
    read_failed_ = got < 0;
    *result = got == 0 ? 0 : -1;
    return false;
  }
}

// The next character for the editor: the user's character set decoded, with
// every byte that starts no character passed on as a raw byte, and every
// character that would not come back as the same bytes (one of two
// spellings) as raw bytes, all of them: its last byte must not start a
// character with the key after it.
int LineEditor::next_character(wchar_t* out) {
  for (;;) {
    if (raw_run_ > 0) {
      --raw_run_;
      *out = kRawByteBase + pending_[0];
      --pending_len_;
      std::memmove(pending_, pending_ + 1, pending_len_);
      return 1;
    }
    if (pending_len_ > 0) {
      mbstate_t state{};
      wchar_t c = 0;
      std::size_t used = mbrtowc(&c, reinterpret_cast<const char*>(pending_), pending_len_, &state);
      if (used == static_cast<std::size_t>(-2)) {
        // No character needs more bytes than the buffer holds (a guard).
        if (pending_len_ < sizeof pending_) {
          int result = 0;
          if (read_byte(pending_ + pending_len_, &result)) {
            ++pending_len_;
            continue;
          }
          if (result < 0) return -1;
        }
        used = static_cast<std::size_t>(-1);  // the input ended inside a character
      }
      if (used == 0) used = 1;  // a NUL byte
      if (used == static_cast<std::size_t>(-1)) {
        raw_run_ = 1;  // starts no character
        continue;
      }
      // A character decoded as one of the raw bytes' code points would leave
      // as that byte, not as its own: it goes as raw bytes too.
      bool whole = !is_raw_byte(c);
      if (whole) {
        char back[MB_LEN_MAX];
        mbstate_t again{};
        std::size_t len = wcrtomb(back, c, &again);
        whole = len == used && std::memcmp(back, pending_, used) == 0;
      }
      if (!whole) {
        raw_run_ = used;
        continue;
      }
      pending_len_ -= used;
      std::memmove(pending_, pending_ + used, pending_len_);
      *out = c;
      return 1;
    }
    int result = 0;
    if (!read_byte(pending_, &result)) return result;
    pending_len_ = 1;
  }
}

#endif  // ZORV_LINE_EDITING

}  // namespace

bool line_editing_built_in() { return ZORV_LINE_EDITING != 0; }

std::unique_ptr<ByteSource> open_standard_input(int fd, OutputSink& sink,
                                                const char* edit_setting) {
  if (::isatty(fd) != 1) {
    auto source = std::make_unique<FdSource>(fd);
    source->flush_before_waits(sink);
    return source;
  }
#if ZORV_LINE_EDITING
  bool edit = !(edit_setting && std::strcmp(edit_setting, "0") == 0);
  if (edit) return std::make_unique<LineEditor>(fd, sink);
#else
  (void)edit_setting;
#endif
  return std::make_unique<TerminalSource>(fd, sink);
}

}  // namespace zorv
