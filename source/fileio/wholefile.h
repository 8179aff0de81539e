// Whole-file input and output files.
//
// An input is read whole into one block that the caller owns; an output is
// created through OsOutputFile, which replaces the old file only when every
// piece has been written.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The largest input the container can describe: its size field has 32 bits.
constexpr uint64_t MaxInputSize = 0xFFFFFFFFu;

// Reads the named file whole. On failure prints the matching error line
// (timed, or the plain allocation error) and returns 0; on success returns 1
// with the block owned by the caller.
int ReadWholeFile(const char* name, OsBlock* contents);

// Prepares an output file that replaces `name` on Commit; false when it
// cannot be created.
bool CreateOutputFile(const char* name, OsOutputFile* file);

// The messages for the ways a run can fail to produce its file.
extern const char* const CreateFailedText;
extern const char* const WriteFailedText;
extern const char* const NoMemoryText;
