// The script front end: gzip's and zstd's command line over the runs of
// `bryllo`. Each file is handled alone and a failure skips only that file;
// the exit status is 0 when every file succeeded and 1 otherwise. Every
// message goes to standard error and names the file it is about; standard
// output carries data, the list and the help alone, and a write to it that
// fails is a failure too. A reader of standard output that goes away ends
// the program as it ends gzip and zstd: by SIGPIPE, with nothing said.
//
// Where gzip and zstd differ, this follows zstd: inputs are kept unless
// --rm, standard input goes to standard output, `-o` names one output, and
// a warning is no status of its own (gzip's 2): a file that was not done is
// a failure.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "library/statuses.h"
#include "platform/platform.h"
#include "runs/script_runs.h"
#include "bryllo/version.h"

using bryllo::Status;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
const char* const Suffix = ".bry";

// ---- Messages ------------------------------------------------------------------

OsHandle errorOutput = OsNoHandle;

// Standard error: where a write cannot go, nothing can be said of it.
void Write(OsHandle handle, const std::string& text) {
  if (handle != OsNoHandle) OsConsoleWrite(handle, text.data(), text.size());
}

// Set by the first failed write to standard output, which is said once.
bool standardOutputFailed = false;

// Text for standard output: false, with the message, when it cannot be
// written. No output file is being made while text is written, so a lost
// reader may end the process here.
bool Print(const std::string& text) {
  if (standardOutputFailed) return false;
  const OsHandle output = OsStandardOutput();
  if (output != OsNoHandle && OsConsoleWrite(output, text.data(), text.size())) return true;
  if (OsReaderGone()) OsEndForLostReader(ExitFailed);
  standardOutputFailed = true;
  const char* reason = output == OsNoHandle ? "standard output is closed" : OsFailureReason();
  Write(errorOutput, std::string("bry: (stdout): ") + reason + "\n");
  return false;
}

std::string Format(const char* format, ...) BRYLLO_PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// The message of each refusal and limit, after "bry: NAME: ". Kept here,
// not taken from the library, so the program's words stay its own.
constexpr bryllo::detail::StatusWords Messages[] = {
    {Status::Ok, "done"},
    {Status::SignatureIncorrect, "not a Bryllo container (bad signature)"},
    {Status::HeaderIncomplete, "not a Bryllo container (header cut short)"},
    {Status::TooManyNodes, "damaged container (more than 511 tree entries)"},
    {Status::EntriesIncomplete, "damaged container (tree entries cut short)"},
    {Status::TreeMissing, "damaged container (bytes to restore but no tree)"},
    {Status::NodeIdOutOfRange, "damaged container (a tree entry's id is out of range)"},
    {Status::NodeIdRepeated, "damaged container (two tree entries have one id)"},
    {Status::UnknownChildNode, "damaged container (a tree entry names a child that is missing)"},
    {Status::TreeMalformed, "damaged container (the entries do not form one tree)"},
    {Status::DataIncomplete, "damaged container (compressed data cut short)"},
    {Status::InputTooLarge, "too large (4 GiB or more)"},
    {Status::NoMemory, "not enough memory"},
    {Status::PlanMismatch, "internal error"},
    {Status::OpenFailed, "cannot be opened"},
    {Status::ReadFailed, "read error"},
    {Status::CreateFailed, "cannot be created"},
    {Status::WriteFailed, "write error"},
    {Status::ChecksumMismatch, "checksum mismatch"},
    {Status::TrailingGarbage, "trailing garbage"},
    {Status::OutputTooSmall, "internal error"},
};
static_assert(bryllo::detail::OneRowPerStatus(Messages), "one message per status, in their order");

const char* Describe(Status status) { return bryllo::detail::WordsOf(Messages, status, "unknown error"); }

// How a name appears in messages: standard input and output by a word that
// no file name in a message can be mistaken for.
const char* Shown(const char* name, bool output) {
  if (name != nullptr) return name;
  return output ? "(stdout)" : "(stdin)";
}

// ---- The command line ---------------------------------------------------------

enum class Mode { Compress, Restore, Test, List };

struct Settings {
  Mode mode = Mode::Compress;
  bool toStdout = false;
  const char* output = nullptr;  // -o
  bool removeInput = false;      // --rm
  bool force = false;
  bool check = true;  // off with --no-check
  int verbosity = 1;  // 0 with -q, 2 with -v
  unsigned threads = 0;
  std::vector<const char*> files;
};

const char* const Help =
    "Usage: bry [OPTION]... [FILE]...\n"
    "Compress each FILE into FILE.bry, or restore it with -d; with no FILE, or\n"
    "when FILE is -, read standard input and write standard output.\n"
    "\n"
    "  -d, --decompress  restore (also: unbry; brycat is bry -dc)\n"
    "  -c, --stdout      write to standard output, keep the input\n"
    "  -o FILE           write to FILE (one input only)\n"
    "  -k, --keep        keep the input (the default)\n"
    "      --rm          remove the input after success\n"
    "  -f, --force       replace existing outputs; read or write compressed data\n"
    "                    on a terminal; compress names that end in .bry\n"
    "  -t, --test        restore and check, write nothing\n"
    "  -l, --list        members, sizes, ratio and check of each file\n"
    "  -q, --quiet       no progress line (errors are still shown)\n"
    "  -v, --verbose     one line per file\n"
    "  -T N, --threads=N threads to use (0: every core)\n"
    "      --no-check    write no check record: the container alone, as bryllo's\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "  --                every later word is a file\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 otherwise.\n";

bool ParseThreads(const char* text, unsigned* threads) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*at - '0');
    if (value > 4096) return false;
  }
  *threads = static_cast<unsigned>(value);
  return true;
}

// The mode that the program's own name implies: unbry restores, brycat
// restores to standard output.
void ModeFromName(const char* argv0, Settings* settings) {
  const char* base = argv0;
  for (const char* at = argv0; *at != '\0'; ++at)
    if (*at == '/' || *at == '\\') base = at + 1;
  std::string name(base);
  if (name.size() > 4 && OsCompareNoCase(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  if (name == "unbry") settings->mode = Mode::Restore;
  if (name == "brycat") {
    settings->mode = Mode::Restore;
    settings->toStdout = true;
  }
}

enum class Parsed { Run, Exit, Fail };

// The help or the version: the program ends after it, failing if it could
// not be written.
Parsed Answer(const std::string& text) { return Print(text) ? Parsed::Exit : Parsed::Fail; }

Parsed UsageError(const std::string& text) {
  Write(errorOutput, "bry: " + text + "\nTry 'bry --help' for more information.\n");
  return Parsed::Fail;
}

// The long form of -T, its count joined to it.
constexpr std::string_view ThreadsOption = "--threads=";

Parsed ParseLong(const std::string& word, Settings* s) {
  if (word == "--decompress" || word == "--uncompress") s->mode = Mode::Restore;
  else if (word == "--stdout" || word == "--to-stdout") s->toStdout = true;
  else if (word == "--keep") s->removeInput = false;
  else if (word == "--rm") s->removeInput = true;
  else if (word == "--force") s->force = true;
  else if (word == "--test") s->mode = Mode::Test;
  else if (word == "--list") s->mode = Mode::List;
  else if (word == "--quiet") s->verbosity = 0;
  else if (word == "--verbose") s->verbosity = 2;
  else if (word == "--no-check") s->check = false;
  else if (word.rfind(ThreadsOption, 0) == 0) {
    const std::string count = word.substr(ThreadsOption.size());
    if (!ParseThreads(count.c_str(), &s->threads)) return UsageError("invalid thread count: " + count);
  } else if (word == "--help") {
    return Answer(Help);
  } else if (word == "--version") {
    return Answer(Format("bry %s\n", BRYLLO_VERSION_STRING));
  } else {
    return UsageError("unknown option: " + word);
  }
  return Parsed::Run;
}

Parsed Parse(int argc, char** argv, Settings* s) {
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    const char* word = argv[k];
    if (!options || word[0] != '-' || word[1] == '\0') {
      s->files.push_back(word);
      continue;
    }
    if (strcmp(word, "--") == 0) {
      options = false;
      continue;
    }
    if (word[1] == '-') {
      const Parsed parsed = ParseLong(word, s);
      if (parsed != Parsed::Run) return parsed;
      continue;
    }
    // Short options combine; -o and -T take the rest of the word or the next.
    for (const char* at = word + 1; *at != '\0'; ++at) {
      switch (*at) {
        case 'd': s->mode = Mode::Restore; break;
        case 'c': s->toStdout = true; break;
        case 'k': s->removeInput = false; break;
        case 'f': s->force = true; break;
        case 't': s->mode = Mode::Test; break;
        case 'l': s->mode = Mode::List; break;
        case 'q': s->verbosity = 0; break;
        case 'v': s->verbosity = 2; break;
        case 'h': return Answer(Help);
        case 'V': return Answer(Format("bry %s\n", BRYLLO_VERSION_STRING));
        case 'o':
        case 'T': {
          const char option = *at;
          const char* value = at[1] != '\0' ? at + 1 : (k + 1 < argc ? argv[++k] : nullptr);
          if (value == nullptr) return UsageError(std::string("option -") + option + " needs a value");
          if (option == 'o') s->output = value;
          else if (!ParseThreads(value, &s->threads)) return UsageError(std::string("invalid thread count: ") + value);
          at = " ";  // the value is the rest of the word
          break;
        }
        default: return UsageError(std::string("unknown option: -") + *at);
      }
    }
  }
  if (s->files.empty()) s->files.push_back("-");
  if (s->output != nullptr && s->files.size() > 1) return UsageError("-o takes one input only");
  return Parsed::Run;
}

// ---- Progress -------------------------------------------------------------------
//
// One line on standard error, drawn again in place, once a file has taken
// more than ProgressDelay: only on a terminal that can redraw, never with
// -q. Updates arrive from stage boundaries and completed pieces, on any
// thread; one that finds another drawing skips its turn, so no worker waits.

constexpr uint32_t ProgressDelay = 500;
constexpr uint32_t ProgressInterval = 100;

struct Progress {
  bool enabled = false;
  const char* name = nullptr;
  uint32_t start = 0;
  uint32_t last = 0;
  bool drawn = false;
  std::mutex drawing;
};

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

// ---- One file ----------------------------------------------------------------------

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

struct Context {
  const Settings& settings;
  Progress progress;
  bool listHeaded = false;  // the list's header is out
};

bool Fail(const char* name, const std::string& text) {
  Write(errorOutput, Format("bry: %s: %s\n", name, text.c_str()));
  return false;
}

bool FailWith(const char* name, Status status, const char* reason) {
  return Fail(name, reason != nullptr && reason[0] != '\0' ? reason : Describe(status));
}

// A run's failure under the name it is about; data after the last member
// by where it begins.
bool FailWith(const char* name, const JobOutcome& outcome) {
  if (outcome.status == Status::TrailingGarbage)
    return Fail(name, Format("trailing garbage at byte %" PRIu64, outcome.garbageAt));
  return FailWith(name, outcome.status, outcome.reason);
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

std::string Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "0.00%";
  return Format("%.2f%%", static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

// A member's or a file's check column: every member checked, none, or some.
const char* CheckShown(uint64_t members, uint64_t unchecked) {
  return unchecked == 0 ? "XXH3" : unchecked == members ? "none" : "some";
}

bool List(Context& context, const char* file, uint64_t* totals) {
  if (strcmp(file, "-") == 0) return Fail("(stdin)", "--list takes files, not standard input");
  const OsNameKind kind = OsKindOf(file);
  if (kind == OsNameKind::Missing) return Fail(file, OsFailureReason());
  Job job;
  job.input = file;
  job.writes = false;
  job.threads = context.settings.threads;
  JobOutcome outcome;
  InspectJob(job, &outcome);
  if (outcome.status != Status::Ok) return FailWith(file, outcome);
  // The header goes out with the first line under it: a list of files
  // that all fail prints nothing.
  if (!context.listHeaded &&
      !Print(Format("%12s %12s %8s  %-5s  %s\n", "compressed", "restored", "ratio", "check", "name")))
    return false;
  context.listHeaded = true;
  uint64_t unchecked = 0;
  for (const JobOutcome::Member& member : outcome.listed) unchecked += member.checked ? 0 : 1;
  if (!Print(Format("%12" PRIu64 " %12" PRIu64 " %8s  %-5s  %s\n", outcome.inputBytes, outcome.outputBytes,
                    Percent(outcome.inputBytes, outcome.outputBytes).c_str(),
                    CheckShown(outcome.listed.size(), unchecked), file)))
    return false;
  // A file of several members lists each below it.
  if (outcome.listed.size() > 1)
    for (size_t k = 0; k < outcome.listed.size(); ++k) {
      const JobOutcome::Member& member = outcome.listed[k];
      if (!Print(Format("%12" PRIu64 " %12" PRIu64 " %8s  %-5s    member %zu\n", member.bytes, member.restored,
                        Percent(member.bytes, member.restored).c_str(), member.checked ? "XXH3" : "none", k + 1)))
        return false;
    }
  totals[0] += outcome.inputBytes;
  totals[1] += outcome.outputBytes;
  return true;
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

// An access fault in a mapped input or output ends the process from the
// signal handler: one line with calls that are safe there.
void ReportMappedFault(bool output) {
  const char* text = output ? "bry: write error in a mapped output; nothing was replaced\n"
                            : "bry: an input changed size while it was read\n";
  OsConsoleWrite(errorOutput, text, strlen(text));
}

int Bry(int argc, char** argv) {
  errorOutput = OsStandardError();
  // Also ignores SIGPIPE, so a reader that goes away is a failed write,
  // which ends the program only once its output file is discarded.
  OsStandardOutput();
  Settings settings;
  ModeFromName(argv[0], &settings);
  switch (Parse(argc, argv, &settings)) {
    case Parsed::Run: break;
    case Parsed::Exit: return ExitOk;
    case Parsed::Fail: return ExitFailed;
  }
  OsOnMappedFault(ReportMappedFault, ExitFailed);
  Context context{settings, {}};
  context.progress.enabled = settings.verbosity > 0 && OsTerminalCanRedraw(errorOutput);

  bool allDone = true;
  if (settings.mode == Mode::List) {
    uint64_t totals[2] = {0, 0};
    for (const char* file : settings.files) {
      allDone = List(context, file, totals) && allDone;
      if (standardOutputFailed) return ExitFailed;
    }
    if (settings.files.size() > 1 && context.listHeaded &&
        !Print(Format("%12" PRIu64 " %12" PRIu64 " %8s  %-5s  (total)\n", totals[0], totals[1],
                      Percent(totals[0], totals[1]).c_str(), "")))
      return ExitFailed;
    return allDone ? ExitOk : ExitFailed;
  }
  for (const char* file : settings.files) allDone = Handle(context, file) && allDone;
  return allDone ? ExitOk : ExitFailed;
}

}  // namespace

int main(int argc, char** argv) { return OsRunProgram(argc, argv, Bry); }
