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
   is then reported. No function here returns OPEN_FAILED or CREATE_FAILED;
   WRITE_FAILED is a write function that returned 0, READ_FAILED a read
   function that did, and TRAILING_GARBAGE a file that goes on after its
   last member with bytes that are none (the file calls). */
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
   but `check` changes how a result is made, never a byte of it.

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
  /* Non-zero: compressing, the container is followed by its check record
     (BRYLLO_CHECK_RECORD_BYTES more than bryllo_compress_bound) and its
     header says so, as `bry` writes a member; restoring, a record right
     after the container is verified against the restored bytes
     (BRYLLO_CHECKSUM_MISMATCH), and a container whose header says one
     follows needs it (BRYLLO_RECORD_MISSING). 0, the default: the bare
     container of `bryllo`, and no record looked at. A library older than
     this field writes and verifies no record (bryllo_version_number). */
  int check;
} bryllo_options;
#define BRYLLO_OPTIONS_INIT {(uint32_t)sizeof(bryllo_options), 0u, NULL, NULL, 0}

/* A check record's bytes: "BryC", the restored size, the container's
   length and the XXH3-64 hash of the restored bytes (doc/format.md). */
#define BRYLLO_CHECK_RECORD_BYTES 24u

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
   every core, in memory fixed whatever the container's size (a window of
   four decoder chunks per thread, a MiB at least, and the decoder's buffers
   while a window is decoded). The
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
   piece_size is 0; NULL with a size is BRYLLO_PLAN_MISMATCH, a caller's
   mistake that leaves the stream as it was. */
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

/* ---- Files: members and their check records ----------------------------

   What `bry` writes and reads, as bryllo.h's file calls: a file is one or
   more members one after another, a member a container and, as `bry`
   writes it, the check record after it. After the last member zero bytes
   may follow up to the end (padding), which are ignored; any other byte
   there is BRYLLO_TRAILING_GARBAGE. Every read verifies every record it
   finds and refuses a member whose header says a record follows and that
   has none (BRYLLO_RECORD_MISSING), whatever the options say.

     bryllo_file_options options = BRYLLO_FILE_OPTIONS_INIT;
     size_t capacity = (size_t)bryllo_file_bound(input_size, &options), size;
     if (bryllo_compress_file(input, input_size, file, capacity, &size, &options) != BRYLLO_OK) ...
     if (bryllo_restore_file(file, size, output, output_capacity, &restored, NULL, NULL) != BRYLLO_OK) ... */

/* A member of a file: where it is and what it restores. */
typedef struct bryllo_member {
  uint64_t offset;        /* where its container begins in the file */
  uint64_t bytes;         /* its container and its record, if it has one */
  uint64_t restored_size; /* the bytes it restores */
  int checked;            /* 1: a check record follows its container */
} bryllo_member;

/* The settings of a file call, as bryllo::FileOptions: size-first as
   bryllo_options is, so set by BRYLLO_FILE_OPTIONS_INIT and then by name;
   a call reads only the fields within `size`, taking the default for the
   rest. NULL options are the defaults. */
typedef struct bryllo_file_options {
  uint32_t size;
  /* Threads for the large steps; 0: every core the process may run on. */
  unsigned threads;
  /* Called on the calling thread as each stage of each member begins; may
     be NULL. Read together with its context, as in bryllo_options. */
  void (*stage_begins)(bryllo_stage stage, void* context);
  void* stage_context;
  /* Writing: non-zero (the default) follows each container with its check
     record, as `bry` writes; 0 writes bare containers, each what `bryllo`
     writes. Reading verifies every record whatever this says. */
  int check;
  /* Writing: the most input bytes a member holds; an input of more is cut
     into members of this many bytes each but the last (at most 2^32 - 1).
     0, the default: bryllo_compress_file makes one member of any input of
     fewer than 2^32 bytes, as `bry` does, and the compress stream members
     of 64 MiB. */
  uint64_t block_size;
  /* Reading: non-zero restores data that is no member, at the start of the
     file or after a member, unchanged after the members before it, as
     `bry -dcf` copies it, instead of refusing it. Default 0. */
  int pass_through;
  /* Reading: called on the calling thread after each member, with where it
     was and what it restored; may be NULL. Read together with its
     context. */
  void (*member_read)(const bryllo_member* member, void* context);
  void* member_context;
} bryllo_file_options;
#define BRYLLO_FILE_OPTIONS_INIT \
  {(uint32_t)sizeof(bryllo_file_options), 0u, NULL, NULL, 1, 0u, 0, NULL, NULL}

/* What a read found, or a write made, as bryllo::FileResult. Its layout is
   fixed. */
typedef struct bryllo_file_result {
  uint64_t members;           /* members read, or written */
  uint64_t unchecked_members; /* of them, the ones without a check record */
  uint64_t restored_bytes;    /* the bytes they restore (and any passed through) */
  uint64_t file_bytes;        /* the file's bytes they took, zero padding included */
  uint64_t garbage_at;        /* BRYLLO_TRAILING_GARBAGE and pass_through: where the
                                 data that is no member begins */
} bryllo_file_result;

/* The largest file bryllo_compress_file makes of input_size bytes with these
   options, so that a buffer of this size always suffices: for each member
   (one for each block_size bytes, one for an empty input) the
   bryllo_compress_bound of the bytes it holds and, with the check,
   BRYLLO_CHECK_RECORD_BYTES. */
BRYLLO_C_API uint64_t bryllo_file_bound(uint64_t input_size, const bryllo_file_options* options);

/* The file of input[0 .. input_size) into file[0 .. capacity): a member for
   each block. On BRYLLO_OK *file_size is the file's length. With a
   capacity that does not hold it, BRYLLO_OUTPUT_TOO_SMALL with the length
   it needs in *file_size (every member is planned to tell), nothing written
   past the capacity, and the bytes within it not a file. On every other
   status *file_size is 0. input may be NULL when input_size is 0, file
   when capacity is 0. */
BRYLLO_C_API bryllo_status bryllo_compress_file(const void* input, size_t input_size, void* file, size_t capacity,
                                                size_t* file_size, const bryllo_file_options* options);

/* The bytes that the members of file[0 .. file_size) restore, joined, into
   output[0 .. capacity). On BRYLLO_OK *output_size is their number. When
   they hold more than the capacity, BRYLLO_OUTPUT_TOO_SMALL with the number
   they hold in *output_size, nothing written past the capacity: the rest
   of the file is decoded without output to tell, so a capacity of 0 (and
   output NULL) asks for the size, and a file refused further on gives that
   refusal instead. On every other status *output_size is 0. `result`, when
   not NULL, says what was read up to the status (its garbage_at for
   BRYLLO_TRAILING_GARBAGE). The statuses are those `bry -d` reports for the
   same file. */
BRYLLO_C_API bryllo_status bryllo_restore_file(const void* file, size_t file_size, void* output, size_t capacity,
                                               size_t* output_size, bryllo_file_result* result,
                                               const bryllo_file_options* options);

/* The same into `write` (not NULL: BRYLLO_PLAN_MISMATCH), in order, from
   one thread at a time; a write that returns 0 ends the call with
   BRYLLO_WRITE_FAILED. What was written before a failure is not the file's
   result. */
BRYLLO_C_API bryllo_status bryllo_restore_file_to(const void* file, size_t file_size, bryllo_write_function write,
                                                  void* context, bryllo_file_result* result,
                                                  const bryllo_file_options* options);

/* The members of a file whose every member has its check record, found from
   the file's end without decoding, as bryllo::MembersFromRecords: the list
   says where they are, and a restore checks their hashes. Count first:
   *count is the number of members; when it is more than `capacity`,
   BRYLLO_OUTPUT_TOO_SMALL and nothing written, so a call with capacity 0
   (members NULL) asks for it. BRYLLO_RECORD_MISSING, *count 0, when the file
   is not such a file (a member without a record, padding or other data at
   the end, a damaged record): only a restore finds its members then. */
BRYLLO_C_API bryllo_status bryllo_members_from_records(const void* file, size_t file_size, bryllo_member* members,
                                                       size_t capacity, size_t* count);

/* Reads length bytes of a file from offset on into bytes; 1 when it did, 0
   when it cannot. */
typedef int (*bryllo_read_function)(void* context, uint64_t offset, void* bytes, size_t length);

/* The same for a file of file_size bytes that stays where it is (on a disk,
   behind a file object), read through `read` (not NULL:
   BRYLLO_PLAN_MISMATCH) on the calling thread: each record and the head of
   the container it names, at most some 4 KiB a member and never past
   file_size, so a file far larger than memory lists its members in three
   reads each. A read that returns 0 is BRYLLO_READ_FAILED. */
BRYLLO_C_API bryllo_status bryllo_members_from_records_read(uint64_t file_size, bryllo_read_function read,
                                                            void* context, bryllo_member* members, size_t capacity,
                                                            size_t* count);

/* A restore of a file that arrives in pieces (a pipe, a socket), as
   bryllo::FileRestoreStream: each member restored as it comes, its record
   verified, in memory of a fixed size whatever the file's; the restored
   bytes go to `write` in order, from inside the calls. The statuses are
   those bryllo_restore_file gives for the same bytes, for every way of
   cutting them into pieces: a refusal that the bytes so far show ends the
   stream at once, and every later call returns it again; one that depends
   on the end (a member cut short) comes from bryllo_file_restore_end.
   BRYLLO_TRAILING_GARBAGE, from either, says that the data goes on after
   the last member with bytes that are none, from garbage_at on: a caller
   that reads a file within a larger stream takes that as the file's end.

     bryllo_file_restore* stream;
     status = bryllo_file_restore_begin(&stream, write, context, NULL);
     while (status == BRYLLO_OK && more) status = bryllo_file_restore_continue(stream, piece, piece_size);
     status = bryllo_file_restore_end(stream, &result);    frees the stream, always */
typedef struct bryllo_file_restore bryllo_file_restore;

/* Starts a restore into `write` (not NULL): BRYLLO_OK with *stream set, or
   BRYLLO_NO_MEMORY (BRYLLO_PLAN_MISMATCH without a write function) with
   *stream NULL. The options are read here, and their callbacks called from
   the calls below. */
BRYLLO_C_API bryllo_status bryllo_file_restore_begin(bryllo_file_restore** stream, bryllo_write_function write,
                                                     void* context, const bryllo_file_options* options);

/* Takes the next bytes of the file and hands what they complete to the
   write function. piece may be NULL when piece_size is 0; a NULL stream is
   BRYLLO_PLAN_MISMATCH. */
BRYLLO_C_API bryllo_status bryllo_file_restore_continue(bryllo_file_restore* stream, const void* piece,
                                                        size_t piece_size);

/* The result so far (members completed, bytes restored, the file's bytes
   taken, and garbage_at once found) into *result, and into
   *restored_once_whole what result->restored_bytes will be once the member
   being read is whole, as its header says. Either pointer may be NULL; a
   NULL stream gives zeros and BRYLLO_PLAN_MISMATCH, any other the status the
   stream stands at (BRYLLO_OK while it may go on). */
BRYLLO_C_API bryllo_status bryllo_file_restore_progress(const bryllo_file_restore* stream,
                                                        bryllo_file_result* result, uint64_t* restored_once_whole);

/* The file has ended: BRYLLO_OK when it was whole, otherwise the status
   bryllo_restore_file gives for the bytes that came. *result (when not
   NULL) is the result at the end. Frees the stream, which every stream
   begun needs exactly once, also after a failure; a NULL stream gives
   BRYLLO_PLAN_MISMATCH. */
BRYLLO_C_API bryllo_status bryllo_file_restore_end(bryllo_file_restore* stream, bryllo_file_result* result);

/* A file written from input that arrives in pieces of any size, as
   bryllo::FileCompressStream, in memory of one block (block_size, or 64 MiB)
   and the threads' buffers whatever the input's length: each block, once
   full and once a byte after it came, becomes a member, handed to `write` in
   order before the call returns. The file is exactly what
   bryllo_compress_file writes of the input joined with the same options
   and the same block (64 MiB for a block_size of 0), however the input was
   cut into pieces.

     bryllo_file_compress* stream;
     status = bryllo_file_compress_begin(&stream, write, context, &options);
     while (status == BRYLLO_OK && more) status = bryllo_file_compress_continue(stream, piece, piece_size);
     if (status == BRYLLO_OK) status = bryllo_file_compress_end(stream, &result);
     else bryllo_file_compress_free(stream); */
typedef struct bryllo_file_compress bryllo_file_compress;

/* Starts a file into `write` (not NULL): BRYLLO_OK with *stream set, or
   BRYLLO_NO_MEMORY (BRYLLO_PLAN_MISMATCH without a write function) with
   *stream NULL. */
BRYLLO_C_API bryllo_status bryllo_file_compress_begin(bryllo_file_compress** stream, bryllo_write_function write,
                                                      void* context, const bryllo_file_options* options);

/* Takes the next bytes of the input; writes the members they complete. Any
   status but BRYLLO_OK ends the stream, and every later call returns it
   again. piece may be NULL when piece_size is 0; a NULL stream is
   BRYLLO_PLAN_MISMATCH. */
BRYLLO_C_API bryllo_status bryllo_file_compress_continue(bryllo_file_compress* stream, const void* piece,
                                                         size_t piece_size);

/* The members written so far, the input they took and the file's bytes
   handed over, into *result (not NULL); the status the stream stands at. */
BRYLLO_C_API bryllo_status bryllo_file_compress_progress(const bryllo_file_compress* stream,
                                                         bryllo_file_result* result);

/* The input has ended: writes the last member of what is left (an empty
   input's member when nothing came at all), sets *result (when not NULL)
   to the whole file's, and frees the stream. BRYLLO_OK, or the status that
   ended the stream. A NULL stream gives BRYLLO_PLAN_MISMATCH. */
BRYLLO_C_API bryllo_status bryllo_file_compress_end(bryllo_file_compress* stream, bryllo_file_result* result);

/* Frees a stream without writing anything more, for a caller that gives up
   on the file: what was written is then no whole file's. NULL is ignored. */
BRYLLO_C_API void bryllo_file_compress_free(bryllo_file_compress* stream);

#ifdef __cplusplus
}
#endif

#endif
