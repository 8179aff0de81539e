// A run's output, filled in whichever way the output's file system takes
// best. Invariant: every way yields the same file content, and nothing
// stands under the output's name before SaveOutput.
#include "fileio/output.h"

#include <algorithm>

#include "fileio/wholefile.h"
#include "platform/workers.h"

using bryllo::Status;

namespace {
// The context is the address of the Output's own file, so that Output must stay in place while
// pieces are written.
bool WritePiece(void* context, uint64_t offset, const uint8_t* bytes, size_t length) {
  return static_cast<OsOutputFile*>(context)->WriteAt(offset, bytes, length);
}
}  // namespace

Status PrepareOutput(const char* name, const char* model, uint64_t size, unsigned piecesThreads, Output* output) {
  output->name = name;
  output->model = model;
  output->way = output->file.CreateSized(name, size, model);
  switch (output->way) {
    // Pages and a block both leave threads as it was, 0 by default, which means every core.
    case OsOutputFile::Way::Pages:
      output->memory = output->file.Pages();
      return Status::Ok;
    case OsOutputFile::Way::Pieces:
      output->sink = bryllo::Sink{WritePiece, &output->file};
      // With piecesThreads 4, 15 usable cores give 4 threads and 2 give 2.
      output->threads = std::min<unsigned>(piecesThreads, static_cast<unsigned>(bryllo::detail::UsableCores()));
      return Status::Ok;
    case OsOutputFile::Way::InMemory:
      break;
  }
  // Reached only for InMemory, since the other two ways have returned from the switch.
  output->block = OsAllocateBlock(size);
  if (!output->block) return Status::NoMemory;
  output->memory = output->block.data();
  return Status::Ok;
}

// Turning WriteFailed into Ok lets the run go on to SaveOutput, which finds the flag and reports
// the failure there.
Status OutputMade(Status made, Output* output) {
  if (made != Status::WriteFailed) return made;
  output->refused = true;
  return Status::Ok;
}

Status SaveOutput(Output* output) {
  // Tested before anything else, so a file with a piece missing is never committed.
  if (output->refused) return Status::WriteFailed;
  if (output->way == OsOutputFile::Way::InMemory)
    return SaveWholeFile(output->name, output->model, output->block.data(), output->block.size());
  return output->file.Commit() ? Status::Ok : Status::WriteFailed;
}
