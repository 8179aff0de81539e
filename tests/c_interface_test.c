/* The C interface as a C program uses it, built as C11 with every warning an
   error: the version, the bound (the macro and the function agree, and no
   container exceeds it), round trips into fixed and allocated buffers, the
   refusal of a buffer too small with the size it needs, a refused
   container, a text for every status, the options, the stream restore, and
   the files: a table of them read every way, cut at every byte and with a
   bit flipped anywhere, their members from the records, and files written
   in one call and by the stream in pieces.
   Prints each failed check and exits 1 when there was one. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bryllo/bryllo_c.h"

#ifdef __linux__
#include <dirent.h>
#endif

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

/* A fixed buffer sized at compile time: the macro is a constant expression. */
static const char text[] = "abracadabra";
static unsigned char fixed[BRYLLO_COMPRESS_BOUND(sizeof text - 1)];

static void round_trip(const unsigned char* input, size_t size, const char* name) {
  const size_t capacity = (size_t)bryllo_compress_bound(size);
  unsigned char* container = malloc(capacity);
  unsigned char* output = malloc(size + 1);
  size_t container_size = 0, restored_size = 0, output_size = 0;
  check(container != NULL && output != NULL, name);
  if (container == NULL || output == NULL) return;
  check(bryllo_compress(input, size, container, capacity, &container_size) == BRYLLO_OK, name);
  check(container_size <= capacity && container_size >= 12 && memcmp(container, "MkVa", 4) == 0, name);
  check(bryllo_restored_size(container, container_size, &restored_size) == BRYLLO_OK && restored_size == size, name);
  check(bryllo_restore(container, container_size, output, size + 1, &output_size) == BRYLLO_OK, name);
  check(output_size == size && (size == 0 || memcmp(output, input, size) == 0), name);
  free(container);
  free(output);
}

/* ---- Options ---- */

typedef struct stages_seen {
  int count;
  bryllo_stage stages[8];
} stages_seen;

static void record_stage(bryllo_stage stage, void* context) {
  stages_seen* seen = context;
  if (seen->count < 8) seen->stages[seen->count] = stage;
  ++seen->count;
}

/* The threads of this process, or -1 where that cannot be counted. */
static int threads_now(void) {
#ifdef __linux__
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return -1;
  int count = 0;
  for (struct dirent* entry; (entry = readdir(tasks)) != NULL;)
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
#else
  return -1;
#endif
}

static void check_options(void) {
  enum { size = 1 << 22 };
  unsigned char* input = malloc(size);
  const size_t capacity = (size_t)BRYLLO_COMPRESS_BOUND(size);
  unsigned char* one = malloc(capacity);
  unsigned char* many = malloc(capacity);
  unsigned char* output = malloc(size);
  check(input != NULL && one != NULL && many != NULL && output != NULL, "memory for the options");
  if (input == NULL || one == NULL || many == NULL || output == NULL) return;
  for (size_t k = 0; k < size; ++k) input[k] = (unsigned char)(k * k >> 7);

  /* The thread count is the caller's: one thread starts no worker (this
     runs before any other call of the process has started one), three do,
     and the bytes are the same. */
  bryllo_options options = BRYLLO_OPTIONS_INIT;
  check(options.size == sizeof options && options.threads == 0 && options.stage_begins == NULL,
        "the options' initialiser");
  options.threads = 1;
  size_t one_size = 0, many_size = 0, restored = 0;
  const int threads_before = threads_now();
  check(bryllo_compress_with(input, size, one, capacity, &one_size, &options) == BRYLLO_OK &&
            bryllo_restore_with(one, one_size, output, size, &restored, &options) == BRYLLO_OK &&
            restored == size && memcmp(output, input, size) == 0,
        "one thread's round trip");
  check(threads_now() == threads_before, "one thread starts no worker");
  options.threads = 3;
  check(bryllo_compress_with(input, size, many, capacity, &many_size, &options) == BRYLLO_OK &&
            many_size == one_size && memcmp(one, many, one_size) == 0,
        "three threads make the same container");
  check(threads_before < 0 || threads_now() > threads_before, "three threads start workers");

  /* The stages, in order, each announced once, with the caller's context. */
  stages_seen seen = {0, {0}};
  options.stage_begins = record_stage;
  options.stage_context = &seen;
  check(bryllo_compress_with(input, size, many, capacity, &many_size, &options) == BRYLLO_OK && seen.count == 4 &&
            seen.stages[0] == BRYLLO_STAGE_COUNTING && seen.stages[1] == BRYLLO_STAGE_SORTING &&
            seen.stages[2] == BRYLLO_STAGE_BUILDING_TREE && seen.stages[3] == BRYLLO_STAGE_ASSIGNING_CODES,
        "a compression announces its four stages");
  seen.count = 0;
  check(bryllo_restore_with(many, many_size, output, size, &restored, &options) == BRYLLO_OK && seen.count == 1 &&
            seen.stages[0] == BRYLLO_STAGE_CHECKING_STREAM,
        "a restore announces the check of its stream");
  seen.count = 0;
  check(bryllo_restore_with(many, 8, output, size, &restored, &options) == BRYLLO_HEADER_INCOMPLETE &&
            seen.count == 0,
        "a refused header announces nothing");

  /* A caller built against an older, shorter struct: the fields beyond its
     size are not read, whatever they hold. */
  seen.count = 0;
  options.size = (uint32_t)offsetof(bryllo_options, stage_begins);
  check(bryllo_compress_with(input, size, many, capacity, &many_size, &options) == BRYLLO_OK && seen.count == 0,
        "a callback beyond the caller's size is not called");
  options.size = (uint32_t)offsetof(bryllo_options, stage_context);
  check(bryllo_compress_with(input, size, many, capacity, &many_size, &options) == BRYLLO_OK && seen.count == 0,
        "a callback without its context in the caller's size is not called");
  check(bryllo_compress_with(input, size, many, capacity, &many_size, NULL) == BRYLLO_OK &&
            many_size == one_size && memcmp(one, many, one_size) == 0,
        "no options are the defaults");
  free(input);
  free(one);
  free(many);
  free(output);
}

/* ---- The stream restore ---- */

typedef struct gathered {
  unsigned char* bytes;
  size_t size, capacity;
  size_t refuse_after; /* a write that would pass this many bytes is refused */
} gathered;

static int gather(void* context, const void* bytes, size_t length) {
  gathered* into = context;
  if (into->size + length > into->refuse_after || into->size + length > into->capacity) return 0;
  memcpy(into->bytes + into->size, bytes, length);
  into->size += length;
  return 1;
}

/* The container fed in pieces of `piece` bytes: the status of the end, and
   what was gathered. */
static bryllo_status stream_restore(const unsigned char* container, size_t size, size_t piece, gathered* into) {
  bryllo_restore_stream* stream = NULL;
  bryllo_status status = bryllo_restore_stream_begin(&stream, gather, into);
  if (status != BRYLLO_OK) return status;
  for (size_t at = 0; at < size && status == BRYLLO_OK; at += piece)
    status = bryllo_restore_stream_continue(stream, container + at, size - at < piece ? size - at : piece);
  const bryllo_status ended = bryllo_restore_stream_end(stream);
  check(status == BRYLLO_OK || ended == status, "a stream ends with the status that stopped it");
  return ended;
}

static void check_stream(const unsigned char* container, size_t size, const char* text_restored) {
  const size_t text_size = strlen(text_restored);
  unsigned char bytes[64];
  static const size_t pieces[] = {1, 3, 5, 64};
  for (size_t k = 0; k < sizeof pieces / sizeof pieces[0]; ++k) {
    gathered into = {bytes, 0, sizeof bytes, (size_t)-1};
    check(stream_restore(container, size, pieces[k], &into) == BRYLLO_OK && into.size == text_size &&
              memcmp(bytes, text_restored, text_size) == 0,
          "a stream restores its container in pieces of every size");
  }

  /* Where the stream stands, piece by piece. */
  gathered into = {bytes, 0, sizeof bytes, (size_t)-1};
  bryllo_restore_stream* stream = NULL;
  check(bryllo_restore_stream_begin(&stream, gather, &into) == BRYLLO_OK && stream != NULL, "a stream begins");
  uint64_t promised = 7, restored = 7;
  check(bryllo_restore_stream_progress(stream, &promised, &restored) == 0 && promised == 0 && restored == 0,
        "a new stream knows no size");
  check(bryllo_restore_stream_continue(stream, container, 12) == BRYLLO_OK &&
            bryllo_restore_stream_progress(stream, &promised, NULL) == 1 && promised == text_size &&
            !bryllo_restore_stream_finished(stream),
        "the header tells the size");
  check(bryllo_restore_stream_continue(stream, container + 12, size - 13) == BRYLLO_OK &&
            !bryllo_restore_stream_finished(stream),
        "a stream without its last byte is not finished");
  check(bryllo_restore_stream_continue(stream, container + size - 1, 1) == BRYLLO_OK &&
            bryllo_restore_stream_progress(stream, NULL, &restored) == 1 && restored == text_size &&
            bryllo_restore_stream_finished(stream),
        "the last byte finishes it");
  check(bryllo_restore_stream_continue(stream, "after", 5) == BRYLLO_OK && bryllo_restore_stream_finished(stream),
        "bytes after the container are ignored");
  check(bryllo_restore_stream_end(stream) == BRYLLO_OK, "a finished stream ends well");

  /* Refusals: the ones the bytes show at once, and the ones of the end. */
  unsigned char broken[BRYLLO_COMPRESS_BOUND(sizeof text - 1)];
  memcpy(broken, container, size);
  broken[0] = 'X';
  into.size = 0;
  check(bryllo_restore_stream_begin(&stream, gather, &into) == BRYLLO_OK &&
            bryllo_restore_stream_continue(stream, broken, 4) == BRYLLO_SIGNATURE_INCORRECT &&
            bryllo_restore_stream_continue(stream, broken + 4, size - 4) == BRYLLO_SIGNATURE_INCORRECT &&
            !bryllo_restore_stream_finished(stream) &&
            bryllo_restore_stream_end(stream) == BRYLLO_SIGNATURE_INCORRECT,
        "a wrong signature ends the stream at its fourth byte");
  into.size = 0;
  check(stream_restore(container, 8, 3, &into) == BRYLLO_HEADER_INCOMPLETE && into.size == 0,
        "a stream of a cut header");
  into.size = 0;
  check(stream_restore(container, size - 4, 1, &into) == BRYLLO_DATA_INCOMPLETE,
        "a stream whose last word is missing");
  gathered refusing = {bytes, 0, sizeof bytes, 0};
  check(stream_restore(container, size, 64, &refusing) == BRYLLO_WRITE_FAILED && refusing.size == 0,
        "a refused write ends the stream");
  /* The write of the last bytes refused: every byte was decoded, but the
     stream did not restore them, so it is not finished. */
  gathered short_of_the_end = {bytes, 0, sizeof bytes, text_size - 1};
  check(bryllo_restore_stream_begin(&stream, gather, &short_of_the_end) == BRYLLO_OK &&
            bryllo_restore_stream_continue(stream, container, size) == BRYLLO_WRITE_FAILED &&
            !bryllo_restore_stream_finished(stream) && bryllo_restore_stream_end(stream) == BRYLLO_WRITE_FAILED,
        "a stream whose last piece was refused is not finished");
  /* No bytes but a size is the caller's mistake, refused before the stream
     takes anything; no bytes and no size is an empty piece. */
  into.size = 0;
  check(bryllo_restore_stream_begin(&stream, gather, &into) == BRYLLO_OK &&
            bryllo_restore_stream_continue(stream, NULL, 0) == BRYLLO_OK &&
            bryllo_restore_stream_continue(stream, container, 12) == BRYLLO_OK &&
            bryllo_restore_stream_continue(stream, NULL, size - 12) == BRYLLO_PLAN_MISMATCH &&
            bryllo_restore_stream_progress(stream, NULL, &restored) == 1 && restored == 0 && into.size == 0,
        "a continue with no bytes but a size is refused");
  bryllo_restore_stream_end(stream);
  check(bryllo_restore_stream_begin(&stream, NULL, NULL) == BRYLLO_PLAN_MISMATCH && stream == NULL,
        "a stream needs a write function");
  check(bryllo_restore_stream_end(NULL) == BRYLLO_PLAN_MISMATCH &&
            bryllo_restore_stream_continue(NULL, container, size) == BRYLLO_PLAN_MISMATCH &&
            bryllo_restore_stream_progress(NULL, &promised, &restored) == 0 && promised == 0 && restored == 0 &&
            !bryllo_restore_stream_finished(NULL),
        "no stream");
}

/* ---- Files ---- */

/* A buffer that grows: what a write function appends to. */
typedef struct buffer {
  unsigned char* bytes;
  size_t size, capacity;
  size_t refuse_after; /* a write that would pass this many bytes is refused */
} buffer;

static int append(buffer* into, const void* bytes, size_t length) {
  if (into->size + length > into->refuse_after) return 0;
  if (into->size + length > into->capacity) {
    size_t capacity = into->capacity < 256 ? 256 : into->capacity;
    while (capacity < into->size + length) capacity *= 2;
    unsigned char* grown = realloc(into->bytes, capacity);
    if (grown == NULL) return 0;
    into->bytes = grown;
    into->capacity = capacity;
  }
  if (length != 0) memcpy(into->bytes + into->size, bytes, length);
  into->size += length;
  return 1;
}

static int append_write(void* context, const void* bytes, size_t length) { return append(context, bytes, length); }

static buffer empty_buffer(void) {
  buffer made = {NULL, 0, 0, (size_t)-1};
  return made;
}

/* The member of input[0 .. size), checked or not, appended to `file`. */
static void add_member(buffer* file, const void* input, size_t size, int checked) {
  bryllo_file_options options = BRYLLO_FILE_OPTIONS_INIT;
  options.check = checked;
  const size_t capacity = (size_t)bryllo_file_bound(size, &options);
  unsigned char* member = malloc(capacity);
  size_t member_size = 0;
  check(member != NULL && bryllo_compress_file(input, size, member, capacity, &member_size, &options) == BRYLLO_OK &&
            append(file, member, member_size),
        "a member is made");
  free(member);
}

/* What a read of a file gave: its status, and on BRYLLO_OK its bytes. */
typedef struct outcome {
  bryllo_status status;
  buffer bytes;
  bryllo_file_result result;
} outcome;

static int same_outcome(const outcome* a, const outcome* b) {
  return a->status == b->status &&
         (a->status != BRYLLO_OK || (a->bytes.size == b->bytes.size &&
                                     (a->bytes.size == 0 || memcmp(a->bytes.bytes, b->bytes.bytes, a->bytes.size) == 0)));
}

static outcome read_file_to(const unsigned char* file, size_t size) {
  outcome read = {BRYLLO_OK, empty_buffer(), {0, 0, 0, 0, 0}};
  read.status = bryllo_restore_file_to(file, size, append_write, &read.bytes, &read.result, NULL);
  return read;
}

/* Into a buffer of `room` more bytes than the restored ones. */
static outcome read_file_into(const unsigned char* file, size_t size, size_t restored, size_t room) {
  outcome read = {BRYLLO_OK, empty_buffer(), {0, 0, 0, 0, 0}};
  const size_t capacity = restored + room;
  read.bytes.bytes = malloc(capacity == 0 ? 1 : capacity);
  read.bytes.capacity = capacity;
  size_t got = 99;
  read.status = bryllo_restore_file(file, size, read.bytes.bytes, capacity, &got, &read.result, NULL);
  check(read.status == BRYLLO_OK || read.status == BRYLLO_OUTPUT_TOO_SMALL ? got == read.result.restored_bytes
                                                                           : got == 0,
        "a file's restore reports its size on success alone");
  read.bytes.size = read.status == BRYLLO_OK ? got : 0;
  return read;
}

/* Through the file restore stream in pieces of `piece` bytes. */
static outcome read_file_stream(const unsigned char* file, size_t size, size_t piece) {
  outcome read = {BRYLLO_OK, empty_buffer(), {0, 0, 0, 0, 0}};
  bryllo_file_restore* stream = NULL;
  bryllo_status status = bryllo_file_restore_begin(&stream, append_write, &read.bytes, NULL);
  for (size_t at = 0; status == BRYLLO_OK && at < size; at += piece)
    status = bryllo_file_restore_continue(stream, file + at, size - at < piece ? size - at : piece);
  bryllo_file_result so_far;
  const bryllo_status standing = bryllo_file_restore_progress(stream, &so_far, NULL);
  check(standing == status && so_far.restored_bytes == read.bytes.size,
        "a file stream's progress is the status it stands at and the bytes written");
  read.status = bryllo_file_restore_end(stream, &read.result);
  check(status == BRYLLO_OK || read.status == status, "a file stream ends with the status that stopped it");
  return read;
}

static void free_outcome(outcome* read) { free(read->bytes.bytes); }

/* Every way of reading `file` gives one outcome: restore_file_to's, which
   is `expected` when that is not NULL. */
static void check_every_read(const unsigned char* file, size_t size, const outcome* expected, const char* name) {
  outcome reference = read_file_to(file, size);
  if (expected != NULL) {
    check(same_outcome(&reference, expected), name);
    check(expected->status != BRYLLO_TRAILING_GARBAGE ||
              reference.result.garbage_at == expected->result.garbage_at,
          name);
  }
  outcome ways[5];
  const size_t restored = reference.result.restored_bytes;
  ways[0] = read_file_into(file, size, restored, 0);
  ways[1] = read_file_into(file, size, restored, 5);
  ways[2] = read_file_stream(file, size, 1);
  ways[3] = read_file_stream(file, size, 7);
  ways[4] = read_file_stream(file, size, size == 0 ? 1 : size);
  for (size_t k = 0; k < 5; ++k) {
    check(same_outcome(&ways[k], &reference), name);
    check(reference.status != BRYLLO_TRAILING_GARBAGE || ways[k].result.garbage_at == reference.result.garbage_at,
          name);
    free_outcome(&ways[k]);
  }
  free_outcome(&reference);
}

static outcome expect(bryllo_status status, const char* bytes, uint64_t garbage_at) {
  outcome expected = {status, empty_buffer(), {0, 0, 0, 0, garbage_at}};
  if (bytes != NULL) append(&expected.bytes, bytes, strlen(bytes));
  return expected;
}

/* A read function over a buffer; one whose refuse_after is 0 fails. */
static int read_from(void* context, uint64_t offset, void* bytes, size_t length) {
  const buffer* file = context;
  if (file->refuse_after == 0 || offset > file->size || length > file->size - offset) return 0;
  if (length != 0) memcpy(bytes, file->bytes + offset, length);
  return 1;
}

static int same_member(const bryllo_member* a, const bryllo_member* b) {
  return a->offset == b->offset && a->bytes == b->bytes && a->restored_size == b->restored_size &&
         a->checked == b->checked;
}

typedef struct members_seen {
  int count;
  bryllo_member members[4];
} members_seen;

static void record_member(const bryllo_member* member, void* context) {
  members_seen* seen = context;
  if (seen->count < 4) seen->members[seen->count] = *member;
  ++seen->count;
}

static void check_file_reads(void) {
  static const char hello[] = "hello, hello, hello";
  buffer checked = empty_buffer(), unchecked = empty_buffer(), empty_member = empty_buffer();
  add_member(&checked, text, sizeof text - 1, 1);
  add_member(&unchecked, hello, sizeof hello - 1, 0);
  add_member(&empty_member, NULL, 0, 1);
  check(checked.size == 112 && memcmp(checked.bytes + 88, "BryC", 4) == 0 && checked.bytes[10] == 1,
        "abracadabra's member is doc/format.md's 112 bytes");

  /* The table: files joined from members, and what every read gives. */
  typedef struct file_case {
    const char* name;
    const buffer* parts[4];
    const char* tail; /* bytes after the members, as text */
    size_t tail_size;
    int damage; /* an offset into the file whose byte is flipped, or -1 */
    outcome expected;
  } file_case;
  const file_case cases[] = {
      {"one member", {&checked}, "", 0, -1, expect(BRYLLO_OK, "abracadabra", 0)},
      {"several members", {&checked, &unchecked, &empty_member, &checked}, "", 0, -1,
       expect(BRYLLO_OK, "abracadabrahello, hello, helloabracadabra", 0)},
      {"a member without a record", {&unchecked}, "", 0, -1, expect(BRYLLO_OK, hello, 0)},
      {"zero padding", {&checked, &unchecked}, "\0\0\0\0\0\0\0\0\0", 9, -1,
       expect(BRYLLO_OK, "abracadabrahello, hello, hello", 0)},
      {"one zero byte", {&checked}, "\0", 1, -1, expect(BRYLLO_OK, "abracadabra", 0)},
      {"garbage after", {&checked}, "xyz", 3, -1, expect(BRYLLO_TRAILING_GARBAGE, NULL, 112)},
      {"zeros, then garbage", {&checked}, "\0\0\0\0\0\0x", 7, -1, expect(BRYLLO_TRAILING_GARBAGE, NULL, 112)},
      {"a signature cut short after", {&checked}, "MkV", 3, -1, expect(BRYLLO_TRAILING_GARBAGE, NULL, 112)},
      {"a header alone after", {&checked}, "MkVa\x05\0\0\0\0\0\0\0", 12, -1, expect(BRYLLO_TREE_MISSING, NULL, 0)},
      {"no bytes", {NULL}, "", 0, -1, expect(BRYLLO_SIGNATURE_INCORRECT, NULL, 0)},
      {"zero bytes alone", {NULL}, "\0\0\0\0", 4, -1, expect(BRYLLO_SIGNATURE_INCORRECT, NULL, 0)},
      {"a flipped hash", {&checked}, "", 0, 111, expect(BRYLLO_CHECKSUM_MISMATCH, NULL, 0)},
      {"a flipped record signature", {&checked}, "", 0, 88, expect(BRYLLO_RECORD_MISSING, NULL, 0)},
      {"a flipped signature", {&unchecked, &checked}, "", 0, 0, expect(BRYLLO_SIGNATURE_INCORRECT, NULL, 0)},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const file_case* c = &cases[k];
    buffer file = empty_buffer();
    for (size_t p = 0; p < 4 && c->parts[p] != NULL; ++p) append(&file, c->parts[p]->bytes, c->parts[p]->size);
    append(&file, c->tail, c->tail_size);
    if (c->damage >= 0) file.bytes[c->damage] ^= 1;
    check_every_read(file.bytes, file.size, &c->expected, c->name);
    free(file.bytes);
    free(c->expected.bytes.bytes);
  }

  /* A small file of two members cut at every byte, and one bit flipped at
     every position: every way of reading gives one outcome. */
  buffer two = empty_buffer();
  append(&two, checked.bytes, checked.size);
  append(&two, unchecked.bytes, unchecked.size);
  int refused_cuts = 0;
  for (size_t cut = 0; cut < two.size; ++cut) {
    check_every_read(two.bytes, cut, NULL, "a file cut short");
    outcome read = read_file_to(two.bytes, cut);
    refused_cuts += read.status != BRYLLO_OK;
    free_outcome(&read);
  }
  /* Only the cut after the first member leaves a whole file. */
  check(refused_cuts == (int)two.size - 1, "a file cut anywhere but between its members is refused");
  for (size_t bit = 0; bit < 8 * checked.size; ++bit) {
    checked.bytes[bit / 8] ^= (unsigned char)(1u << (bit % 8));
    check_every_read(checked.bytes, checked.size, NULL, "a file with a bit flipped");
    outcome read = read_file_to(checked.bytes, checked.size);
    /* A flip in a field that is never read (a leaf's children, the last
       word's unused bits, the mark when the record is there) leaves the
       member sound; every other is refused, none gives other bytes. */
    check(read.status != BRYLLO_OK || (read.bytes.size == 11 && memcmp(read.bytes.bytes, text, 11) == 0),
          "a flipped bit of a checked member never restores other bytes");
    free_outcome(&read);
    checked.bytes[bit / 8] ^= (unsigned char)(1u << (bit % 8));
  }

  /* A buffer too small: the size needed, and no byte written past the
     capacity; a capacity of 0 asks for the size; a refusal further on
     wins. */
  buffer three = empty_buffer();
  append(&three, checked.bytes, checked.size);
  append(&three, unchecked.bytes, unchecked.size);
  append(&three, checked.bytes, checked.size);
  unsigned char out[64];
  memset(out, 0xEE, sizeof out);
  size_t needed = 0;
  bryllo_file_result result;
  check(bryllo_restore_file(three.bytes, three.size, out, 20, &needed, &result, NULL) == BRYLLO_OUTPUT_TOO_SMALL &&
            needed == 41 && result.restored_bytes == 41 && out[20] == 0xEE && memcmp(out, "abracadabra", 11) == 0,
        "a file's output buffer too small is refused with the size it needs");
  check(bryllo_restore_file(three.bytes, three.size, NULL, 0, &needed, NULL, NULL) == BRYLLO_OUTPUT_TOO_SMALL &&
            needed == 41,
        "no output buffer asks for the size");
  append(&three, "x", 1);
  needed = 9;
  check(bryllo_restore_file(three.bytes, three.size, out, 20, &needed, &result, NULL) == BRYLLO_TRAILING_GARBAGE &&
            needed == 0 && result.garbage_at == three.size - 1,
        "a refusal after the output's end is the file's status");
  gathered refusing = {out, 0, sizeof out, 11};
  check(bryllo_restore_file_to(three.bytes, three.size - 1, gather, &refusing, NULL, NULL) == BRYLLO_WRITE_FAILED,
        "a refused write ends a file's restore");

  /* The members from the records: count first, then the list; the same
     through a read function; none for a member without a record. */
  bryllo_member members[3];
  size_t count = 0;
  check(bryllo_members_from_records(two.bytes, two.size, NULL, 0, &count) == BRYLLO_RECORD_MISSING && count == 0,
        "a member without a record has no list");
  buffer joined = empty_buffer();
  append(&joined, checked.bytes, checked.size);
  append(&joined, empty_member.bytes, empty_member.size);
  check(bryllo_members_from_records(joined.bytes, joined.size, NULL, 0, &count) == BRYLLO_OUTPUT_TOO_SMALL &&
            count == 2,
        "the count of the members comes first");
  check(bryllo_members_from_records(joined.bytes, joined.size, members, 1, &count) == BRYLLO_OUTPUT_TOO_SMALL &&
            count == 2,
        "an array too small for the members");
  check(bryllo_members_from_records(joined.bytes, joined.size, members, 3, &count) == BRYLLO_OK && count == 2 &&
            members[0].offset == 0 && members[0].bytes == 112 && members[0].restored_size == 11 &&
            members[0].checked == 1 && members[1].offset == 112 && members[1].bytes == empty_member.size &&
            members[1].restored_size == 0,
        "the members of two checked members");
  bryllo_member read_members[3];
  check(bryllo_members_from_records_read(joined.size, read_from, &joined, read_members, 3, &count) == BRYLLO_OK &&
            count == 2 && same_member(&read_members[0], &members[0]) && same_member(&read_members[1], &members[1]),
        "the members through a read function are the same");
  buffer failing = joined;
  failing.refuse_after = 0;
  check(bryllo_members_from_records_read(joined.size, read_from, &failing, read_members, 3, &count) ==
                BRYLLO_READ_FAILED &&
            count == 0,
        "a read that fails is READ_FAILED");

  /* The member and stage callbacks, and a caller whose struct ends before
     a field. */
  members_seen seen = {0, {{0, 0, 0, 0}}};
  bryllo_file_options options = BRYLLO_FILE_OPTIONS_INIT;
  options.member_read = record_member;
  options.member_context = &seen;
  size_t restored = 0;
  check(bryllo_restore_file(joined.bytes, joined.size, out, sizeof out, &restored, NULL, &options) == BRYLLO_OK &&
            seen.count == 2 && same_member(&seen.members[0], &members[0]) &&
            same_member(&seen.members[1], &members[1]),
        "each member read is told");
  seen.count = 0;
  options.size = (uint32_t)offsetof(bryllo_file_options, member_context);
  check(bryllo_restore_file(joined.bytes, joined.size, out, sizeof out, &restored, NULL, &options) == BRYLLO_OK &&
            seen.count == 0,
        "a member callback without its context in the caller's size is not called");
  options = (bryllo_file_options)BRYLLO_FILE_OPTIONS_INIT;
  options.pass_through = 1;
  buffer passed = empty_buffer();
  check(bryllo_restore_file_to(three.bytes, three.size, append_write, &passed, &result, &options) == BRYLLO_OK &&
            passed.size == 42 && passed.bytes[41] == 'x' && result.garbage_at == three.size - 1,
        "pass_through restores data that is no member unchanged");
  options.size = (uint32_t)offsetof(bryllo_file_options, pass_through);
  check(bryllo_restore_file_to(three.bytes, three.size, append_write, &passed, NULL, &options) ==
            BRYLLO_TRAILING_GARBAGE,
        "pass_through beyond the caller's size is not read");

  /* No file, no write function, no stream. */
  bryllo_file_restore* stream = (bryllo_file_restore*)&seen;
  check(bryllo_restore_file(NULL, 5, out, sizeof out, &restored, NULL, NULL) == BRYLLO_PLAN_MISMATCH &&
            restored == 0 && bryllo_restore_file_to(checked.bytes, checked.size, NULL, NULL, NULL, NULL) ==
                                 BRYLLO_PLAN_MISMATCH &&
            bryllo_restore_file_to(NULL, 5, append_write, &passed, NULL, NULL) == BRYLLO_PLAN_MISMATCH &&
            bryllo_members_from_records(NULL, 5, members, 3, &count) == BRYLLO_PLAN_MISMATCH && count == 0 &&
            bryllo_members_from_records_read(5, NULL, NULL, members, 3, &count) == BRYLLO_PLAN_MISMATCH &&
            bryllo_file_restore_begin(&stream, NULL, NULL, NULL) == BRYLLO_PLAN_MISMATCH && stream == NULL &&
            bryllo_file_restore_continue(NULL, checked.bytes, 1) == BRYLLO_PLAN_MISMATCH &&
            bryllo_file_restore_progress(NULL, &result, NULL) == BRYLLO_PLAN_MISMATCH && result.members == 0 &&
            bryllo_file_restore_end(NULL, &result) == BRYLLO_PLAN_MISMATCH,
        "no file, no write function, no stream");
  check(bryllo_file_restore_begin(&stream, append_write, &passed, NULL) == BRYLLO_OK &&
            bryllo_file_restore_continue(stream, NULL, 3) == BRYLLO_PLAN_MISMATCH &&
            bryllo_file_restore_continue(stream, NULL, 0) == BRYLLO_OK &&
            bryllo_file_restore_end(stream, NULL) == BRYLLO_SIGNATURE_INCORRECT,
        "no piece of three bytes is refused, and an empty file is no member");

  free(passed.bytes);
  free(joined.bytes);
  free(three.bytes);
  free(two.bytes);
  free(checked.bytes);
  free(unchecked.bytes);
  free(empty_member.bytes);
}

/* Writing files: the bound, the bytes of bryllo_compress and of the
   container with its record, a buffer too small, and the stream, which
   gives the one-shot call's bytes however its input is cut. */
static void check_file_writes(void) {
  enum { size = 300000 };
  unsigned char* input = malloc(size);
  check(input != NULL, "memory for the file writes");
  if (input == NULL) return;
  for (size_t k = 0; k < size; ++k) input[k] = (unsigned char)((k * 7919u) % 251u < 40 ? k % 256 : 'e');

  /* check 0 is the bare container of bryllo_compress, byte for byte. */
  bryllo_file_options options = BRYLLO_FILE_OPTIONS_INIT;
  check(options.size == sizeof options && options.check == 1 && options.block_size == 0 && !options.pass_through,
        "the file options' initialiser");
  const size_t bare_capacity = (size_t)bryllo_compress_bound(size);
  unsigned char* bare = malloc(bare_capacity);
  unsigned char* file = malloc(2 * bare_capacity);
  size_t bare_size = 0, file_size = 0;
  check(bare != NULL && file != NULL && bryllo_compress(input, size, bare, bare_capacity, &bare_size) == BRYLLO_OK,
        "the bare container");
  options.check = 0;
  check(bryllo_compress_file(input, size, file, 2 * bare_capacity, &file_size, &options) == BRYLLO_OK &&
            file_size == bare_size && memcmp(file, bare, bare_size) == 0,
        "an unchecked file of one member is bryllo's container");
  /* check 1: the same container marked, then its record; and the same as
     bryllo_compress_with's check. */
  options.check = 1;
  bryllo_options checked_options = BRYLLO_OPTIONS_INIT;
  checked_options.check = 1;
  size_t with_size = 0;
  check(bryllo_compress_with(input, size, bare, bare_size + BRYLLO_CHECK_RECORD_BYTES - 1, &with_size,
                             &checked_options) == BRYLLO_OUTPUT_TOO_SMALL &&
            with_size == bare_size + BRYLLO_CHECK_RECORD_BYTES,
        "a container with its record is the container's size and the record's");
  free(bare);
  bare = malloc(bare_capacity + BRYLLO_CHECK_RECORD_BYTES);
  check(bare != NULL &&
            bryllo_compress_with(input, size, bare, bare_capacity + BRYLLO_CHECK_RECORD_BYTES, &with_size,
                                 &checked_options) == BRYLLO_OK &&
            bryllo_compress_file(input, size, file, 2 * bare_capacity, &file_size, &options) == BRYLLO_OK &&
            file_size == with_size && memcmp(file, bare, with_size) == 0 && file[10] == 1 &&
            memcmp(file + file_size - 24, "BryC", 4) == 0,
        "a checked file of one member is the container with its record");
  if (bare == NULL) return;

  /* A caller built before `check` came: its size ends before the field,
     which is not read, and the call makes the bare container. */
  checked_options.size = (uint32_t)offsetof(bryllo_options, check);
  check(bryllo_compress_with(input, size, bare, bare_capacity + BRYLLO_CHECK_RECORD_BYTES, &with_size,
                             &checked_options) == BRYLLO_OK &&
            with_size == bare_size && bare[10] == 0,
        "an old caller's options make the bare container");
  /* and restores without looking at a record: a damaged one is not seen. */
  file[file_size - 1] ^= 1;
  unsigned char* output = malloc(size);
  size_t restored = 0;
  check(output != NULL &&
            bryllo_restore_with(file, file_size, output, size, &restored, &checked_options) == BRYLLO_OK &&
            restored == size,
        "an old caller's restore reads no record");
  checked_options.size = (uint32_t)sizeof checked_options;
  check(bryllo_restore_with(file, file_size, output, size, &restored, &checked_options) == BRYLLO_CHECKSUM_MISMATCH,
        "a restore with the check verifies the record");
  file[file_size - 1] ^= 1;
  /* The file options of a caller whose struct ends before `check` take the
     default, a checked member. */
  bryllo_file_options old = BRYLLO_FILE_OPTIONS_INIT;
  old.check = 0;
  old.block_size = 1000;
  old.size = (uint32_t)offsetof(bryllo_file_options, check);
  size_t old_size = 0;
  check(bryllo_compress_file(input, size, bare, bare_capacity + BRYLLO_CHECK_RECORD_BYTES, &old_size, &old) ==
                BRYLLO_OK &&
            old_size == file_size && memcmp(bare, file, file_size) == 0,
        "fields beyond an old caller's file options take their defaults");

  /* Blocks: members of block_size bytes each but the last, each within the
     bound; the bound is exact for every value equally often in every
     block. */
  static const uint64_t blocks[] = {1, 1000, 65536, 100000, size, 1u << 30};
  for (size_t b = 0; b < sizeof blocks / sizeof blocks[0]; ++b) {
    /* A member of every byte: 1000 of them, not 300000. */
    const size_t length = blocks[b] == 1 ? 1000 : size;
    for (int checked = 0; checked < 2; ++checked) {
      options.block_size = blocks[b];
      options.check = checked;
      const uint64_t bound = bryllo_file_bound(length, &options);
      unsigned char* blocked = malloc((size_t)bound);
      size_t blocked_size = 0;
      check(blocked != NULL && bryllo_compress_file(input, length, blocked, (size_t)bound, &blocked_size, &options) ==
                                   BRYLLO_OK &&
                blocked_size <= bound,
            "a file of blocks fits its bound");
      const uint64_t members = blocks[b] >= length ? 1 : (length + blocks[b] - 1) / blocks[b];
      bryllo_file_result result;
      size_t back = 0;
      check(bryllo_restore_file(blocked, blocked_size, output, length, &back, &result, NULL) == BRYLLO_OK &&
                back == length && memcmp(output, input, length) == 0 && result.members == members &&
                result.unchecked_members == (checked ? 0 : members),
            "a file of blocks restores to its input, a member a block");
      /* One byte too few: the size needed, nothing written past. */
      if (blocks[b] >= 1000) {
        size_t needed = 0;
        blocked[blocked_size - 1] ^= 0x5A;
        const unsigned char last = blocked[blocked_size - 1];
        check(bryllo_compress_file(input, length, blocked, blocked_size - 1, &needed, &options) ==
                      BRYLLO_OUTPUT_TOO_SMALL &&
                  needed == blocked_size && blocked[blocked_size - 1] == last,
              "a file buffer too small is refused with the size it needs");
        blocked[blocked_size - 1] ^= 0x5A;
      }
      /* The stream in pieces of 1 byte, 7 bytes and 1 MiB: the same bytes. */
      static const size_t pieces[] = {1, 7, 1 << 20};
      for (size_t p = 0; p < 3; ++p) {
        buffer streamed = empty_buffer();
        bryllo_file_compress* stream = NULL;
        bryllo_status status = bryllo_file_compress_begin(&stream, append_write, &streamed, &options);
        for (size_t at = 0; status == BRYLLO_OK && at < length; at += pieces[p])
          status =
              bryllo_file_compress_continue(stream, input + at, length - at < pieces[p] ? length - at : pieces[p]);
        bryllo_file_result result_so_far, result_at_end;
        check(bryllo_file_compress_progress(stream, &result_so_far) == BRYLLO_OK &&
                  result_so_far.file_bytes == streamed.size,
              "the compress stream's progress counts what it wrote");
        check(status == BRYLLO_OK && bryllo_file_compress_end(stream, &result_at_end) == BRYLLO_OK &&
                  streamed.size == blocked_size && memcmp(streamed.bytes, blocked, blocked_size) == 0 &&
                  result_at_end.members == members && result_at_end.restored_bytes == length &&
                  result_at_end.file_bytes == blocked_size,
              "the compress stream writes the one-shot call's bytes");
        free(streamed.bytes);
      }
      free(blocked);
    }
  }
  for (size_t k = 0; k < 4096; ++k) input[k] = (unsigned char)k;
  options.block_size = 1024;
  options.check = 1;
  size_t even_size = 0;
  check(bryllo_compress_file(input, 4096, file, 2 * bare_capacity, &even_size, &options) == BRYLLO_OK &&
            even_size == bryllo_file_bound(4096, &options) &&
            even_size == 4 * (BRYLLO_COMPRESS_BOUND(1024) + BRYLLO_CHECK_RECORD_BYTES),
        "the bound is every value evenly in every block, each with its record");
  options.block_size = 0;
  check(bryllo_file_bound(0, &options) == 12 + 24 && bryllo_file_bound(0x100000000ull, &options) ==
                                                         BRYLLO_COMPRESS_BOUND(0xFFFFFFFFull) + BRYLLO_COMPRESS_BOUND(1) + 48,
        "an empty input's member, and 2^32 bytes in two members");

  /* An empty input is one member, through either call. */
  buffer streamed = empty_buffer();
  bryllo_file_compress* stream = NULL;
  size_t empty_size = 0;
  check(bryllo_compress_file(NULL, 0, file, 64, &empty_size, NULL) == BRYLLO_OK && empty_size == 36 &&
            bryllo_file_compress_begin(&stream, append_write, &streamed, NULL) == BRYLLO_OK &&
            bryllo_file_compress_end(stream, NULL) == BRYLLO_OK && streamed.size == 36 &&
            memcmp(streamed.bytes, file, 36) == 0,
        "an empty input's file is one checked member");
  /* A refused write ends the stream, and every later call says so. */
  buffer refusing = empty_buffer();
  refusing.refuse_after = 10;
  options.block_size = 1000;
  check(bryllo_file_compress_begin(&stream, append_write, &refusing, &options) == BRYLLO_OK &&
            bryllo_file_compress_continue(stream, input, 1000) == BRYLLO_OK &&
            bryllo_file_compress_continue(stream, input, 1) == BRYLLO_WRITE_FAILED &&
            bryllo_file_compress_continue(stream, input, 1) == BRYLLO_WRITE_FAILED &&
            bryllo_file_compress_end(stream, NULL) == BRYLLO_WRITE_FAILED,
        "a refused write ends the compress stream");
  /* A stream given up writes nothing more. */
  refusing.refuse_after = (size_t)-1;
  refusing.size = 0;
  check(bryllo_file_compress_begin(&stream, append_write, &refusing, &options) == BRYLLO_OK &&
            bryllo_file_compress_continue(stream, input, 999) == BRYLLO_OK,
        "a stream to give up");
  bryllo_file_compress_free(stream);
  bryllo_file_compress_free(NULL);
  check(refusing.size == 0, "a stream given up writes nothing");
  /* No input, no write function, no stream. */
  size_t reported = 9;
  bryllo_file_result result;
  check(bryllo_compress_file(NULL, 5, file, 64, &reported, NULL) == BRYLLO_PLAN_MISMATCH && reported == 0 &&
            bryllo_compress_file(input, 5, NULL, 0, &reported, NULL) == BRYLLO_OUTPUT_TOO_SMALL && reported > 0 &&
            bryllo_file_compress_begin(&stream, NULL, NULL, NULL) == BRYLLO_PLAN_MISMATCH && stream == NULL &&
            bryllo_file_compress_continue(NULL, input, 1) == BRYLLO_PLAN_MISMATCH &&
            bryllo_file_compress_progress(NULL, &result) == BRYLLO_PLAN_MISMATCH &&
            bryllo_file_compress_end(NULL, &result) == BRYLLO_PLAN_MISMATCH,
        "no input, no write function, no stream");
  check(bryllo_file_compress_begin(&stream, append_write, &refusing, NULL) == BRYLLO_OK &&
            bryllo_file_compress_continue(stream, NULL, 1) == BRYLLO_PLAN_MISMATCH,
        "no piece of one byte is refused");
  bryllo_file_compress_free(stream);
  free(streamed.bytes);
  free(refusing.bytes);
  free(output);
  free(bare);
  free(file);
  free(input);
}

int main(void) {
  check_options();
  check(bryllo_version_number() == BRYLLO_VERSION_NUMBER, "the library's version is the header's");
  check(strcmp(bryllo_version_string(), BRYLLO_VERSION_STRING) == 0, "the library's version string is the header's");

  static const unsigned long long sizes[] = {0, 1, 2, 3, 4, 5, 255, 256, 257, 1000, 65536, 0xFFFFFFFFull,
                                             0x100000000ull};
  for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k)
    check(BRYLLO_COMPRESS_BOUND(sizes[k]) == bryllo_compress_bound(sizes[k]), "the bound's macro is the function");
  check(bryllo_compress_bound(0x100000000ull) == 0, "no bound for 2^32 bytes");

  /* Into the fixed buffer, and back. */
  size_t size = 0, restored = 0;
  char back[sizeof text] = {0};
  check(bryllo_compress(text, sizeof text - 1, fixed, sizeof fixed, &size) == BRYLLO_OK, "compress into fixed");
  check(size > 12 && size <= sizeof fixed, "the container fits the fixed buffer");
  check(bryllo_restore(fixed, size, back, sizeof back, &restored) == BRYLLO_OK && restored == sizeof text - 1 &&
            strcmp(back, text) == 0,
        "abracadabra restored");

  /* A buffer one byte short: refused, untouched, and told the size. */
  unsigned char short_buffer[sizeof fixed];
  memset(short_buffer, 0xEE, sizeof short_buffer);
  size_t needed = 0;
  check(bryllo_compress(text, sizeof text - 1, short_buffer, size - 1, &needed) == BRYLLO_OUTPUT_TOO_SMALL,
        "a container buffer too small is refused");
  check(needed == size, "the refusal tells the container's size");
  size_t untouched = 0;
  while (untouched < sizeof short_buffer && short_buffer[untouched] == 0xEE) ++untouched;
  check(untouched == sizeof short_buffer, "a refused buffer is not written");
  check(bryllo_restore(fixed, size, back, sizeof text - 2, &needed) == BRYLLO_OUTPUT_TOO_SMALL &&
            needed == sizeof text - 1,
        "an output buffer too small is refused with the size it needs");

  check_stream(fixed, size, text);
  check_file_reads();
  check_file_writes();

  /* No input, but a size: refused, and nothing reported. */
  size_t reported = 99;
  check(bryllo_compress(NULL, 5, short_buffer, sizeof short_buffer, &reported) != BRYLLO_OK && reported == 0,
        "no input of five bytes is refused");
  reported = 99;
  check(bryllo_restore_with(NULL, 5, back, sizeof back, &reported, NULL) != BRYLLO_OK && reported == 0,
        "no container of five bytes is refused");

  /* Where a container ends, with more after it. */
  unsigned char joined[sizeof fixed + 5];
  memcpy(joined, fixed, size);
  memcpy(joined + size, "MkVa!", 5);
  size_t length = 1;
  check(bryllo_find_container_size(joined, size + 5, &length) == BRYLLO_OK && length == size,
        "a container's length, with bytes after it");
  check(bryllo_find_container_size(joined, size - 1, &length) == BRYLLO_DATA_INCOMPLETE && length == 0,
        "a container cut short has no length");

  /* A refused container, and its text. */
  unsigned char broken[sizeof fixed];
  memcpy(broken, fixed, size);
  broken[0] = 'X';
  check(bryllo_restored_size(broken, size, &restored) == BRYLLO_SIGNATURE_INCORRECT && restored == 0,
        "a wrong signature is refused");
  check(bryllo_restore(fixed, 8, back, sizeof back, &restored) == BRYLLO_HEADER_INCOMPLETE && restored == 0,
        "a cut header is refused");
  check(bryllo_restored_size(NULL, 5, &restored) == BRYLLO_SIGNATURE_INCORRECT && restored == 0,
        "no container is no bytes, whatever its size");
  /* The plan passes, the words run out: 20 bytes where the one word holds
     abracadabra and then three 3-bit codes of 1 bits. */
  unsigned char late[sizeof fixed];
  char late_output[20];
  memcpy(late, fixed, size);
  late[4] = 20;
  late[size - 2] |= 0x80;
  late[size - 1] = 0xFF;
  restored = 7;
  check(bryllo_restore(late, size, late_output, sizeof late_output, &restored) == BRYLLO_DATA_INCOMPLETE &&
            restored == 0,
        "words that run out while decoding restore nothing");
  /* An empty input's container restores into no buffer at all. */
  unsigned char empty[BRYLLO_COMPRESS_BOUND(0)];
  size_t empty_size = 0;
  check(bryllo_compress(NULL, 0, empty, sizeof empty, &empty_size) == BRYLLO_OK && empty_size == 12,
        "the empty input's container");
  restored = 7;
  check(bryllo_restore(empty, empty_size, NULL, 0, &restored) == BRYLLO_OK && restored == 0,
        "an empty result needs no output buffer");
  check(strcmp(bryllo_status_text(BRYLLO_SIGNATURE_INCORRECT),
               "the container does not begin with the signature MkVa") == 0,
        "the text of a wrong signature");
  check(strcmp(bryllo_status_text(BRYLLO_OUTPUT_TOO_SMALL), "the output buffer is too small") == 0,
        "the text of a buffer too small");

  /* Every status has a text of its own; a value past them has one too. */
  for (int a = BRYLLO_OK; a <= BRYLLO_RECORD_MISSING + 1; ++a)
    for (int b = BRYLLO_OK; b < a; ++b)
      check(bryllo_status_text(a) != NULL && strcmp(bryllo_status_text(a), bryllo_status_text(b)) != 0,
            "every status has its own text");

  /* Empty, one value, every value evenly, and a skewed megabyte. */
  round_trip(NULL, 0, "empty");
  unsigned char* large = malloc(1 << 20);
  check(large != NULL, "memory for the large inputs");
  if (large != NULL) {
    memset(large, 'q', 1 << 20);
    round_trip(large, 1 << 20, "one value");
    for (size_t k = 0; k < (1 << 20); ++k) large[k] = (unsigned char)k;
    round_trip(large, 1 << 20, "every value evenly");
    size_t full = 0;
    unsigned char* container = malloc((size_t)BRYLLO_COMPRESS_BOUND(1 << 20));
    check(container != NULL && bryllo_compress(large, 1 << 20, container, (size_t)BRYLLO_COMPRESS_BOUND(1 << 20),
                                               &full) == BRYLLO_OK &&
              full == (size_t)BRYLLO_COMPRESS_BOUND(1 << 20),
          "every value evenly fills the bound exactly");
    free(container);
    unsigned state = 1;
    for (size_t k = 0; k < (1 << 20); ++k) {
      state = state * 1103515245u + 12345u;
      large[k] = (unsigned char)((state >> 16) % 7 == 0 ? (state >> 8) : 'e');
    }
    round_trip(large, 1 << 20, "skewed");
    free(large);
  }

  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
