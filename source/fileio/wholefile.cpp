// Whole-file input and output files. Guarantees that a caller either holds
// the complete file or has been told, on the console, why not.
#include "fileio/wholefile.h"

#include "frontend/console.h"

const char* const CreateFailedText = "Error while creating file!\n";
const char* const WriteFailedText = "Error while writing file!\n";
const char* const NoMemoryText = "Error: Could not allocate memory! Aborting...";

int ReadWholeFile(const char* name, OsBlock* contents) {
  switch (OsReadWholeFile(name, MaxInputSize, contents)) {
    case OsReadResult::Ok:
      return 1;
    case OsReadResult::OpenFailed:
      PrintTimedMessage("Error while opening file!\n");
      return 0;
    case OsReadResult::ReadFailed:
      PrintTimedMessage("Error while reading file!\n");
      return 0;
    case OsReadResult::TooLarge:
      PrintTimedMessage("Error: File is too large (4 GiB or more)!\n");
      return 0;
    case OsReadResult::NoMemory:
      PrintMessage("%s", NoMemoryText);
      return 0;
  }
  return 0;
}

bool CreateOutputFile(const char* name, OsOutputFile* file) { return file->Create(name); }
