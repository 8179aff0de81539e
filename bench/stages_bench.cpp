// Microbenchmarks of the coder's and the decoder's stages on data in memory.
//
//   bryllo_stages_bench [benchmark flags] [CORPUS_DIR | FILE...]
//
// Inputs: synthetic data of several skews, always; and the corpus files when
// a directory or files are named on the command line or in BRYLLO_CORPUS.
// BRYLLO_SYNTHETIC_MIB sets the size of each synthetic input (default 16).
//
// Every stage reports bytes per second of the input it serves, so that the
// figures of the stages add up as rates of the same file: a stage whose cost
// does not depend on the length (the tree and the codes) then shows how much
// of a file's time it takes.
//
// Stages, in the order the compression and restoring runs call them:
//   Count          ResetNodeTable + CountSymbols
//   TreeAndCodes   SortLeaves, FindLastLeaf, BuildTree, FillIdIndex,
//                  AssignCodes, BuildSymbolIndex, from the counted table
//   Pack           PackCodes into a zeroed word buffer (the zero fill is not
//                  timed: the run gets its buffer zeroed from the system)
//   PackBitByBit   the same with the bit-by-bit reference packer
//   DecodeBitByBit LoadContainer + DecodeStream (the reference) in memory
//   Decode         LoadContainer + DecodeStreamFast, per thread count, with
//                  the shape the restoring run uses (wall time)
//   DecodeCursors  the same on one thread, per cursor count, chunk size
//                  (KiB of stream) and lead (codes): the shape's choice
//   CountInChunks  ResetNodeTable + CountSymbolsInChunks   } per thread count,
//   PackInChunks   PackCodesInChunks                       } as wall time
// The chunked stages run with the chunk count the compression run would pick
// for that many CPUs (ThreadsFor), so a small input stays on one thread.
// Pack and Decode check once, untimed, that their output is the reference's;
// a benchmark whose output is wrong stops with an error instead of a figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "library/decode/decoders.h"
#include "library/encode/coder.h"
#include "library/format/container.h"
#include "library/sink.h"
#include "fileio/wholefile.h"
#include "platform/workers.h"
#include "memory_codec.h"

namespace {

using testing_support::CodesFromCounts;
using testing_support::CompressInMemory;
using testing_support::PackInMemory;
using testing_support::CodedInput;
using testing_support::PrepareCodes;

struct Dataset {
  std::string name;
  std::vector<uint8_t> bytes;
  // Made on first use and kept: building them costs more than one iteration.
  std::vector<uint8_t> container;
  std::vector<uint8_t> referenceWords;
};

// Every Dataset must outlive the benchmarks that point at it.
std::vector<std::unique_ptr<Dataset>> Datasets;

// ---- Synthetic inputs ---------------------------------------------------------

// splitmix64: fixed seeds give the same inputs on every machine.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

// All 256 values equally likely: every code 8 bits long.
std::vector<uint8_t> Uniform(size_t size) {
  Random random{1};
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = random.Next();
    memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// P(k) proportional to q^k, k capped at 255. q = 1/2 gives codes of length
// k + 1, so the rare values reach deep into the tree; q near 1 spreads the
// weight over a few dozen values.
std::vector<uint8_t> Geometric(size_t size, double q, uint64_t seed) {
  Random random{seed};
  const double scale = 1.0 / std::log(q);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    double u = 1.0 - random.Unit();  // in (0, 1]
    double k = std::floor(std::log(u) * scale);
    byte = static_cast<uint8_t>(std::min(k, 255.0));
  }
  return bytes;
}

// Words of English drawn by Zipf's law, with capitals after a full stop,
// commas and line breaks near 72 columns: the letter statistics of prose.
std::vector<uint8_t> TextLike(size_t size) {
  static const char* const words[] = {
      "the", "of", "and", "to", "a", "in", "is", "it", "that", "for", "you", "was", "with", "on",
      "as", "have", "but", "be", "they", "at", "this", "from", "by", "not", "or", "which", "file",
      "one", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
      "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then",
      "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time",
      "has", "look", "two", "more", "write", "go", "see", "number", "no", "way", "could",
      "people", "my", "than", "first", "water", "been", "call", "who", "its", "now", "find",
      "long", "down", "day", "did", "get", "come", "made", "may", "part", "program", "byte",
      "value", "table", "tree", "code", "input", "output", "memory", "system", "license",
      "software", "version", "function", "return", "error", "option", "default", "example"};
  constexpr size_t wordCount = std::size(words);
  std::vector<double> cumulative(wordCount);
  double total = 0;
  for (size_t r = 0; r < wordCount; ++r) cumulative[r] = total += 1.0 / static_cast<double>(r + 1);
  Random random{3};
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 32);
  size_t column = 0;
  bool capital = true;
  while (bytes.size() < size) {
    double pick = random.Unit() * total;
    size_t r = std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin();
    const char* word = words[std::min(r, wordCount - 1)];
    for (size_t i = 0; word[i] != 0; ++i) {
      char c = word[i];
      bytes.push_back(static_cast<uint8_t>(capital && i == 0 ? c - 'a' + 'A' : c));
    }
    column += strlen(word);
    capital = false;
    uint64_t punctuation = random.Next() % 16;
    if (punctuation == 0) {
      bytes.push_back('.');
      capital = true;
    } else if (punctuation == 1) {
      bytes.push_back(',');
    }
    if (column > 72) {
      bytes.push_back('\n');
      column = 0;
    } else {
      bytes.push_back(' ');
      ++column;
    }
  }
  bytes.resize(size);
  return bytes;
}

void AddDataset(std::string name, std::vector<uint8_t> bytes) {
  auto dataset = std::make_unique<Dataset>();
  dataset->name = std::move(name);
  dataset->bytes = std::move(bytes);
  Datasets.push_back(std::move(dataset));
}

void AddSynthetic() {
  size_t mebibytes = 16;
  if (const char* text = std::getenv("BRYLLO_SYNTHETIC_MIB")) mebibytes = std::strtoull(text, nullptr, 10);
  if (mebibytes == 0) return;
  const size_t size = mebibytes << 20;
  AddDataset("uniform", Uniform(size));
  AddDataset("geometric-0.5", Geometric(size, 0.5, 2));
  AddDataset("geometric-0.9", Geometric(size, 0.9, 4));
  AddDataset("text-like", TextLike(size));
}

// ---- Corpus inputs --------------------------------------------------------------

bool AddFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() > bryllo::MaxInputSize) {
    fprintf(stderr, "skipping %s: above 4 GiB\n", path.c_str());
    return true;
  }
  AddDataset(path.filename().string(), std::move(bytes));
  return true;
}

// A directory gives its regular files in name order, less the corpus's own
// checksum and statistics lists.
bool AddCorpus(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(path)) return AddFile(path);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "SHA256SUMS" || name == "STATS.txt" || name[0] == '.') continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files)
    if (!AddFile(file)) return false;
  return true;
}

// ---- Helpers ---------------------------------------------------------------------

// The packed words by the bit-by-bit packer: the bytes every packer must give.
const std::vector<uint8_t>& ReferenceWords(Dataset& dataset) {
  if (dataset.referenceWords.empty() && !dataset.bytes.empty())
    dataset.referenceWords = PackInMemory(dataset.bytes, /*bitByBit=*/true);
  return dataset.referenceWords;
}

// The container exactly as the compression run writes it, from the reference
// words.
const std::vector<uint8_t>& Container(Dataset& dataset) {
  if (dataset.container.empty()) dataset.container = CompressInMemory(dataset.bytes, /*bitByBit=*/true);
  return dataset.container;
}

void SetBytes(benchmark::State& state, const Dataset& dataset) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dataset.bytes.size()));
}

// ---- The stages ------------------------------------------------------------------

void Count(benchmark::State& state, Dataset* dataset) {
  static NodeTable nodes;
  for (auto _ : state) {
    ResetNodeTable(nodes);
    CountSymbols(nodes, dataset->bytes.data(), dataset->bytes.size());
    benchmark::DoNotOptimize(nodes);
    benchmark::ClobberMemory();
  }
  SetBytes(state, *dataset);
}

// Starts every iteration from a copy of the counted table, so each one sorts
// and builds from the same state; the copy (16 KiB) is timed with the stage.
void TreeAndCodes(benchmark::State& state, Dataset* dataset) {
  static CodedInput coded;
  ResetNodeTable(coded.nodes);
  CountSymbols(coded.nodes, dataset->bytes.data(), dataset->bytes.size());
  static NodeTable counted;
  counted = coded.nodes;
  for (auto _ : state) {
    coded.nodes = counted;
    CodesFromCounts(coded);
    benchmark::DoNotOptimize(coded.symbolIndex);
    benchmark::ClobberMemory();
  }
  uint16_t longest = 0;
  for (int buffer = 0; buffer <= 2 * coded.lastLeaf; ++buffer)
    if (coded.nodes[buffer].isLeaf) longest = std::max(longest, coded.nodes[buffer].codeLength);
  state.counters["symbols"] = coded.lastLeaf + 1;
  state.counters["longest"] = longest;
  SetBytes(state, *dataset);
}

// Times `pack(words)`, which returns the word count, after checking once,
// untimed, that it gives the reference words. The buffer is zeroed between
// runs outside the timing, as the run gets it zeroed from the system.
template <class PackInto>
void TimePacking(benchmark::State& state, Dataset* dataset, PackInto&& pack) {
  const std::vector<uint8_t>& reference = ReferenceWords(*dataset);
  std::vector<uint8_t> words(WordBufferSize(dataset->bytes.size()), 0);
  uint64_t count = pack(words.data());
  if (4 * count != reference.size() || memcmp(words.data(), reference.data(), reference.size()) != 0) {
    state.SkipWithError("packed words differ from the bit-by-bit packer's");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    memset(words.data(), 0, std::min<size_t>(words.size(), 4 * count + 8));
    state.ResumeTiming();
    count = pack(words.data());
    benchmark::DoNotOptimize(words.data());
    benchmark::ClobberMemory();
  }
  state.counters["packed/input"] = dataset->bytes.empty() ? 0.0 : 4.0 * count / dataset->bytes.size();
  SetBytes(state, *dataset);
}

// PackCodes with the pair table from the size where a run takes it.
uint64_t PackCodesAsRunsDo(const NodeTable& nodes, const uint8_t* input, uint64_t length,
                           const uint32_t symbolIndex[256], uint8_t* words) {
  return PackCodes(nodes, input, length, symbolIndex, words);
}

template <uint64_t (*Packer)(const NodeTable&, const uint8_t*, uint64_t, const uint32_t[256], uint8_t*)>
void Pack(benchmark::State& state, Dataset* dataset) {
  static CodedInput coded;
  PrepareCodes(dataset->bytes, coded);
  TimePacking(state, dataset, [&](uint8_t* words) {
    return Packer(coded.nodes, dataset->bytes.data(), dataset->bytes.size(), coded.symbolIndex, words);
  });
}

// threads == 0: the reference decoder; otherwise the fast one on up to that
// many threads, in the given shape.
Status DecodeWith(const LoadedContainer& table, uint8_t* output, int threads, const DecodeShape& shape = {}) {
  if (threads == 0) return DecodeStream(table, output);
  Destination into{.memory = output};
  return DecodeStreamFast(table, into, threads, shape);
}

// Decode: range(0) threads, the usual shape. DecodeCursors: one thread,
// range(0) cursors, range(1) KiB of stream per chunk, range(2) lead codes.
template <bool Shaped>
void Decode(benchmark::State& state, Dataset* dataset) {
  const std::vector<uint8_t>& container = Container(*dataset);
  static LoadedContainer table;  // 4 KiB of entries: kept off the stack
  const int threads = Shaped ? 1 : static_cast<int>(state.range(0));
  DecodeShape shape;
  if (Shaped) {
    shape.cursors = static_cast<int>(state.range(0));
    shape.segmentBits = 8 * 1024 * static_cast<uint64_t>(state.range(1)) / static_cast<uint64_t>(shape.cursors);
    shape.leadCodes = static_cast<uint32_t>(state.range(2));
  }
  std::vector<uint8_t> output(dataset->bytes.size());
  Status error = LoadContainer(container.data(), container.size(), &table);
  if (error == Status::Ok) error = DecodeWith(table, output.data(), threads, shape);
  if (error != Status::Ok) {
    state.SkipWithError(bryllo::StatusText(error));
    return;
  }
  if (output != dataset->bytes) {
    state.SkipWithError("restored bytes differ from the input");
    return;
  }
  for (auto _ : state) {
    LoadContainer(container.data(), container.size(), &table);
    DecodeWith(table, output.data(), threads, shape);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, *dataset);
}

// The chunk counts of `length` bytes on `threads` CPUs, as the run makes them,
// with `nodes` left counted.
int CountChunks(const Dataset& dataset, int threads, ChunkCounts* counts, NodeTable& nodes) {
  const int chunks = ThreadsFor(dataset.bytes.size(), threads);
  ResetNodeTable(nodes);
  CountSymbolsInChunks(nodes, dataset.bytes.data(), dataset.bytes.size(), chunks, counts);
  return chunks;
}

void CountInChunks(benchmark::State& state, Dataset* dataset) {
  static ChunkCounts counts;
  static NodeTable nodes;
  int chunks = 0;
  for (auto _ : state) {
    chunks = CountChunks(*dataset, static_cast<int>(state.range(0)), &counts, nodes);
    benchmark::DoNotOptimize(nodes);
    benchmark::ClobberMemory();
  }
  state.counters["chunks"] = chunks;
  SetBytes(state, *dataset);
}

void PackInChunks(benchmark::State& state, Dataset* dataset) {
  static ChunkCounts counts;
  static CodedInput coded;
  const int chunks = CountChunks(*dataset, static_cast<int>(state.range(0)), &counts, coded.nodes);
  CodesFromCounts(coded);
  TimePacking(state, dataset, [&](uint8_t* words) {
    Destination into{.memory = words};
    uint64_t count = 0;
    PackCodesInChunks(coded.nodes, dataset->bytes.data(), counts, coded.symbolIndex, into, &count);
    return count;
  });
  state.counters["chunks"] = chunks;
}

// 1, 2, 4, ... up to the CPUs this process may use, and that number itself.
std::vector<int> ThreadCounts() {
  const int cores = std::min(UsableCores(), MaxThreads);
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores);
  return counts;
}

void RegisterAll() {
  const std::vector<int> threads = ThreadCounts();
  for (const auto& dataset : Datasets) {
    Dataset* data = dataset.get();
    const std::string suffix = "/" + data->name;
    benchmark::RegisterBenchmark(("Count" + suffix).c_str(), Count, data);
    benchmark::RegisterBenchmark(("TreeAndCodes" + suffix).c_str(), TreeAndCodes, data);
    benchmark::RegisterBenchmark(("Pack" + suffix).c_str(), Pack<PackCodesAsRunsDo>, data);
    benchmark::RegisterBenchmark(("PackBitByBit" + suffix).c_str(), Pack<PackCodesBitByBit>, data);
    benchmark::RegisterBenchmark(("DecodeBitByBit" + suffix).c_str(), Decode<false>, data)->Arg(0);
    auto* shapes = benchmark::RegisterBenchmark(("DecodeCursors" + suffix).c_str(), Decode<true>, data);
    shapes->ArgNames({"cursors", "chunkKiB", "lead"});
    for (int cursors = 1; cursors <= 8; ++cursors) shapes->Args({cursors, 192, 256});
    for (int chunkKiB : {64, 128, 256}) shapes->Args({6, chunkKiB, 256});
    for (int lead : {64, 1024}) shapes->Args({6, 192, lead});
    // Other threads do the work: only the wall clock tells.
    auto* count = benchmark::RegisterBenchmark(("CountInChunks" + suffix).c_str(), CountInChunks, data);
    auto* pack = benchmark::RegisterBenchmark(("PackInChunks" + suffix).c_str(), PackInChunks, data);
    auto* decode = benchmark::RegisterBenchmark(("Decode" + suffix).c_str(), Decode<false>, data);
    for (auto* benchmark : {count, pack, decode}) {
      benchmark->ArgName("threads")->UseRealTime();
      for (int n : threads) benchmark->Arg(n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  AddSynthetic();
  bool corpusNamed = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
    if (!AddCorpus(argv[i])) return 2;
    corpusNamed = true;
  }
  if (!corpusNamed) {
    if (const char* corpus = std::getenv("BRYLLO_CORPUS"); corpus != nullptr && *corpus != 0)
      if (!AddCorpus(corpus)) return 2;
  }
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
