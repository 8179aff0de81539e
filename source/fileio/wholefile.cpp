// Whole-file input and output files: the platform's results as the
// statuses that the runs report.
#include "fileio/wholefile.h"

using bryllo::Status;

Status StatusOfRead(OsReadResult result) {
  switch (result) {
    case OsReadResult::Ok: return Status::Ok;
    case OsReadResult::OpenFailed: return Status::OpenFailed;
    case OsReadResult::ReadFailed: return Status::ReadFailed;
    case OsReadResult::TooLarge: return Status::InputTooLarge;
    case OsReadResult::NoMemory: return Status::NoMemory;
  }
  // Reached only by a value outside the enumerators, which then counts as a failed read, not as
  // success.
  return Status::ReadFailed;
}

Status ReadWholeFile(const char* name, OsBlock* contents) {
  // The size limit goes down with the call, and a TooLarge result comes back as InputTooLarge.
  return StatusOfRead(OsReadWholeFile(name, bryllo::MaxInputSize, contents));
}

Status SaveWholeFile(const char* name, const char* model, const uint8_t* bytes, uint64_t length) {
  OsOutputFile file;
  if (!file.Create(name, model)) return Status::CreateFailed;
  // Commit runs only after Write has succeeded, so incomplete bytes never replace the old file.
  if (!file.Write(bytes, length) || !file.Commit()) return Status::WriteFailed;
  return Status::Ok;
}
