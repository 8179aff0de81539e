// A run's output file, made where its file system takes it best: straight
// in the file's pages, in pieces written to the file, or in a block of
// memory that the saving stage writes (devices, FIFOs, and whatever the
// first two ways cannot take). Whichever way it is made, the result appears
// under the output's name only when SaveOutput commits it, and a piece that
// the disk refused while the result was being made is reported there, as a
// failed write of a whole file is.
#pragma once

#include <cstdint>

#include "bryllo/bryllo.h"
#include "platform/platform.h"

struct Output {
  OsOutputFile file;
  OsBlock block;
  OsOutputFile::Way way = OsOutputFile::Way::InMemory;
  uint8_t* memory = nullptr;    // the pages or the block; null when the result goes in pieces
  bryllo::Sink sink;            // the pieces' way into the file
  const char* name = nullptr;   // where the result appears
  const char* model = nullptr;  // the run's input, whose attributes a new output takes
  bool refused = false;         // a piece was refused: the saving stage fails
  // The most threads worth making the result on, as bryllo::Options::threads
  // (0: every core): for pieces, the caller's piecesThreads or the usable
  // cores, whichever is fewer.
  unsigned threads = 0;
};

// The most threads worth making a result in pieces, measured writing to
// ext4 on 15 cores at 128 MiB and 1 GiB: as fast as every core or faster,
// with a fifth to a half less CPU time. The writes of one file take their
// turns, so further threads only wait for them and fault in buffers of
// their own. A restore's pieces are written in output order by one thread
// at a time, which three decoding threads keep busy; a compression's
// threads each write their own pieces.
constexpr unsigned RestorePiecesThreads = 4;
constexpr unsigned CompressPiecesThreads = 6;

// Prepares `output` for a result of `size` bytes under `name`, made from the
// file `model`, in pieces on at most `piecesThreads` threads: Ok, or NoMemory when only a block would do and none can be
// had. Creates nothing under the name. A new output takes the model's
// permission bits and modification time, in whichever way it is made.
bryllo::Status PrepareOutput(const char* name, const char* model, uint64_t size, unsigned piecesThreads,
                             Output* output);

// Takes the status with which the result was made in `output` (in memory or
// through its sink). A refused piece (WriteFailed) is kept for SaveOutput;
// every other failure is returned, to end the run before its saving stage.
bryllo::Status OutputMade(bryllo::Status made, Output* output);

// The saving stage: makes the result appear under its name. Ok, CreateFailed
// or WriteFailed (a piece refused earlier included), with the old file of
// that name kept on failure.
bryllo::Status SaveOutput(Output* output);
