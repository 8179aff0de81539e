// The console program's two runs, compression and restore. With the script
// front end's runs (script_runs.h) they are the only code that orders the
// stages of a job, prints its console lines and touches its files. Each
// reads as a straight sequence of stages in the order the console
// announces them, and returns the status of the stage that ended it (Ok
// after the last) for the front end to use.
#pragma once

#include "bryllo/bryllo.h"

// Compresses `inputName` into the container `outputName`.
bryllo::Status CompressFile(const char* inputName, const char* outputName);

// Restores `outputName` from the container `inputName`. Writes the output
// only when the whole container is sound; on any failure the output name
// stays as it was.
bryllo::Status RestoreFile(const char* inputName, const char* outputName);

// The exit code of the process after every run, whatever the run achieved.
constexpr int ExitAfterRun = -1;

// The program's console text for a status: "Done." for Ok, one line of the
// manual page's ERRORS for each failure; never null. Safe in a signal handler.
const char* ConsoleText(bryllo::Status status);

// The console line of a failed stage: the plain allocation error without a
// line break, every other text timed, on a line of its own. Returns the
// status it reported.
bryllo::Status ReportFailure(bryllo::Status status);

// Makes an access fault in a mapped input or output (a file cut short by
// another process, a disk that fails) end the run as a failed read or write
// does: its error line, no temporary file, exit code ExitAfterRun.
void ReportMappedFaults();
