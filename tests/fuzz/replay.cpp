// Runs a fuzz target's entry on every file named, or on every file in the
// folders named, once each, without a fuzzer: how the coverage build replays
// a corpus. A failed property aborts, as it does under the fuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
void Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact copy, so that no byte past the end can be read unnoticed.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.data(), data.size());
}
}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int k = 1; k < argc; ++k) {
    const std::filesystem::path named(argv[k]);
    if (!std::filesystem::exists(named)) {
      // A grown corpus may hold some targets' folders and not others.
      fprintf(stderr, "%s: not there, skipped\n", argv[k]);
    } else if (std::filesystem::is_directory(named)) {
      for (const auto& entry : std::filesystem::directory_iterator(named))
        if (entry.is_regular_file()) {
          Replay(entry.path());
          ++replayed;
        }
    } else {
      Replay(named);
      ++replayed;
    }
  }
  printf("%s: %zu inputs replayed\n", argc > 0 ? argv[0] : "replay", replayed);
  return 0;
}
