/* Two builds of the library side by side in one process, for speed ratios
   that hold still on a busy machine: rounds of alternating processes move
   by far more than the difference between two builds, while calls made in
   turn in one process share its core, its pages and its load.

     ab_driver LIB_A LIB_B ROUNDS FILE...

   Each library is loaded by path with RTLD_LOCAL, so that neither's names
   resolve to the other's. Only the C functions that every version of
   bryllo_c.h has are used, with their signatures written out here, so that
   the driver builds against neither revision's header. Before any timing,
   A's and B's containers must be the same bytes and each build must restore
   the other's container to the input. Exit status 0 when every check held,
   1 when one did not, 2 when the driver could not run. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct Library {
  const char* path;
  uint64_t (*bound)(uint64_t);
  int (*compress)(const void*, size_t, void*, size_t, size_t*);
  int (*restored_size)(const void*, size_t, size_t*);
  int (*restore)(const void*, size_t, void*, size_t, size_t*);
  const char* (*status_text)(int);
} Library;

/* What one build works on: the input, its own container and output. */
typedef struct Work {
  const Library* library;
  const char* file;
  const unsigned char* input;
  size_t size, capacity, container_size;
  unsigned char *container, *output;
} Work;

enum { MAX_ROUNDS = 1000, COMPRESS = 0, RESTORE = 1 };
/* A shorter call is repeated within each timing, so that the clocks'
   resolution and each call's start stay small beside what is measured. */
static const double MIN_TIMING_SECONDS = 0.05;

static void stop(int status, const char* what, const char* detail) {
  fprintf(stderr, "ab_driver: %s%s\n", what, detail);
  exit(status);
}

static void load(Library* library, const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) stop(2, dlerror(), "");
  static const char* const names[] = {"bryllo_compress_bound", "bryllo_compress", "bryllo_restored_size",
                                      "bryllo_restore", "bryllo_status_text"};
  void** slots[] = {(void**)&library->bound, (void**)&library->compress, (void**)&library->restored_size,
                    (void**)&library->restore, (void**)&library->status_text};
  for (int i = 0; i < 5; ++i)
    if (!(*slots[i] = dlsym(handle, names[i]))) stop(2, "no such function in the library: ", names[i]);
  library->path = path;
}

static void expect_ok(const Work* work, int status) {
  if (status != 0) {
    fprintf(stderr, "ab_driver: %s: %s: %s\n", work->library->path, work->file, work->library->status_text(status));
    exit(1);
  }
}

/* Compresses the input into work's container, or restores `container` into
   work's output, as a caller would: the size first, then the bytes. */
static void run(Work* work, int step, const unsigned char* container, size_t container_size) {
  const Library* library = work->library;
  size_t size = 0;
  if (step == COMPRESS) {
    expect_ok(work, library->compress(work->input, work->size, work->container, work->capacity, &size));
    work->container_size = size;
    return;
  }
  expect_ok(work, library->restored_size(container, container_size, &size));
  if (size != work->size) stop(1, work->file, ": the container does not hold the input's size");
  expect_ok(work, library->restore(container, container_size, work->output, work->size, &size));
}

static double seconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Seconds of process CPU time [0] and of wall time [1] for `repeats` runs. */
static void timed(Work* work, int step, int repeats, double elapsed[2]) {
  double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID), wall = seconds(CLOCK_MONOTONIC);
  for (int i = 0; i < repeats; ++i) run(work, step, work->container, work->container_size);
  elapsed[0] = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  elapsed[1] = seconds(CLOCK_MONOTONIC) - wall;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The p-quantile of values[0 .. n), sorted in place, between its two
   nearest ranks. */
static double quantile(double* values, int n, double p) {
  qsort(values, (size_t)n, sizeof *values, by_value);
  double rank = p * (n - 1);
  int below = (int)rank;
  return below + 1 >= n ? values[n - 1] : values[below] + (rank - below) * (values[below + 1] - values[below]);
}

static void* allocated(size_t size) {
  void* bytes = malloc(size ? size : 1);
  if (!bytes) stop(2, "out of memory", "");
  return bytes;
}

static unsigned char* read_whole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  long length = file && fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  if (length < 0 || fseek(file, 0, SEEK_SET) != 0) stop(2, "cannot read ", path);
  unsigned char* bytes = allocated((size_t)length);
  if (fread(bytes, 1, (size_t)length, file) != (size_t)length) stop(2, "cannot read ", path);
  fclose(file);
  *size = (size_t)length;
  return bytes;
}

static void measure(const Library ab[2], const char* path, int rounds) {
  Work work[2];
  size_t size;
  const unsigned char* input = read_whole(path, &size);
  uint64_t bound = ab[0].bound(size) > ab[1].bound(size) ? ab[0].bound(size) : ab[1].bound(size);
  if (bound == 0 || bound > SIZE_MAX) stop(2, path, " is too large for the library");
  for (int x = 0; x < 2; ++x) {
    const char* slash = strrchr(path, '/');
    work[x] = (Work){&ab[x], slash ? slash + 1 : path, input, size, (size_t)bound, 0, allocated(bound),
                     allocated(size)};
    run(&work[x], COMPRESS, NULL, 0);
  }
  if (work[0].container_size != work[1].container_size ||
      memcmp(work[0].container, work[1].container, work[0].container_size) != 0)
    stop(1, path, ": the containers of A and B differ");
  for (int x = 0; x < 2; ++x) {
    run(&work[x], RESTORE, work[1 - x].container, work[1 - x].container_size);
    if (memcmp(work[x].output, input, size) != 0) stop(1, path, ": a restore of the other's container differs");
  }

  static const char* const steps[] = {"compress", "restore"};
  for (int step = COMPRESS; step <= RESTORE; ++step) {
    double once[2];
    timed(&work[0], step, 1, once);
    int repeats = once[1] >= MIN_TIMING_SECONDS ? 1 : (int)(MIN_TIMING_SECONDS / (once[1] + 1e-7)) + 1;
    /* speed[x][clock][round] in MB/s; ratio[clock][round] is B's over A's. */
    static double speed[2][2][MAX_ROUNDS], ratio[2][MAX_ROUNDS];
    for (int round = 0; round < rounds; ++round) {
      double elapsed[2][2];
      for (int turn = 0; turn < 2; ++turn) timed(&work[(round + turn) % 2], step, repeats, elapsed[(round + turn) % 2]);
      for (int clock = 0; clock < 2; ++clock) {
        for (int x = 0; x < 2; ++x) speed[x][clock][round] = (double)size * repeats / elapsed[x][clock] / 1e6;
        ratio[clock][round] = elapsed[0][clock] / elapsed[1][clock];
      }
    }
    printf("| %s | %s |", work[0].file, steps[step]);
    for (int clock = 0; clock < 2; ++clock)
      printf(" %.0f | %.0f | %.3f | %.3f–%.3f |", quantile(speed[0][clock], rounds, 0.5),
             quantile(speed[1][clock], rounds, 0.5), quantile(ratio[clock], rounds, 0.5),
             quantile(ratio[clock], rounds, 0.25), quantile(ratio[clock], rounds, 0.75));
    printf("\n");
    fflush(stdout);
  }
  for (int x = 0; x < 2; ++x) {
    free(work[x].container);
    free(work[x].output);
  }
  free((void*)input);
}

int main(int argc, char** argv) {
  int rounds = argc >= 5 ? atoi(argv[3]) : 0;
  if (rounds < 1 || rounds > MAX_ROUNDS) stop(2, "usage: ab_driver LIB_A LIB_B ROUNDS(1-1000) FILE...", "");
  Library ab[2];
  load(&ab[0], argv[1]);
  load(&ab[1], argv[2]);
  printf("MB/s: bytes of the input a second, medians of %d rounds; B÷A: B's speed over A's in each round, "
         "median and quartiles.\n\n",
         rounds);
  printf("| file | step | A MB/s (CPU) | B MB/s (CPU) | B÷A (CPU) | quartiles | A MB/s (wall) | B MB/s (wall) "
         "| B÷A (wall) | quartiles |\n|---|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (int i = 4; i < argc; ++i) measure(ab, argv[i], rounds);
  return 0;
}
