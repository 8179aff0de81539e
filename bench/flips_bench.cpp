// Every single-bit flip of a checked member, restored with the check: each
// flip must be refused or restore the input exactly, and none may restore
// other bytes with success.
//
//   bryllo_flips_bench [--threads N] [FILE]
//   bryllo_flips_bench --bry [--program PATH] [--words N] [--threads N] [FILE]
//
// The member is bryllo::Compress of FILE with Options::check, or of 200,000
// bytes of text-like data from a seeded generator when no FILE is named.
//
// Without --bry, every bit of the member is flipped in turn, 8 flips per
// byte, and each flipped member goes through the library's restores with the
// check: Restore on one thread, Restore on every core, and the stream
// restore on every core fed in pieces of 4 KiB and ended as bry ends it,
// with the bytes after the container as the check's `after`.
//
// With --bry, a sample goes through the bry program instead (by default the
// one built beside this program): every bit of the header, the tree entries,
// the last word and the record, and N more word bits (3,000 unless given),
// one from each of N equal stretches of the other words at a seeded place.
// Each flipped file runs through `bry -t f.bry`, `bry -d f.bry` (the output
// compared, then removed; a refusal must leave none) and
// `cat f.bry | bry -dc`.
//
// An outcome is counted by the region of the member the flip lies in:
//   exact          restored the input exactly, and the member (container and
//                  record) took every byte of the file
//   WRONG          success with other bytes; for `bry -t`, a pass of a file
//                  whose container restores other bytes
//   bytes left     the input exactly, but the member ended before the file
//                  did (a caller would take the rest for the next member)
//   a refusal      by its Status (the library) or its message (bry)
//   output left    bry -d refused and left an output file
//   exit N         bry ended with neither 0 nor 1, or by a signal (128 + N)
// The flips run on N threads over the flips (every core unless given).
// Prints one table per way of restoring, the time of the run, and up to 100
// flips with a bad outcome: byte, bit and what came back. Exits 1 when a
// flip restored wrong, when bry left an output or ended otherwise than with
// 0 or 1, or a restore said Ok with bytes left over; 2 on a usage error. A
// crash of the library ends this program, as it must.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bryllo/bryllo.h"
#include "library/format/format.h"
#include "library/statuses.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using bryllo::Status;
using bryllo::detail::HeaderBytes;

// ---- The input and its member ---------------------------------------------------

// Text-like bytes: sentences of words drawn by Zipf's law from a vocabulary
// of syllables, with capitals, punctuation, a number now and then and lines
// of at most 72 columns in paragraphs. About 60 byte values, as in English
// prose, compressed to some 4.4 bits a byte.
Bytes TextLike(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  static const char* const syllables[] = {"the", "an", "re", "in", "er", "on", "at", "en", "es", "or", "te",
                                          "of", "ed", "is", "it", "al", "ar", "st", "to", "nt", "ng", "se",
                                          "ha", "as", "ou", "io", "le", "ve", "co", "me", "de", "hi", "ri",
                                          "ro", "ic", "ne", "ea", "ra", "ce", "li", "ch", "ll", "be", "ma",
                                          "si", "om", "ur", "ca", "el", "ta", "la", "ns", "ge", "ly", "ei",
                                          "os", "no", "pe", "do", "su", "pa", "ec", "ac", "ot", "di", "ol",
                                          "tr", "sh", "wh", "qu", "ph", "gr", "pr", "fl", "ck", "x", "z", "j",
                                          "k", "v", "y", "w", "b", "f"};
  std::vector<std::string> vocabulary(3000);
  std::geometric_distribution<int> extra(0.55);
  std::uniform_int_distribution<size_t> syllable(0, std::size(syllables) - 1);
  for (std::string& word : vocabulary) {
    const int count = 1 + std::min(extra(random), 4);
    for (int s = 0; s < count; ++s) word += syllables[syllable(random)];
  }
  std::vector<double> weights(vocabulary.size());
  for (size_t rank = 0; rank < weights.size(); ++rank) weights[rank] = 1.0 / static_cast<double>(rank + 1);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> percent(0, 99), sentenceWords(4, 22);

  std::string text, line;
  const auto put = [&](const std::string& word) {
    if (!line.empty() && line.size() + 1 + word.size() > 72) {
      text += line + '\n';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  };
  int sentences = 0;
  while (text.size() < length) {
    const int words = sentenceWords(random);
    for (int w = 0; w < words; ++w) {
      std::string word = percent(random) < 2 ? std::to_string(random() % 2100) : vocabulary[pick(random)];
      if (w == 0 || percent(random) < 3) word[0] = static_cast<char>(toupper(static_cast<unsigned char>(word[0])));
      const int mark = percent(random);
      if (w + 1 == words) word += mark < 85 ? "." : mark < 93 ? "?" : "!";
      else if (mark < 9) word += ",";
      else if (mark < 10) word += ";";
      else if (mark < 11) word = "(" + word + ")";
      else if (mark < 12) word = "\"" + word + "\"";
      else if (mark < 13) word += "'s";
      else if (mark < 14) word += " -";
      put(word);
    }
    if (++sentences % 7 == 0) {
      text += line + "\n\n";
      line.clear();
    }
  }
  text.resize(length);
  return Bytes(text.begin(), text.end());
}

// The parts of a member a flip can lie in, in file order.
enum Region { Header, Tree, Words, Record, RegionCount };
constexpr const char* RegionNames[RegionCount] = {"header", "tree entries", "words", "record"};

struct Member {
  Bytes input;
  Bytes bytes;          // the container and its check record
  uint64_t wordsAt = 0;  // where the tree entries end
  uint64_t recordAt = 0;  // where the container ends

  Region RegionOf(uint64_t byte) const {
    return byte < HeaderBytes ? Header : byte < wordsAt ? Tree : byte < recordAt ? Words : Record;
  }
  uint64_t RegionBytes(Region region) const {
    const uint64_t ends[RegionCount] = {HeaderBytes, wordsAt, recordAt, bytes.size()};
    return ends[region] - (region == Header ? 0 : ends[region - 1]);
  }
};

// ---- Counting the outcomes --------------------------------------------------------

constexpr const char* Exact = "exact";
constexpr const char* Wrong = "WRONG";
constexpr const char* BytesLeft = "bytes left";
constexpr const char* OutputLeft = "output left";

#define BRYLLO_STATUS_NAME(name, c, text) #name,
constexpr const char* StatusNames[] = {BRYLLO_STATUSES(BRYLLO_STATUS_NAME)};
#undef BRYLLO_STATUS_NAME

const char* NameOf(Status status) {
  const auto row = static_cast<size_t>(status);
  return row < std::size(StatusNames) ? StatusNames[row] : "(no such status)";
}

// A flip that came back wrong, as the report lists it.
struct WrongFlip {
  uint64_t byte;
  int bit;
  std::string path;
  std::string restored;
};

// One way of restoring: its outcomes by region.
struct Tally {
  std::string path;
  std::map<std::string, std::array<uint64_t, RegionCount>> outcomes;

  void Count(const std::string& outcome, Region region, uint64_t times = 1) {
    outcomes.try_emplace(outcome, std::array<uint64_t, RegionCount>{}).first->second[region] += times;
  }
  uint64_t Total(const std::string& outcome) const {
    const auto found = outcomes.find(outcome);
    if (found == outcomes.end()) return 0;
    uint64_t total = 0;
    for (uint64_t n : found->second) total += n;
    return total;
  }
};

// The bad outcomes the report lists at most.
constexpr size_t Listed = 100;

// What a worker found: a tally for each way of restoring and the first bad
// outcomes.
struct Findings {
  std::vector<Tally> tallies;
  std::vector<WrongFlip> wrong;
  uint64_t bad = 0;            // bad outcomes, listed or not
  uint64_t disagreements = 0;  // flips on which the ways of restoring gave different outcomes

  void Note(WrongFlip flip) {
    if (++bad <= Listed) wrong.push_back(std::move(flip));
  }
  void Merge(const Findings& other) {
    for (size_t p = 0; p < tallies.size(); ++p)
      for (const auto& [outcome, counts] : other.tallies[p].outcomes)
        for (int r = 0; r < RegionCount; ++r) tallies[p].Count(outcome, static_cast<Region>(r), counts[r]);
    wrong.insert(wrong.end(), other.wrong.begin(), other.wrong.end());
    bad += other.bad;
    disagreements += other.disagreements;
  }
};

bool IsBad(const std::string& outcome) {
  return outcome == Wrong || outcome == BytesLeft || outcome == OutputLeft || outcome.rfind("exit ", 0) == 0;
}

// How restored bytes differ from the input, for the report.
std::string Difference(const Bytes& input, const Bytes& restored) {
  char text[160];
  if (restored.size() != input.size()) {
    snprintf(text, sizeof text, "%zu bytes, the input %zu", restored.size(), input.size());
    return text;
  }
  const auto at = std::mismatch(input.begin(), input.end(), restored.begin()).first - input.begin();
  if (at == static_cast<std::ptrdiff_t>(input.size())) return "the input's bytes";
  snprintf(text, sizeof text, "%zu bytes, the first different one at %td: 0x%02x for 0x%02x", restored.size(), at,
           restored[static_cast<size_t>(at)], input[static_cast<size_t>(at)]);
  return text;
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k != 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

// One row per outcome, one column per region: exact and WRONG first, then
// the rest by how often they came.
void PrintTally(const Tally& tally, const Member& member, const std::array<uint64_t, RegionCount>& flips) {
  std::vector<std::string> rows = {Exact, Wrong};
  std::vector<std::pair<uint64_t, std::string>> others;
  for (const auto& [outcome, counts] : tally.outcomes)
    if (outcome != Exact && outcome != Wrong) others.push_back({tally.Total(outcome), outcome});
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [total, outcome] : others) rows.push_back(outcome);

  printf("\n%s\n\n| outcome |", tally.path.c_str());
  uint64_t bytes = 0;
  for (int r = 0; r < RegionCount; ++r) {
    printf(" %s (%s bytes) |", RegionNames[r], Thousands(member.RegionBytes(static_cast<Region>(r))).c_str());
    bytes += member.RegionBytes(static_cast<Region>(r));
  }
  printf(" all (%s bytes) |\n|---|", Thousands(bytes).c_str());
  for (int r = 0; r <= RegionCount; ++r) printf("--:|");
  const auto row = [](const char* name, const std::array<uint64_t, RegionCount>& counts) {
    printf("\n| %s |", name);
    uint64_t all = 0;
    for (uint64_t n : counts) {
      printf(" %s |", Thousands(n).c_str());
      all += n;
    }
    printf(" %s |", Thousands(all).c_str());
  };
  row("flips", flips);
  for (const std::string& outcome : rows) {
    const auto found = tally.outcomes.find(outcome);
    row(outcome.c_str(), found == tally.outcomes.end() ? std::array<uint64_t, RegionCount>{} : found->second);
  }
  printf("\n");
}

// ---- The library's restores -------------------------------------------------------

constexpr size_t StreamPieceBytes = 4096;

bryllo::Options Checked(unsigned threads) {
  bryllo::Options options;
  options.threads = threads;
  options.check = true;
  return options;
}

// The outcome of a restore that said `status`, restored `restored` and
// used `used` bytes of the file.
std::string Judge(Status status, const Bytes& restored, uint64_t used, const Member& member) {
  if (status != Status::Ok) return NameOf(status);
  if (restored != member.input) return Wrong;
  return used == member.bytes.size() ? Exact : BytesLeft;
}

// The stream restore of `file` in pieces, as bry restores a pipe: until the
// container is whole, then its record checked with what follows it.
Status StreamInPieces(std::span<const uint8_t> file, Bytes* out, bryllo::RestoreResult* result) {
  out->clear();
  const bryllo::Sink sink{[](void* context, uint64_t, const uint8_t* bytes, size_t length) {
                            auto* into = static_cast<Bytes*>(context);
                            into->insert(into->end(), bytes, bytes + length);
                            return true;
                          },
                          out};
  bryllo::RestoreStream stream;
  Status status = bryllo::BeginRestoreStream(stream, sink, Checked(0));
  for (size_t at = 0; status == Status::Ok && at < file.size(); at += StreamPieceBytes) {
    status = bryllo::ContinueRestoreStream(stream, file.subspan(at, std::min(StreamPieceBytes, file.size() - at)));
    if (status != Status::Ok) return status;
    if (bryllo::RestoreStreamResult(stream, {}, result) == Status::DataIncomplete) continue;
    const size_t end = static_cast<size_t>(result->containerBytes);
    return bryllo::RestoreStreamResult(
        stream, file.subspan(end, std::min<size_t>(file.size() - end, bryllo::CheckRecordBytes)), result);
  }
  if (status == Status::Ok) status = bryllo::EndRestoreStream(stream);
  return status == Status::Ok ? bryllo::RestoreStreamResult(stream, {}, result) : status;
}

const char* const LibraryPaths[] = {"Restore, 1 thread", "Restore, every core",
                                    "stream restore, every core, pieces of 4 KiB"};

// Every way of restoring one flipped member, counted into `found`.
void RestoreFlipLibrary(const Bytes& flipped, uint64_t flip, const Member& member, Bytes* restored,
                        Findings* found) {
  std::string outcomes[std::size(LibraryPaths)];
  for (size_t path = 0; path < std::size(LibraryPaths); ++path) {
    bryllo::RestoreResult result;
    const Status status = path == 2 ? StreamInPieces(flipped, restored, &result)
                                    : bryllo::Restore(flipped, *restored, &result, Checked(path == 0 ? 1 : 0));
    outcomes[path] = Judge(status, *restored, result.containerBytes + result.checkBytes, member);
    found->tallies[path].Count(outcomes[path], member.RegionOf(flip / 8));
    if (IsBad(outcomes[path]))
      found->Note({flip / 8, static_cast<int>(flip % 8), LibraryPaths[path],
                              outcomes[path] + ": " + Difference(member.input, *restored) + ", " +
                                  std::to_string(result.containerBytes) + " bytes of container, " +
                                  std::to_string(result.checkBytes) + " of record"});
  }
  if (outcomes[0] != outcomes[1] || outcomes[0] != outcomes[2]) ++found->disagreements;
}

// ---- The bry program --------------------------------------------------------------

// One run of bry with standard error to `err`; with `pipeFrom`, standard
// input is a pipe that `cat pipeFrom` writes and standard output goes to
// `out`, else both are /dev/null. The exit status, 128 + the signal's number
// for a signal, -1 when bry could not be started.
int RunBry(const std::string& program, const std::vector<std::string>& words, const std::string& err,
           const std::string& pipeFrom = "", const std::string& out = "/dev/null") {
  std::vector<std::string> all = {program};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : all) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pipeEnds[2] = {-1, -1};
  pid_t cat = -1;
  if (!pipeFrom.empty()) {
    // Close-on-exec, so that no other thread's child holds the pipe open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t catActions;
    posix_spawn_file_actions_init(&catActions);
    posix_spawn_file_actions_adddup2(&catActions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&catActions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&catActions, pipeEnds[1]);
    std::string catName = "cat", source = pipeFrom;
    char* catArgv[] = {catName.data(), source.data(), nullptr};
    if (posix_spawnp(&cat, "cat", &catActions, nullptr, catArgv, environ) != 0) cat = -1;
    posix_spawn_file_actions_destroy(&catActions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[0] >= 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  }
  int status = 0;
  if (cat > 0) waitpid(cat, &status, 0);
  if (spawned != 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// bry's message after "bry: NAME: ", without the offset of a trailing garbage.
std::string MessageIn(const std::string& path) {
  const Bytes err = ReadWhole(path);
  std::string line(err.begin(), std::find(err.begin(), err.end(), '\n'));
  const size_t name = line.find(": ", 5);
  if (line.rfind("bry: ", 0) == 0 && name != std::string::npos) line = line.substr(name + 2);
  const size_t at = line.find(" at byte ");
  if (at != std::string::npos) line.resize(at);
  return line.empty() ? "(no message)" : line;
}

const char* const BryPaths[] = {"bry -t f.bry", "bry -d f.bry", "cat f.bry | bry -dc"};

void RestoreFlipBry(const Bytes& flipped, uint64_t flip, const Member& member, const std::string& program,
                    const std::string& folder, Findings* found) {
  const std::string file = folder + "/f.bry", output = folder + "/f", err = folder + "/err";
  {
    std::ofstream written(file, std::ios::binary | std::ios::trunc);
    written.write(reinterpret_cast<const char*>(flipped.data()), static_cast<std::streamsize>(flipped.size()));
  }
  // What the flipped file's container holds, read without the check: what a
  // test that passes it vouches for.
  Bytes held;
  const bool holdsInput = bryllo::Restore(flipped, held) == Status::Ok && held == member.input;
  const Region region = member.RegionOf(flip / 8);
  std::string outcomes[std::size(BryPaths)];
  for (size_t path = 0; path < std::size(BryPaths); ++path) {
    int exit = -1;
    Bytes restored;
    bool left = false;
    if (path == 0) {
      exit = RunBry(program, {"-t", file}, err);
    } else if (path == 1) {
      exit = RunBry(program, {"-d", file}, err);
      struct stat seen;
      left = lstat(output.c_str(), &seen) == 0;
      if (left) restored = ReadWhole(output);
      unlink(output.c_str());
    } else {
      exit = RunBry(program, {"-dc"}, err, file, folder + "/out");
      restored = ReadWhole(folder + "/out");
    }
    std::string outcome;
    if (exit == 0) {
      const bool same = path == 0 ? holdsInput : restored == member.input;
      outcome = same ? Exact : Wrong;
    } else if (exit == 1) {
      outcome = left ? OutputLeft : MessageIn(err);
    } else {
      outcome = "exit " + std::to_string(exit);
    }
    found->tallies[path].Count(outcome, region);
    if (IsBad(outcome))
      found->Note({flip / 8, static_cast<int>(flip % 8), BryPaths[path],
                              outcome + (path == 0 ? "" : ": " + Difference(member.input, restored))});
    outcomes[path] = outcome;
  }
  if (outcomes[0] != outcomes[1] || outcomes[0] != outcomes[2]) ++found->disagreements;
}

// The flips of the bry sample, in order: every bit of the header, the tree,
// the last word and the record, and `words` bits of the other words, one
// from each of as many equal stretches.
std::vector<uint64_t> BrySample(const Member& member, uint64_t words, uint32_t seed) {
  std::vector<uint64_t> flips;
  for (uint64_t bit = 0; bit < 8 * member.wordsAt; ++bit) flips.push_back(bit);
  const uint64_t lastWordAt = member.recordAt > member.wordsAt ? member.recordAt - 4 : member.recordAt;
  const uint64_t first = 8 * member.wordsAt, stretchBits = 8 * (lastWordAt - member.wordsAt);
  std::mt19937_64 random(seed);
  words = std::min(words, stretchBits);
  for (uint64_t k = 0; k < words; ++k) {
    const uint64_t begin = stretchBits * k / words, end = stretchBits * (k + 1) / words;
    flips.push_back(first + begin + random() % (end - begin));
  }
  for (uint64_t bit = 8 * lastWordAt; bit < 8 * member.bytes.size(); ++bit) flips.push_back(bit);
  return flips;
}

// ---- The run ----------------------------------------------------------------------

int Usage(const char* name) {
  fprintf(stderr, "usage: %s [--bry] [--program PATH] [--words N] [--threads N] [FILE]\n", name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool bry = false;
  std::string program = BRY_PROGRAM, inputPath;
  uint64_t wordFlips = 3000;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    const bool valued = word == "--program" || word == "--words" || word == "--threads";
    if (valued && k + 1 == argc) return Usage(argv[0]);
    if (word == "--bry") bry = true;
    else if (word == "--program") program = argv[++k];
    else if (word == "--words") wordFlips = strtoull(argv[++k], nullptr, 10);
    else if (word == "--threads") threads = std::max(1u, static_cast<unsigned>(strtoul(argv[++k], nullptr, 10)));
    else if (word.rfind("--", 0) == 0 || !inputPath.empty()) return Usage(argv[0]);
    else inputPath = word;
  }

  Member member;
  if (inputPath.empty()) {
    member.input = TextLike(200000, 1);
  } else {
    member.input = ReadWhole(inputPath);
    if (!std::filesystem::is_regular_file(inputPath)) {
      fprintf(stderr, "%s: not a readable file\n", inputPath.c_str());
      return 2;
    }
  }
  if (bryllo::Compress(member.input, member.bytes, Checked(0)) != Status::Ok) {
    fprintf(stderr, "the input could not be compressed\n");
    return 2;
  }
  bryllo::RestoreResult whole;
  Bytes check;
  if (bryllo::Restore(member.bytes, check, &whole, Checked(0)) != Status::Ok || check != member.input) {
    fprintf(stderr, "the member does not restore before any flip\n");
    return 1;
  }
  bryllo::detail::ContainerHeader header;
  memcpy(&header, member.bytes.data(), sizeof header);
  member.wordsAt = HeaderBytes + uint64_t{bryllo::detail::EntryBytes} * header.nodeCount;
  member.recordAt = whole.containerBytes;

  std::vector<uint64_t> flips;
  if (bry) {
    flips = BrySample(member, wordFlips, 7);
  } else {
    flips.resize(8 * member.bytes.size());
    for (uint64_t k = 0; k < flips.size(); ++k) flips[k] = k;
  }
  std::array<uint64_t, RegionCount> flipped{};
  for (uint64_t flip : flips) ++flipped[member.RegionOf(flip / 8)];

  printf("%s: %zu bytes, a member of %zu (header %u, tree entries %" PRIu64 ", words %" PRIu64
         ", record %zu); %s flips %s on %u threads\n",
         inputPath.empty() ? "text-like data, seed 1" : inputPath.c_str(), member.input.size(), member.bytes.size(),
         HeaderBytes, member.RegionBytes(Tree), member.RegionBytes(Words), bryllo::CheckRecordBytes,
         Thousands(flips.size()).c_str(), bry ? ("through " + program).c_str() : "through the library", threads);
  fflush(stdout);

  const std::vector<const char*> paths =
      bry ? std::vector<const char*>(std::begin(BryPaths), std::end(BryPaths))
          : std::vector<const char*>(std::begin(LibraryPaths), std::end(LibraryPaths));
  Findings all;
  for (const char* path : paths) all.tallies.push_back({path, {}});

  std::string scratch;
  if (bry) {
    const char* temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr ? temporary : "/tmp") + "/bryllo-flips-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      return 2;
    }
    scratch = pattern;
  }

  const auto started = std::chrono::steady_clock::now();
  std::atomic<uint64_t> next{0}, done{0};
  std::mutex merging;
  constexpr uint64_t Batch = 64;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      Findings found;
      for (const char* path : paths) found.tallies.push_back({path, {}});
      const std::string folder = scratch + "/" + std::to_string(t);
      if (bry) mkdir(folder.c_str(), 0755);
      Bytes bytes = member.bytes, restored;
      for (;;) {
        const uint64_t begin = next.fetch_add(Batch);
        if (begin >= flips.size()) break;
        const uint64_t end = std::min<uint64_t>(begin + Batch, flips.size());
        for (uint64_t k = begin; k < end; ++k) {
          const uint64_t flip = flips[k];
          bytes[flip / 8] ^= static_cast<uint8_t>(1u << (flip % 8));
          if (bry) RestoreFlipBry(bytes, flip, member, program, folder, &found);
          else RestoreFlipLibrary(bytes, flip, member, &restored, &found);
          bytes[flip / 8] ^= static_cast<uint8_t>(1u << (flip % 8));
        }
        // A line on standard error at each tenth of the flips.
        const uint64_t before = done.fetch_add(end - begin), after = before + end - begin;
        if (after * 10 / flips.size() != before * 10 / flips.size()) {
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          fprintf(stderr, "%3" PRIu64 "%% of the flips, %.0f s\n", after * 100 / flips.size(), seconds);
        }
      }
      if (bry) {
        for (const char* name : {"f.bry", "out", "err"}) unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
      }
      std::lock_guard<std::mutex> hold(merging);
      all.Merge(found);
    });
  for (std::thread& worker : workers) worker.join();
  if (bry) rmdir(scratch.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  for (const Tally& tally : all.tallies) PrintTally(tally, member, flipped);
  std::sort(all.wrong.begin(), all.wrong.end(),
            [](const WrongFlip& a, const WrongFlip& b) { return a.byte != b.byte ? a.byte < b.byte : a.bit < b.bit; });
  uint64_t wrong = 0;
  for (const Tally& tally : all.tallies) wrong += tally.Total(Wrong);
  printf("\n%s flips in %.1f s: %s restored wrong with success, %s bad outcomes in all, %s flips on which the three "
         "ways disagree\n",
         Thousands(flips.size()).c_str(), seconds, Thousands(wrong).c_str(), Thousands(all.bad).c_str(),
         Thousands(all.disagreements).c_str());
  for (size_t k = 0; k < all.wrong.size() && k < Listed; ++k) {
    const WrongFlip& w = all.wrong[k];
    printf("  byte %" PRIu64 " (%s), bit %d, %s: %s\n", w.byte, RegionNames[member.RegionOf(w.byte)], w.bit,
           w.path.c_str(), w.restored.c_str());
  }
  if (all.bad > Listed) printf("  and %s more\n", Thousands(all.bad - Listed).c_str());
  return all.bad == 0 ? 0 : 1;
}
