// The decompression run: one straight sequence of stages, each announced on
// the console, from reading the container to "Done.\n". Both blocks are owned
// by the run and released on every path; the output appears under its name
// only complete, so a failed run leaves a file of that name as it was.
//
// Where the error lines fall: a header or tree that is malformed is refused
// right after "Loading data...", before any memory is taken for the output;
// words that run out are refused after "Decompressing...", where decoding
// finds them missing (or the count of words alone shows they cannot suffice).
// The output block that cannot be had gives the plain allocation error, as in
// the compression run. Every error ends the run: no time line, no "Done.\n".
#include "container/container.h"
#include "fileio/wholefile.h"
#include "frontend/console.h"
#include "platform/platform.h"

void DecompressFile(const char* inputName, const char* outputName) {
  // The time line includes the reading of the container.
  const uint32_t startTick = OsTickCount();
  OsBlock container;
  if (!ReadWholeFile(inputName, &container)) return;
  PrintTimedMessage("File opened. \n");

  PrintTimedMessage("Loading data...\n");
  EntryTable table;
  ContainerError error = LoadContainer(container.data(), container.size(), &table);
  if (error != ContainerError::None) {
    PrintTimedMessage("%s", ContainerErrorText(error));
    return;
  }

  PrintTimedMessage("Decompressing...\n");
  error = CheckStreamLength(table);
  if (error != ContainerError::None) {
    PrintTimedMessage("%s", ContainerErrorText(error));
    return;
  }
  // A sound container may ask for up to 4 GiB of output: a single byte value
  // repeated compresses to 20 bytes.
  OsBlock output = OsAllocateBlock(table.uncompressedSize);
  if (!output) {
    container.Release();
    PrintMessage("%s", NoMemoryText);
    return;
  }
  error = DecodeStreamFast(table, output.data(), DecodeThreadsFor(NeededStreamBytes(table), OsUsableCores()));
  if (error != ContainerError::None) {
    PrintTimedMessage("%s", ContainerErrorText(error));
    return;
  }
  // The words are spent; the container need not wait for the write.
  container.Release();

  PrintTimedMessage("Saving file...\n");
  OsOutputFile file;
  if (!CreateOutputFile(outputName, &file)) {
    PrintTimedMessage("%s", CreateFailedText);
    return;
  }
  if (!file.Write(output.data(), output.size()) || !file.Commit()) {
    PrintTimedMessage("%s", WriteFailedText);
    return;
  }
  const uint32_t endTick = OsTickCount();
  // The unsigned difference stays right across a wrap of the tick counter.
  PrintTimedMessage("Time needed: %u seconds\n", (endTick - startTick) / 1000u);
  output.Release();
  PrintTimedMessage("Done.\n");
}
