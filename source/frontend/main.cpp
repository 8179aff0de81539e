// Program entry: checks the console, prints the banner and runs exactly one
// job chosen by the command line. The exit code is fixed: -1 after every run
// and after the usage text, whatever the run achieved; 0 only when there is
// no console at all.
#include "console/console.h"
#include "platform/platform.h"
#include "runs/runs.h"

namespace {
int Bryllo(int argc, char** argv) {
  if (!InitConsole()) return 0;
  PrintBanner();
  // The argument count is tested first: with two words after the program
  // name, a first word "-d" is a file name.
  if (argc == 3) {
    PrintMessage("-> Compression Mode...\n");
    CompressFile(argv[1], argv[2]);
    return ExitAfterRun;
  }
  if (argc == 4 && OsCompareNoCase(argv[1], "-d") == 0) {
    PrintMessage("-> Decompression Mode...\n");
    RestoreFile(argv[2], argv[3]);
    return ExitAfterRun;
  }
  PrintMessage(" - Usage:\n");
  PrintMessage("   for compression: Bryllo inputfile outputfile\n");
  PrintMessage("   for decompression; Bryllo -d inputfile outputfile\n");
  return ExitAfterRun;
}
}  // namespace

int main(int argc, char** argv) { return OsRunProgram(argc, argv, Bryllo); }
