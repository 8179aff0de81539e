// One file's job: its output's name (the suffix added or taken off, -o or
// standard output), the refusals that need no reading, the replacement of
// an output only with -f or a yes, the progress line, and the job itself.
// A failure is said under the name it is about and skips this file alone;
// the input is removed (--rm) only after its output is complete.
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <string>

#include "frontend/bry.h"

namespace bry {

namespace {

const char* const Suffix = ".bry";

void ShowProgress(void* context, uint64_t done, uint64_t total, const char* stage) {
  auto* progress = static_cast<Progress*>(context);
  if (!progress->enabled) return;
  std::unique_lock<std::mutex> lock(progress->drawing, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const uint32_t now = OsTickCount();
  if (now - progress->start < ProgressDelay) return;
  if (progress->drawn && now - progress->last < ProgressInterval) return;
  progress->last = now;
  progress->drawn = true;
  std::string line = total == 0 ? Format("\rbry: %s: %s", progress->name, stage)
                                : Format("\rbry: %s: %3u%% (%" PRIu64 " of %" PRIu64 " bytes) %s", progress->name,
                                         static_cast<unsigned>(done * 100 / total), done, total, stage);
  Write(errorOutput, line + "\x1b[K");
}

void EraseProgress(Progress* progress) {
  std::lock_guard<std::mutex> lock(progress->drawing);
  if (progress->drawn) Write(errorOutput, "\r\x1b[K");
  progress->drawn = false;
}

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// Asks on the terminal whether to replace `name`; true for an answer that
// starts with y or Y.
bool AskToReplace(const char* name) {
  Write(errorOutput, Format("bry: %s already exists; overwrite (y/n) ? ", name));
  char answer = 0;
  bool first = true;
  for (;;) {
    uint8_t c;
    if (OsReadSome(OsStandardInput(), &c, 1) != 1) break;
    if (c == '\n') break;
    if (first) answer = static_cast<char>(c);
    first = false;
  }
  return answer == 'y' || answer == 'Y';
}

// Whether the output may be written: a regular file in its place is
// replaced only with -f or a yes on the terminal.
bool MayWrite(const char* output, bool stdinIsData) {
  if (output == nullptr || OsKindOf(output) != OsNameKind::Regular) return true;
  if (OsIsTerminal(OsStandardInput()) && !stdinIsData && AskToReplace(output)) return true;
  Write(errorOutput, Format("bry: %s already exists; not overwritten\n", output));
  return false;
}

// Where the result of `input` (null: standard input) goes: -o, standard
// output (a null `*output`), or the name with the suffix added or taken
// off, kept in `derived`. False, with the message, for a name it refuses.
bool ChooseOutput(const Settings& s, const char* input, std::string* derived, const char** output) {
  *output = nullptr;
  if (s.mode == Mode::Test) return true;
  if (s.output != nullptr) {
    *output = strcmp(s.output, "-") == 0 ? nullptr : s.output;
    return true;
  }
  if (s.toStdout || input == nullptr) return true;
  if (s.mode == Mode::Compress) {
    if (EndsWith(input, Suffix) && !s.force) return Fail(input, "already has .bry suffix -- ignored");
    *derived = std::string(input) + Suffix;
  } else {
    if (!EndsWith(input, Suffix) || strlen(input) == strlen(Suffix)) return Fail(input, "unknown suffix -- ignored");
    derived->assign(input, strlen(input) - strlen(Suffix));
  }
  *output = derived->c_str();
  return true;
}

// The refusals that need no reading: compressed data and terminals, one
// file as both ends, an output that is there already.
bool MayStart(const Settings& s, const char* input, const char* output) {
  const bool compressing = s.mode == Mode::Compress;
  if (input == nullptr && !compressing && !s.force && OsIsTerminal(OsStandardInput())) {
    Write(errorOutput, "bry: compressed data not read from a terminal\n");
    return false;
  }
  const bool toStdout = s.mode != Mode::Test && output == nullptr;
  if (toStdout && compressing && !s.force && OsIsTerminal(OsStandardOutput())) {
    Write(errorOutput, "bry: compressed data not written to a terminal\n");
    return false;
  }
  if (output != nullptr && input != nullptr && (strcmp(input, output) == 0 || OsSameFile(input, output)))
    return Fail(input, "input and output are the same file");
  return s.force || MayWrite(output, input == nullptr);
}

}  // namespace

bool Handle(Context& context, const char* file) {
  const Settings& s = context.settings;
  const char* input = strcmp(file, "-") == 0 ? nullptr : file;
  const bool compressing = s.mode == Mode::Compress;
  const bool testing = s.mode == Mode::Test;

  if (input != nullptr) {
    const OsNameKind kind = OsKindOf(input);
    if (kind == OsNameKind::Missing) return Fail(input, OsFailureReason());
    if (kind == OsNameKind::Folder) return Fail(input, "is a folder -- ignored");
  }
  std::string derived;
  const char* output = nullptr;
  if (!ChooseOutput(s, input, &derived, &output) || !MayStart(s, input, output)) return false;

  Job job;
  job.input = input;
  job.output = output;
  job.writes = !testing;
  job.threads = s.threads;
  job.check = s.check;
  job.blockSize = s.blockSize;
  job.passThrough = s.force && !compressing && !testing && output == nullptr;
  job.progress = {ShowProgress, &context.progress};
  context.progress.name = Shown(input, false);
  context.progress.start = OsTickCount();
  JobOutcome outcome;
  if (compressing) CompressJob(job, &outcome);
  else RestoreJob(job, &outcome);
  EraseProgress(&context.progress);

  if (outcome.status != Status::Ok) {
    // The job has discarded its output: a lost reader may end the process.
    if (outcome.atOutput && OsReaderGone()) OsEndForLostReader(ExitFailed);
    return FailWith(outcome.atOutput ? Shown(output, true) : Shown(input, false), outcome);
  }
  if (s.verbosity >= 2) {
    const uint64_t original = compressing ? outcome.inputBytes : outcome.outputBytes;
    const uint64_t container = compressing ? outcome.outputBytes : outcome.inputBytes;
    // A restore names the members it could not check.
    const std::string unchecked =
        outcome.uncheckedMembers == 0 ? ""
        : outcome.uncheckedMembers == outcome.members
            ? " (no check)"
            : Format(" (no check on %" PRIu64 " of %" PRIu64 " members)", outcome.uncheckedMembers, outcome.members);
    if (testing)
      Write(errorOutput, Format("%s: OK%s\n", Shown(input, false), unchecked.c_str()));
    else
      Write(errorOutput, Format("%s: %s (%" PRIu64 " => %" PRIu64 " bytes, %s)%s\n", Shown(input, false),
                                Percent(container, original).c_str(), outcome.inputBytes, outcome.outputBytes,
                                Shown(output, true), unchecked.c_str()));
  }
  if (s.removeInput && input != nullptr && output != nullptr && !OsRemoveFile(input))
    return Fail(input, OsFailureReason());
  return true;
}

}  // namespace bry
