// The kernel's floor for writing a file of a given size, with none of the
// codec's work: each way a restore or a compression can write its output,
// doing nothing but write the same number of bytes.
//
//   bryllo_write_floor FILE MEBIBYTES THREADS WAY [PIECE_KIB]
//
// WAY is one of
//   touch     the file sized, mapped shared, each thread filling its slice
//             of the mapping (a page fault per page)
//   populate  the same, each thread asking MADV_POPULATE_WRITE for 8 MiB of
//             its slice before filling it (Linux 5.14 and later)
//   pwrite    the file sized, each thread writing its slice in pieces of
//             PIECE_KIB (1024 unless given)
//   reserve   the same, the file's blocks reserved with fallocate first, as
//             a run writing pieces to a disk does
//   keepsize  the same with FALLOC_FL_KEEP_SIZE: blocks reserved, the size
//             left at 0 for the writes to raise
// Prints the wall time and the CPU time (user + system) of all threads, and
// removes FILE. Linux only; not part of the test suite.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

double WallSeconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Slice `index` of `slices` of `size` bytes, on page boundaries.
void Slice(uint64_t size, int slices, int index, uint64_t* begin, uint64_t* end) {
  const uint64_t pages = size / 4096;
  *begin = pages * static_cast<uint64_t>(index) / static_cast<uint64_t>(slices) * 4096;
  *end = index + 1 == slices ? size : pages * static_cast<uint64_t>(index + 1) / static_cast<uint64_t>(slices) * 4096;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: %s FILE MEBIBYTES THREADS touch|populate|pwrite|reserve|keepsize [PIECE_KIB]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const uint64_t size = strtoull(argv[2], nullptr, 10) << 20;
  const int threads = std::max(1, atoi(argv[3]));
  const std::string way = argv[4];
  const uint64_t piece = argc == 6 ? std::max<uint64_t>(1, strtoull(argv[5], nullptr, 10)) << 10 : uint64_t{1} << 20;
  const bool writes = way == "pwrite" || way == "reserve" || way == "keepsize";
  if (way != "touch" && way != "populate" && !writes) return 2;
  const int descriptor = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (descriptor < 0 || (way != "keepsize" && ftruncate(descriptor, static_cast<off_t>(size)) != 0)) {
    perror(path);
    return 1;
  }
  const double wall = WallSeconds();
  const double cpu = CpuSeconds();
  if (way == "reserve" || way == "keepsize") {
    if (fallocate(descriptor, way == "keepsize" ? FALLOC_FL_KEEP_SIZE : 0, 0, static_cast<off_t>(size)) != 0) {
      perror("fallocate");
      return 1;
    }
  }
  uint8_t* mapped = nullptr;
  if (!writes) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (memory == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
    mapped = static_cast<uint8_t*>(memory);
  }
  bool failed = false;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      uint64_t begin = 0;
      uint64_t end = 0;
      Slice(size, threads, t, &begin, &end);
      constexpr uint64_t Populated = uint64_t{8} << 20;
      if (writes) {
        std::vector<uint8_t> bytes(piece, 'x');
        for (uint64_t at = begin; at < end; at += piece) {
          const uint64_t length = std::min(piece, end - at);
          if (pwrite(descriptor, bytes.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) failed = true;
        }
        return;
      }
      for (uint64_t at = begin; at < end; at += Populated) {
        const uint64_t length = std::min(Populated, end - at);
        if (way == "populate" && madvise(mapped + at, length, MADV_POPULATE_WRITE) != 0) failed = true;
        memset(mapped + at, 'x', length);
      }
    });
  for (std::thread& worker : workers) worker.join();
  if (mapped != nullptr) munmap(mapped, size);
  close(descriptor);
  const std::string pieces = writes ? ", pieces of " + std::to_string(piece >> 10) + " KiB" : "";
  printf("%s, %d threads, %s MiB%s: wall %.3f s, cpu %.3f s%s\n", way.c_str(), threads, argv[2], pieces.c_str(),
         WallSeconds() - wall, CpuSeconds() - cpu, failed ? " (a call failed)" : "");
  unlink(path);
  return failed ? 1 : 0;
}
