// What the script front end's jobs share, for the files that hold them
// (script_runs.cpp, script_compress.cpp, script_restore.cpp) and for no
// one else: the job's progress, a failure kept in its outcome with the
// system's reason, the library's options for a job, the whole input read,
// and the sinks that count pieces and write an output in order. A job that
// fails returns the status it kept in its outcome.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bryllo/bryllo.h"
#include "platform/platform.h"
#include "runs/script_runs.h"

namespace script_runs {

// Tells the job's progress, if it has one, how far the stage is.
void Tell(const Job& job, uint64_t done, uint64_t total, const char* stage);

// Keeps `status` in `outcome`, with the system's reason for a failure to
// open, read, create or write, and returns it.
// `reason`: the system's reason, when another thread met the failure; by
// default this thread's last one.
bryllo::Status Fail(JobOutcome* outcome, bryllo::Status status, bool atOutput = false, const char* reason = nullptr);

struct StageReport {
  const Job* job;
  uint64_t total;
};

// The job's thread count, and its stages announced to its progress.
bryllo::Options OptionsFor(const Job& job, StageReport* report);

// The job's input, a file or standard input, read whole into `input`.
bryllo::Status ReadInput(const Job& job, OsBlock* input, JobOutcome* outcome);

// An input opened for reading in pieces, closed on every path.
struct StreamInput {
  OsHandle handle = OsNoHandle;
  bool owned = false;
  ~StreamInput() {
    if (owned) OsCloseInput(handle);
  }
};

// The job's input opened for reading in pieces: standard input, or the
// named file, FIFO or device.
bryllo::Status OpenStreamInput(const Job& job, StreamInput* input, JobOutcome* outcome);

// The pieces a job reads at a time from an input read in pieces.
constexpr uint64_t StreamPieceBytes = uint64_t{1} << 20;

// A sink that hands the pieces on and counts them for the progress line.
struct CountingSink {
  const bryllo::Sink* next;  // null: the pieces are only counted
  const Job* job;
  uint64_t total;
  const char* stage;
  std::atomic<uint64_t> done{0};
};

// CountingSink's write: a bryllo::Sink with a CountingSink as its context.
bool CountPiece(void* context, uint64_t offset, const uint8_t* bytes, size_t length);

// An output written in order: standard output, or a file made through a
// temporary file; nothing at all for a test. The pieces may come from any
// of the library's threads, one at a time, so a refused one keeps the
// system's reason, which lives on the thread that met it.
struct InOrderOutput {
  OsOutputFile file;
  bool writes;
  char reason[128] = "";
};

// InOrderOutput's write: a bryllo::Sink with an InOrderOutput as its context.
bool WriteInOrder(void* context, uint64_t, const uint8_t* bytes, size_t length);
// Opens the job's output for writing in order (nothing for a test).
bryllo::Status OpenInOrder(const Job& job, InOrderOutput* output, JobOutcome* outcome);
// Puts the written output in place under its name.
bryllo::Status CommitInOrder(InOrderOutput* output, JobOutcome* outcome);

}  // namespace script_runs
