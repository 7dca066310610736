// The message catalogue: every text zorv writes to standard error, stored once
// as its Shift-JIS bytes beside its readable text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zorv {

// One id per catalogue entry. Fatal messages first, then the progress texts,
// the pieces of the location and token lines, and the warnings.
enum class Msg : std::uint8_t {
  OutOfMemory,
  NoSuchFile,  // the detail after a file name
  MacroStringTooLarge,
  CannotRead,
  TempCreate,
  TempWrite,
  NegativeResult,
  Aborted,
  LoopError,
  TooManyBraces,
  TooManyCloseBraces,
  BadMacroName,
  TooManyDeclaredArgs,
  MacroSizeTooLarge,
  BadArguments,
  TooManyArgs,
  ArgTooLong,
  MacroTooLong,      // without the final full stop
  MacroTooLongStop,  // with the final full stop
  ExpansionEndless,
  DollarPosition,
  OperatorPosition,
  BangPosition,
  NoOpenParen,
  OperatorBeforeClose,
  FunctionPosition,
  BadFunctionName,
  BadExpression,
  BadClose,
  QuestionPosition,
  ColonPosition,
  NotAnInteger,
  ValueStackFull,
  ValueStackEmpty,
  UnknownFunction,
  ProgramError,
  CannotWriteOutput,  // standard output could not be written
  ReadingDefault,
  ReadingData,
  LocationData,
  LocationDefault,
  LocationOf,
  LocationLine,
  LocationStandardInput,  // the name of standard input in a location line
  LocationBeforeRead,     // after the input's name: no line of it read yet
  LocationNothingRead,    // no input read at all
  TokenIs,                // the line of the token a report is about: before it
  TokenIsEnd,             // and after it
  TokenTooLong,           // the end at a raw token of 101 bytes, when reports are located
  WarningLabel,           // before the text of a warning
  WarnAdjacentOperands,   // an operand right after an operand
  WarnOpenParen,          // an expression that ends with a parenthesis open
  WarnOpenComment,        // the input ends in a comment
  WarnFunctionCall,       // a function's name written as a call, "sqrt(2)"
  WarnSecondPoint,        // a number with a second fraction point, "1.2.3"
  Count_
};

// How messages, progress texts and reports are written: as their Shift-JIS
// bytes (the default), or as their readable UTF-8 text.
enum class MessageCode : std::uint8_t { ShiftJis, Utf8 };

struct MessageEntry {
  Msg id;
  std::string_view text;   // readable UTF-8 text
  std::string_view bytes;  // what is written: the Shift-JIS bytes
};

// The Shift-JIS bytes of a message.
std::string_view message_bytes(Msg id);

// A message as the given code writes it.
std::string_view message_text(Msg id, MessageCode code);

// The whole catalogue, in the order of Msg.
std::span<const MessageEntry> message_catalogue();

}  // namespace zorv
