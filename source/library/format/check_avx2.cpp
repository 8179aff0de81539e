// The member check's hash for processors with AVX2: the same XXH3-64 as
// check.cpp, whose bytes it gives exactly, compiled for the wider vectors
// in a file of its own, so that the rest of the library runs on any x86-64.
// check.cpp calls it only where the processor has AVX2.
#include <cstddef>

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

namespace bryllo::detail {

void HashPieceAvx2(XXH3_state_t* state, const void* bytes, size_t length) {
  XXH3_64bits_update(state, bytes, length);
}

}  // namespace bryllo::detail
