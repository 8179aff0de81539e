/* The C interface as a C program uses it, built as C11 with every warning an
   error: the version, the bound (the macro and the function agree, and no
   container exceeds it), round trips into fixed and allocated buffers, the
   refusal of a buffer too small with the size it needs, a refused
   container, and a text for every status. Prints each failed check and
   exits 1 when there was one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bryllo/bryllo_c.h"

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

int main(void) {
  check(bryllo_version_number() == BRYLLO_VERSION_NUMBER, "the library's version is the header's");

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
