// bry's command line: gzip's and zstd's options, the help and the version.
// Parsing either yields the settings to run with (Parsed::Run, with at
// least one file, "-" when none was named), or has already written the
// help, the version or a usage error, after which the program ends.
#include <cstring>
#include <string>
#include <string_view>

#include "frontend/bry.h"
#include "bryllo/version.h"

namespace bry {

namespace {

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
    "      --block-size=SIZE  compress into members of SIZE bytes each (K, M, G:\n"
    "                    KiB, MiB, GiB); by default a file below 4 GiB is one\n"
    "                    member, anything else members of 64 MiB\n"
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

// A block size: a count of bytes from 1 to 4 GiB, with K, M or G (or KiB,
// MiB, GiB) for binary multiples, as xz takes it.
bool ParseBlockSize(const std::string& text, uint64_t* size) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    if (value > (uint64_t{4} << 30)) return false;
    ++digits;
  }
  if (digits == 0) return false;
  const std::string unit = text.substr(digits);
  unsigned shift = 0;
  if (unit == "K" || unit == "KiB") shift = 10;
  else if (unit == "M" || unit == "MiB") shift = 20;
  else if (unit == "G" || unit == "GiB") shift = 30;
  else if (!unit.empty()) return false;
  if (value == 0 || value > ((uint64_t{4} << 30) >> shift)) return false;
  *size = value << shift;
  return true;
}

// The help or the version: the program ends after it, failing if it could
// not be written.
Parsed Answer(const std::string& text) { return Print(text) ? Parsed::Exit : Parsed::Fail; }

Parsed UsageError(const std::string& text) {
  Write(errorOutput, "bry: " + text + "\nTry 'bry --help' for more information.\n");
  return Parsed::Fail;
}

// The long form of -T, its count joined to it, and the block size's.
constexpr std::string_view ThreadsOption = "--threads=";
constexpr std::string_view BlockSizeOption = "--block-size=";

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
  } else if (word.rfind(BlockSizeOption, 0) == 0) {
    const std::string size = word.substr(BlockSizeOption.size());
    if (!ParseBlockSize(size, &s->blockSize)) return UsageError("invalid block size: " + size);
  } else if (word == "--help") {
    return Answer(Help);
  } else if (word == "--version") {
    return Answer(Format("bry %s\n", BRYLLO_VERSION_STRING));
  } else {
    return UsageError("unknown option: " + word);
  }
  return Parsed::Run;
}

}  // namespace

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

}  // namespace bry
