// The runs of the script front end: the stages and the output files of the
// console runs (a temporary file renamed over the name, the input's mode and
// time on a new output, devices and FIFOs written in place, a signal that
// removes the temporary file), without a line on the console. What happened
// comes back to the front end, which says it in its own words.
//
// Standard input and output stand in for names: a restore from anything
// but a regular file, or to standard output, is streamed in fixed memory; a
// compression needs its whole input first, as its code comes from the
// input's counts.
#pragma once

#include <cstdint>
#include <vector>

#include "bryllo/bryllo.h"

// How far a run is: bytes of the stage done and its total (0 when the stage
// has none to count), and the stage's name. Called at stage boundaries on
// the run's thread, and for the pieces of an output as they complete, on
// whichever thread completed them, possibly several at once.
struct JobProgress {
  void (*update)(void* context, uint64_t done, uint64_t total, const char* stage) = nullptr;
  void* context = nullptr;
};

struct Job {
  const char* input = nullptr;   // a file name; null: standard input
  const char* output = nullptr;  // a file name; null: standard output
  bool writes = true;            // false: restore and check only, write nothing
  unsigned threads = 0;          // as bryllo::Options::threads
  bool check = true;             // compressing: a check record after the container
  // Compressing: the most input bytes a member holds; 0: one member for a
  // regular file below 4 GiB, and bryllo::StreamBlockSize for any other
  // input.
  uint64_t blockSize = 0;
  bool passThrough = false;      // restoring to standard output: data that is no member is copied through
  JobProgress progress;
};

struct JobOutcome {
  bryllo::Status status = bryllo::Status::Ok;
  // For OpenFailed, ReadFailed, CreateFailed and WriteFailed: whether the
  // output's name failed (else the input's), and the system's reason.
  bool atOutput = false;
  char reason[128] = "";
  uint64_t inputBytes = 0;   // the input read (a restore: the container)
  uint64_t outputBytes = 0;  // the result's size
  // A restore's members, and those of them without a check record.
  uint64_t members = 0;
  uint64_t uncheckedMembers = 0;
  uint64_t garbageAt = 0;  // for TrailingGarbage: where the data after the last member begins
  // InspectJob's list of the members, each with its bytes in the file.
  struct Member {
    uint64_t bytes;
    uint64_t restored;
    bool checked;
  };
  bool listing = false;
  std::vector<Member> listed;
};

// Each job fills in `outcome` and returns its status.
bryllo::Status CompressJob(const Job& job, JobOutcome* outcome);
bryllo::Status RestoreJob(const Job& job, JobOutcome* outcome);
// Finds the members of the file `job.input`, from their check records
// where every member has one, else by decoding them; sets both sizes and
// the list of members.
bryllo::Status InspectJob(const Job& job, JobOutcome* outcome);
