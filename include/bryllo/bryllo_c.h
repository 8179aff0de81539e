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
  BRYLLO_OUTPUT_TOO_SMALL = 20,
  BRYLLO_RECORD_MISSING = 21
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

/* The steps of a call, numbered as bryllo::Stage is: a compression
   announces the first four in order, a restore only CHECKING_STREAM, once
   the header and the tree were found sound. */
typedef enum bryllo_stage {
  BRYLLO_STAGE_COUNTING = 0,
  BRYLLO_STAGE_SORTING = 1,
  BRYLLO_STAGE_BUILDING_TREE = 2,
  BRYLLO_STAGE_ASSIGNING_CODES = 3,
  BRYLLO_STAGE_CHECKING_STREAM = 4
} bryllo_stage;

/* The settings of a call, as bryllo::Options. Its layout can grow without
   breaking programs built against an older header: `size` comes first and
   BRYLLO_OPTIONS_INIT sets it to the size the caller was compiled with; a
   call reads only the fields that lie within it, taking the default for
   the rest, and ignores what lies beyond the fields it knows. Every field
   changes how a result is made, never a byte of it.

     bryllo_options options = BRYLLO_OPTIONS_INIT;
     options.threads = 4;
     status = bryllo_compress_with(input, input_size, container, capacity, &size, &options); */
typedef struct bryllo_options {
  uint32_t size;
  /* Threads for the large steps; 0: every core the process may run on. */
  unsigned threads;
  /* Called on the calling thread as each stage begins; may be NULL. */
  void (*stage_begins)(bryllo_stage stage, void* context);
  void* stage_context;
} bryllo_options;
#define BRYLLO_OPTIONS_INIT {(uint32_t)sizeof(bryllo_options), 0u, NULL, NULL}

/* bryllo_compress and bryllo_restore with settings; NULL options are the
   defaults, which the two calls above use. */
BRYLLO_C_API bryllo_status bryllo_compress_with(const void* input, size_t input_size, void* container,
                                                size_t capacity, size_t* container_size,
                                                const bryllo_options* options);
BRYLLO_C_API bryllo_status bryllo_restore_with(const void* container, size_t container_size, void* output,
                                               size_t capacity, size_t* output_size, const bryllo_options* options);

/* A restore of a container that arrives in pieces (a pipe, a socket), as
   bryllo::RestoreStream: the header and the tree are checked as soon as
   their bytes are there, then the code words are decoded as they arrive, on
   the calling thread, in some 140 KiB whatever the container's size. The
   restored bytes go to `write` in order, from inside the calls below; a
   write that returns 0 ends the stream with BRYLLO_WRITE_FAILED.

     bryllo_restore_stream* stream;
     if (bryllo_restore_stream_begin(&stream, write, context) != BRYLLO_OK) ...
     while (more && status == BRYLLO_OK) status = bryllo_restore_stream_continue(stream, piece, piece_size);
     status = bryllo_restore_stream_end(stream);

   The statuses are those bryllo_restore gives for the same bytes: a refusal
   that the bytes so far already show ends the stream as soon as they
   arrive, one that depends on the end (a header, a tree or code words cut
   short) comes from bryllo_restore_stream_end. */
typedef struct bryllo_restore_stream bryllo_restore_stream;
typedef int (*bryllo_write_function)(void* context, const void* bytes, size_t length);

/* Starts a restore into `write` (not NULL): BRYLLO_OK with *stream set, or
   BRYLLO_NO_MEMORY (BRYLLO_PLAN_MISMATCH without a write function) with
   *stream NULL. */
BRYLLO_C_API bryllo_status bryllo_restore_stream_begin(bryllo_restore_stream** stream, bryllo_write_function write,
                                                       void* context);

/* Takes the next bytes of the container and hands what they complete to
   the write function. BRYLLO_OK while the container may go on (bytes after
   the last code word needed are ignored); any other status ends the
   stream, and every later call returns it again. piece may be NULL when
   piece_size is 0. */
BRYLLO_C_API bryllo_status bryllo_restore_stream_continue(bryllo_restore_stream* stream, const void* piece,
                                                          size_t piece_size);

/* Where the stream stands: 1 once its header has arrived, with the size it
   promises in *restored_size, 0 before; and in *restored the bytes handed
   to the write function so far. Either pointer may be NULL. */
BRYLLO_C_API int bryllo_restore_stream_progress(const bryllo_restore_stream* stream, uint64_t* restored_size,
                                                uint64_t* restored);

/* 1 when the stream has restored every byte its container holds and ended
   with nothing wrong, so that bryllo_restore_stream_end will give BRYLLO_OK;
   0 otherwise. */
BRYLLO_C_API int bryllo_restore_stream_finished(const bryllo_restore_stream* stream);

/* The container has ended: BRYLLO_OK when every byte was restored,
   otherwise the status bryllo_restore gives for the bytes that came. Frees
   the stream, which every stream begun needs exactly once, also after a
   failure; a NULL stream gives BRYLLO_PLAN_MISMATCH. */
BRYLLO_C_API bryllo_status bryllo_restore_stream_end(bryllo_restore_stream* stream);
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

/* BRYLLO_VERSION_STRING of the library the program runs with, such as
   "1.0.0": never null, in static storage. */
BRYLLO_C_API const char* bryllo_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
