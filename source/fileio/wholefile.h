// Whole-file input and output files.
//
// An input is read whole into one block that the caller owns; an output
// appears under its name only complete, replacing an old file only when
// every piece has been written. Every outcome is a bryllo::Status; nothing
// here prints.
#pragma once

#include <cstdint>

#include "bryllo/bryllo.h"
#include "platform/platform.h"

// The status a run reports for a read's result.
bryllo::Status StatusOfRead(OsReadResult result);

// Reads the named file whole. Ok with the block owned by the caller, or
// OpenFailed, ReadFailed, InputTooLarge or NoMemory with the block empty.
bryllo::Status ReadWholeFile(const char* name, OsBlock* contents);

// Creates `name` (as a copy of `model` would be), writes the bytes and
// commits them: Ok, CreateFailed or WriteFailed (a failed write, sync or
// rename). On failure the old file of that name is as it was and no
// temporary file is left.
bryllo::Status SaveWholeFile(const char* name, const char* model, const uint8_t* bytes, uint64_t length);
