// A program that embeds the library, as its users would: built against an
// installed tree alone. For every file named on the command line it writes
// <file>.lib.bry with bryllo::Compress and checks that bryllo::Restore, and
// a restore from a stream fed in pieces of 1000 bytes, give the file back.
// The files are shared between two threads that run at once,
// each using every core. Exit status 0 when every file round-tripped.
#include <bryllo/bryllo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool RoundTrip(const std::string& name) {
  const std::vector<std::uint8_t> input = Read(name);
  std::vector<std::uint8_t> container, restored;
  bryllo::Status status = bryllo::Compress(input, container);
  if (status != bryllo::Status::Ok) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), bryllo::StatusText(status));
    return false;
  }
  std::ofstream(name + ".lib.bry", std::ios::binary)
      .write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
  status = bryllo::Restore(container, restored);
  if (status != bryllo::Status::Ok || restored != input) {
    std::fprintf(stderr, "%s: not restored: %s\n", name.c_str(), bryllo::StatusText(status));
    return false;
  }
  // The same container, taken in pieces as from a pipe.
  std::vector<std::uint8_t> streamed;
  const bryllo::Sink sink{[](void* context, std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
                            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
                            out->insert(out->end(), bytes, bytes + length);
                            return true;
                          },
                          &streamed};
  bryllo::RestoreStream stream;
  status = bryllo::BeginRestoreStream(stream, sink);
  for (std::size_t at = 0; at < container.size() && status == bryllo::Status::Ok; at += 1000)
    status = bryllo::ContinueRestoreStream(
        stream, std::span<const std::uint8_t>(container).subspan(at, std::min<std::size_t>(1000, container.size() - at)));
  if (status == bryllo::Status::Ok) status = bryllo::EndRestoreStream(stream);
  if (status != bryllo::Status::Ok || streamed != input) {
    std::fprintf(stderr, "%s: not restored from a stream: %s\n", name.c_str(), bryllo::StatusText(status));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 1 + t; k < argc; k += 2)
        if (!RoundTrip(argv[k])) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures == 0 ? 0 : 1;
}
