/* The C interface as a C program uses it, built as C11 with every warning an
   error: the version, the bound (the macro and the function agree, and no
   container exceeds it), round trips into fixed and allocated buffers, the
   refusal of a buffer too small with the size it needs, a refused
   container, a text for every status, the options, and the stream restore.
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
  for (int a = BRYLLO_OK; a <= BRYLLO_OUTPUT_TOO_SMALL + 1; ++a)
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
