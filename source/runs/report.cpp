// How a run reports its outcome: the program's own console line for each
// status, and where and how it is printed. The lines are fixed texts of the
// program, unlike the library's descriptions (bryllo::StatusText).
#include "console/console.h"
#include "library/statuses.h"
#include "platform/platform.h"
#include "runs/runs.h"

namespace {

using bryllo::Status;

// One line per status, in the order of the list of statuses.
constexpr bryllo::detail::StatusWords ConsoleLines[] = {
    {Status::Ok, "Done."},
    {Status::SignatureIncorrect, "ERROR: Signature incorrect!"},
    {Status::HeaderIncomplete, "ERROR: Header incomplete!"},
    {Status::TooManyNodes, "ERROR: Too many tree nodes!"},
    {Status::EntriesIncomplete, "ERROR: Tree entries incomplete!"},
    {Status::TreeMissing, "ERROR: Tree missing!"},
    {Status::NodeIdOutOfRange, "ERROR: Node id out of range!"},
    {Status::NodeIdRepeated, "ERROR: Node id repeated!"},
    {Status::UnknownChildNode, "ERROR: Unknown child node!"},
    {Status::TreeMalformed, "ERROR: Tree malformed!"},
    {Status::DataIncomplete, "ERROR: Compressed data incomplete!"},
    {Status::InputTooLarge, "Error: File is too large (4 GiB or more)!"},
    {Status::NoMemory, "Error: Could not allocate memory! Aborting..."},
    {Status::PlanMismatch, "Error: The buffers do not match the plan!"},
    {Status::OpenFailed, "Error while opening file!"},
    {Status::ReadFailed, "Error while reading file!"},
    {Status::CreateFailed, "Error while creating file!"},
    {Status::WriteFailed, "Error while writing file!"},
    // The console runs neither ask for a check nor read past the first
    // container, so these three and the last have lines only for
    // completeness.
    {Status::ChecksumMismatch, "ERROR: Checksum mismatch!"},
    {Status::TrailingGarbage, "ERROR: Trailing garbage!"},
    {Status::OutputTooSmall, "Error: The output buffer is too small!"},
    {Status::RecordMissing, "ERROR: Check record missing!"},
};
static_assert(bryllo::detail::OneRowPerStatus(ConsoleLines), "one console line per status, in their order");

}  // namespace

const char* ConsoleText(bryllo::Status status) {
  return bryllo::detail::WordsOf(ConsoleLines, status, "Error: Unknown status!");
}

bryllo::Status ReportFailure(bryllo::Status status) {
  // The allocation error is a plain message with no line break of its own.
  if (status == bryllo::Status::NoMemory) {
    PrintMessage("%s", ConsoleText(status));
    return status;
  }
  PrintTimedMessage("%s\n", ConsoleText(status));
  return status;
}

namespace {
// Runs in the signal handler on the faulting thread, while the others may
// be anywhere in their work: one line, written with calls that are safe
// there, and the process ends after it.
void ReportMappedFault(bool output) {
  PrintTimedLineInSignal(ConsoleText(output ? bryllo::Status::WriteFailed : bryllo::Status::ReadFailed));
}
}  // namespace

void ReportMappedFaults() { OsOnMappedFault(ReportMappedFault, ExitAfterRun); }
