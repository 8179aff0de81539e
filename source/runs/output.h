// Where a run makes its result before the saving stage: straight in the
// output file's pages, in pieces written to the output file, or in a block
// of memory that the saving stage writes (devices, FIFOs, and whatever the
// first two ways cannot take). The result appears under the output's name
// only when the saving stage commits it.
#pragma once

#include <cstdint>

#include "bryllo/bryllo.h"
#include "platform/platform.h"

struct RunOutput {
  OsOutputFile file;
  OsBlock block;
  OsOutputFile::Way way = OsOutputFile::Way::Later;
  uint8_t* memory = nullptr;  // the pages or the block; null when the result goes in pieces
  bryllo::Sink sink;          // the pieces' way into the file
  const char* model = nullptr;  // the run's input, whose attributes a new output takes
};

// Prepares `output` for a result of `size` bytes made from the file `model`:
// Ok, or NoMemory when only a block would do and none can be had. Creates
// nothing under the name. A new output takes the model's permission bits
// and modification time, in whichever way it is made.
bryllo::Status PrepareOutput(const char* name, const char* model, uint64_t size, RunOutput* output);

// The saving stage: makes the result appear under `name`. Ok, CreateFailed
// or WriteFailed, with the old file of that name kept on failure.
bryllo::Status SaveOutput(const char* name, RunOutput* output);
