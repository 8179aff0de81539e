// The file compress stream's memory and speed against the one-shot call.
//
//   bryllo_file_stream MEBIBYTES [BLOCK_MIB [THREADS]]
//
// Makes MEBIBYTES of text-like bytes a piece at a time (never the whole
// input at once) and writes them through the file compress stream in
// pieces of 1 MiB into a sink that only counts, then prints the time, the
// throughput and the process's peak resident memory so far (VmHWM), which
// then covers the stream alone. Then, for inputs of up to 4 GiB, it makes
// the same bytes whole in memory and times CompressFile with the same
// block, and prints the stream's throughput over the one-shot call's.
// Linux only (the peak comes from /proc/self/status); not part of the
// test suite.
#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"

namespace {

double WallSeconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}

// The process's peak resident memory in KiB.
long PeakKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(status);
  return kib;
}

// Text-like bytes: words of a small vocabulary, spaces and line ends,
// drawn from one generator so that every run makes the same bytes.
struct Words {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<std::string> vocabulary;
  std::string pending;
  Words() {
    const char* seeds[] = {"the", "of", "and", "a", "to", "in", "is", "that", "for", "it", "as", "was", "with",
                           "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
                           "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we",
                           "compression", "Huffman", "static", "container", "member", "record", "stream"};
    for (const char* word : seeds) vocabulary.push_back(word);
  }
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  void Fill(uint8_t* out, size_t length) {
    size_t at = 0;
    while (at < length) {
      if (pending.empty()) {
        const uint64_t r = Next();
        pending = vocabulary[r % vocabulary.size()];
        pending += (r >> 32) % 11 == 0 ? '\n' : ' ';
      }
      const size_t take = std::min(pending.size(), length - at);
      std::memcpy(out + at, pending.data(), take);
      pending.erase(0, take);
      at += take;
    }
  }
};

struct Counting {
  uint64_t bytes = 0;
  static bool Write(void* context, uint64_t, const uint8_t*, size_t length) {
    static_cast<Counting*>(context)->bytes += length;
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: bryllo_file_stream MEBIBYTES [BLOCK_MIB [THREADS]]\n");
    return 2;
  }
  const uint64_t total = std::strtoull(argv[1], nullptr, 10) << 20;
  bryllo::FileOptions options;
  if (argc > 2) options.blockSize = std::strtoull(argv[2], nullptr, 10) << 20;
  if (argc > 3) options.threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const uint64_t block = options.blockSize != 0 ? options.blockSize : bryllo::StreamBlockSize;
  options.blockSize = block;

  constexpr size_t PieceBytes = size_t{1} << 20;
  std::vector<uint8_t> piece(PieceBytes);
  Words words;
  Counting counted;
  bryllo::FileCompressStream stream;
  double spent = 0;
  bryllo::Status status = bryllo::BeginFileCompress(stream, {Counting::Write, &counted}, options);
  for (uint64_t made = 0; status == bryllo::Status::Ok && made < total; made += PieceBytes) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(PieceBytes, total - made));
    words.Fill(piece.data(), length);
    const double start = WallSeconds();
    status = bryllo::ContinueFileCompress(stream, {piece.data(), length});
    spent += WallSeconds() - start;
  }
  const double start = WallSeconds();
  if (status == bryllo::Status::Ok) status = bryllo::EndFileCompress(stream);
  spent += WallSeconds() - start;
  if (status != bryllo::Status::Ok) {
    std::fprintf(stderr, "stream: %s\n", bryllo::StatusText(status));
    return 1;
  }
  const double mib = static_cast<double>(total) / (1 << 20);
  std::printf("stream:   %.0f MiB in %" PRIu64 " members of %" PRIu64 " MiB, %" PRIu64 " bytes out, %.3f s, %.0f MiB/s, "
              "peak resident %ld KiB\n",
              mib, stream.result.members, block >> 20, counted.bytes, spent, mib / spent, PeakKiB());
  if (total > bryllo::MaxInputSize) return 0;

  std::vector<uint8_t> input(static_cast<size_t>(total));
  Words again;
  again.Fill(input.data(), input.size());
  std::vector<uint8_t> file;
  const double whole = WallSeconds();
  status = bryllo::CompressFile(input, file, options);
  const double oneShot = WallSeconds() - whole;
  if (status != bryllo::Status::Ok) {
    std::fprintf(stderr, "one-shot: %s\n", bryllo::StatusText(status));
    return 1;
  }
  std::printf("one-shot: %" PRIu64 " bytes out, %.3f s, %.0f MiB/s; the stream's speed %.3f of it%s\n",
              static_cast<uint64_t>(file.size()), oneShot, mib / oneShot, oneShot / spent,
              file.size() == counted.bytes ? "" : " (SIZES DIFFER)");
  return file.size() == counted.bytes ? 0 : 1;
}
