// bry's messages: the words of each refusal and limit, kept here and not
// taken from the library so the program's words stay its own, and the
// writes to standard error and output. A write to standard error that fails
// is dropped (nothing can be said of it); one to standard output that fails
// is said once on standard error, or ends the program by SIGPIPE when its
// reader has gone.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "frontend/bry.h"

namespace bry {

OsHandle errorOutput = OsNoHandle;

// Standard error: where a write cannot go, nothing can be said of it.
void Write(OsHandle handle, const std::string& text) {
  if (handle != OsNoHandle) OsConsoleWrite(handle, text.data(), text.size());
}

// Set by the first failed write to standard output, which is said once.
bool standardOutputFailed = false;

// Text for standard output: false, with the message, when it cannot be
// written. No output file is being made while text is written, so a lost
// reader may end the process here.
bool Print(const std::string& text) {
  if (standardOutputFailed) return false;
  const OsHandle output = OsStandardOutput();
  if (output != OsNoHandle && OsConsoleWrite(output, text.data(), text.size())) return true;
  if (OsReaderGone()) OsEndForLostReader(ExitFailed);
  standardOutputFailed = true;
  const char* reason = output == OsNoHandle ? "standard output is closed" : OsFailureReason();
  Write(errorOutput, std::string("bry: (stdout): ") + reason + "\n");
  return false;
}

std::string Format(const char* format, ...) BRYLLO_PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// The message of each refusal and limit, after "bry: NAME: ". Kept here,
// not taken from the library, so the program's words stay its own.
constexpr bryllo::detail::StatusWords Messages[] = {
    {Status::Ok, "done"},
    {Status::SignatureIncorrect, "not a Bryllo container (bad signature)"},
    {Status::HeaderIncomplete, "not a Bryllo container (header cut short)"},
    {Status::TooManyNodes, "damaged container (more than 511 tree entries)"},
    {Status::EntriesIncomplete, "damaged container (tree entries cut short)"},
    {Status::TreeMissing, "damaged container (bytes to restore but no tree)"},
    {Status::NodeIdOutOfRange, "damaged container (a tree entry's id is out of range)"},
    {Status::NodeIdRepeated, "damaged container (two tree entries have one id)"},
    {Status::UnknownChildNode, "damaged container (a tree entry names a child that is missing)"},
    {Status::TreeMalformed, "damaged container (the entries do not form one tree)"},
    {Status::DataIncomplete, "damaged container (compressed data cut short)"},
    {Status::InputTooLarge, "too large (4 GiB or more)"},
    {Status::NoMemory, "not enough memory"},
    {Status::PlanMismatch, "internal error"},
    {Status::OpenFailed, "cannot be opened"},
    {Status::ReadFailed, "read error"},
    {Status::CreateFailed, "cannot be created"},
    {Status::WriteFailed, "write error"},
    {Status::ChecksumMismatch, "checksum mismatch"},
    {Status::TrailingGarbage, "trailing garbage"},
    {Status::OutputTooSmall, "internal error"},
    {Status::RecordMissing, "check record missing"},
};
static_assert(bryllo::detail::OneRowPerStatus(Messages), "one message per status, in their order");

const char* Describe(Status status) { return bryllo::detail::WordsOf(Messages, status, "unknown error"); }

// How a name appears in messages: standard input and output by a word that
// no file name in a message can be mistaken for.
const char* Shown(const char* name, bool output) {
  if (name != nullptr) return name;
  return output ? "(stdout)" : "(stdin)";
}

bool Fail(const char* name, const std::string& text) {
  Write(errorOutput, Format("bry: %s: %s\n", name, text.c_str()));
  return false;
}

bool FailWith(const char* name, Status status, const char* reason) {
  return Fail(name, reason != nullptr && reason[0] != '\0' ? reason : Describe(status));
}

// A run's failure under the name it is about; data after the last member
// by where it begins.
bool FailWith(const char* name, const JobOutcome& outcome) {
  if (outcome.status == Status::TrailingGarbage)
    return Fail(name, Format("trailing garbage at byte %" PRIu64, outcome.garbageAt));
  return FailWith(name, outcome.status, outcome.reason);
}

std::string Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "0.00%";
  return Format("%.2f%%", static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

}  // namespace bry
