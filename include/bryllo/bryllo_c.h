/* Bryllo for C and for other languages through their C bindings (Python's
   ctypes, for one): the same codec as bryllo.h, as plain functions over
   pointers and sizes. Every function is safe to call from several threads at
   once, keeps nothing between calls, and returns a status rather than
   failing any other way. A container is exactly the file `bryllo in out`
   writes.

     size_t capacity = (size_t)bryllo_compress_bound(input_size), size;
     unsigned char* container = malloc(capacity);
     if (bryllo_compress(input, input_size, container, capacity, &size) != BRYLLO_OK) ...

     size_t restored_size;
     if (bryllo_restored_size(container, size, &restored_size) != BRYLLO_OK) ...
     unsigned char* output = malloc(restored_size ? restored_size : 1);
     if (bryllo_restore(container, size, output, restored_size, &restored_size) != BRYLLO_OK) ...

   Needs C99 or later (or C++). */
#ifndef BRYLLO_C_H
#define BRYLLO_C_H

#include <stddef.h>
#include <stdint.h>

#include "bryllo/version.h"

/* Shared builds export these names as well as the C++ ones. */
#if defined(_WIN32) && defined(BRYLLO_BUILDING_SHARED)
#define BRYLLO_C_API __declspec(dllexport)
#elif defined(_WIN32) && defined(BRYLLO_SHARED)
#define BRYLLO_C_API __declspec(dllimport)
#elif defined(__GNUC__)
#define BRYLLO_C_API __attribute__((visibility("default")))
#else
#define BRYLLO_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The outcomes, numbered as bryllo::Status is; the set is closed, and a new
   value only ever comes at the end. See bryllo.h for when each is returned;
   BRYLLO_OUTPUT_TOO_SMALL is a buffer too small for the result, whose size
   is then reported. No function here returns OPEN_FAILED, READ_FAILED,
   CREATE_FAILED, WRITE_FAILED or TRAILING_GARBAGE. */
typedef enum bryllo_status {
  BRYLLO_OK = 0,
  BRYLLO_SIGNATURE_INCORRECT = 1,
  BRYLLO_HEADER_INCOMPLETE = 2,
  BRYLLO_TOO_MANY_NODES = 3,
  BRYLLO_ENTRIES_INCOMPLETE = 4,
  BRYLLO_TREE_MISSING = 5,
  BRYLLO_NODE_ID_OUT_OF_RANGE = 6,
  BRYLLO_NODE_ID_REPEATED = 7,
  BRYLLO_UNKNOWN_CHILD_NODE = 8,
  BRYLLO_TREE_MALFORMED = 9,
  BRYLLO_DATA_INCOMPLETE = 10,
  BRYLLO_INPUT_TOO_LARGE = 11,
  BRYLLO_NO_MEMORY = 12,
  BRYLLO_PLAN_MISMATCH = 13,
  BRYLLO_OPEN_FAILED = 14,
  BRYLLO_READ_FAILED = 15,
  BRYLLO_CREATE_FAILED = 16,
  BRYLLO_WRITE_FAILED = 17,
  BRYLLO_CHECKSUM_MISMATCH = 18,
  BRYLLO_TRAILING_GARBAGE = 19,
  BRYLLO_OUTPUT_TOO_SMALL = 20
} bryllo_status;

/* The largest container of input_size bytes, as bryllo::CompressBound; 0 for
   2^32 bytes or more. The macro gives the same number at compile time, for a
   buffer of fixed size. */
#define BRYLLO_COMPRESS_BOUND(input_size) BRYLLO_BOUND_OF_((unsigned long long)(input_size))
#define BRYLLO_BOUND_OF_(n)                       \
  ((n) > 0xFFFFFFFFull ? 0ull                     \
   : (n) == 0          ? 12ull                    \
                       : 12ull + 8ull * (2ull * ((n) < 256ull ? (n) : 256ull) - 1ull) + 4ull * (((n) + 3ull) / 4ull))
BRYLLO_C_API uint64_t bryllo_compress_bound(uint64_t input_size);

/* Compresses input[0 .. input_size) into container[0 .. capacity), using
   every core the process may run on. On BRYLLO_OK *container_size is the
   container's size; a capacity of bryllo_compress_bound(input_size) always
   suffices. With a smaller capacity that does not hold this container the
   result is BRYLLO_OUTPUT_TOO_SMALL, no byte is written, and *container_size
   is the capacity needed. On every other status *container_size is 0.
   input may be null when input_size is 0. */
BRYLLO_C_API bryllo_status bryllo_compress(const void* input, size_t input_size, void* container, size_t capacity,
                                           size_t* container_size);

/* Checks the container's header, tree and length, and sets *restored_size
   to the number of bytes it holds (0 on any failure). */
BRYLLO_C_API bryllo_status bryllo_restored_size(const void* container, size_t container_size,
                                                size_t* restored_size);

/* Restores the container into output[0 .. capacity). On BRYLLO_OK
   *output_size is the restored size. A capacity below it gives
   BRYLLO_OUTPUT_TOO_SMALL, no byte written, and the size needed in
   *output_size. On every other failure *output_size is 0; after
   BRYLLO_DATA_INCOMPLETE the output holds the bytes restored before the
   code words ran out. */
BRYLLO_C_API bryllo_status bryllo_restore(const void* container, size_t container_size, void* output,
                                          size_t capacity, size_t* output_size);

/* The length of the container at the start of data[0 .. size), which may go
   on past it (more containers, say), as zstd's ZSTD_findFrameCompressedSize
   gives a frame's: where its last code ends, which only decoding tells, so
   this costs a restore without its output. On BRYLLO_OK *container_size is
   that many bytes; on any failure it is 0, with the status bryllo_restore
   gives for the same bytes. A check record after the container is not
   counted. */
BRYLLO_C_API bryllo_status bryllo_find_container_size(const void* data, size_t size, size_t* container_size);

/* A plain English description of a status (any int), never null: the
   texts of bryllo::StatusText. */
BRYLLO_C_API const char* bryllo_status_text(int status);

/* BRYLLO_VERSION_NUMBER of the library the program runs with. */
BRYLLO_C_API unsigned bryllo_version_number(void);

#ifdef __cplusplus
}
#endif

#endif
