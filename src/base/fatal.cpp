#include "base/fatal.h"

#include <cstdlib>
#include <new>

namespace zorv {
namespace {

constexpr std::size_t kReserveSize = 1 << 16;
void* reserve = nullptr;  // the block held back for the fatal report

void release_reserve() {
  std::free(reserve);
  reserve = nullptr;
}

// The new handler: a failed operator new gets the reserve and tries again;
// with no reserve left it throws std::bad_alloc as usual.
void give_back_reserve() {
  if (reserve)
    release_reserve();
  else
    std::set_new_handler(nullptr);
}

}  // namespace

bool take_reserve() {
  if (!reserve) reserve = std::malloc(kReserveSize);
  if (reserve) std::set_new_handler(give_back_reserve);
  return reserve != nullptr;
}

namespace {

[[noreturn]] void raise_report(std::string_view message, std::string_view detail,
                               bool final_end) {
  release_reserve();
  std::string report;
  report.reserve(64 + message.size() + detail.size());
  report += '\r';
  report += message;
  report += detail;
  report += '\n';
  throw FatalExit{std::move(report), 255, false, final_end};
}

}  // namespace

void fatal(const RunWide& /*run*/, std::string_view message, std::string_view detail) {
  raise_report(message, detail, false);
}

bool ends_every_run(Msg message) {
  switch (message) {
    case Msg::OutOfMemory:
    case Msg::MacroStringTooLarge:  // the expansion buffer not had
    case Msg::MacroSizeTooLarge:    // the expansion's work buffer not had
    case Msg::CannotWriteOutput:
    case Msg::CannotRead:
    case Msg::TempCreate:
    case Msg::TempWrite:
      return true;
    default:
      return false;
  }
}

void fatal(const RunWide& run, Msg message) {
  raise_report(message_text(message, run.messages), {}, ends_every_run(message));
}

void fatal_missing_file(const RunWide& run, std::string_view name) {
  fatal(run, name, message_text(Msg::NoSuchFile, run.messages));
}

void end_silently() {
  release_reserve();
  throw FatalExit{{}, 255, true};
}

void fp_trap(FpKind kind) {
  release_reserve();
  std::string_view name = kind == FpKind::Domain         ? "Domain"
                          : kind == FpKind::DivideByZero ? "Divide by 0"
                                                         : "Overflow";
  std::string report = "Floating point error: ";
  report += name;
  report += ".\nAbnormal program termination\r\n";
  throw FatalExit{std::move(report), 3};
}

}  // namespace zorv
