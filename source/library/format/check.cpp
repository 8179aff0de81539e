// The member check: XXH3-64 from xxHash, compiled into the library from its
// header alone, so the library links nothing more. The hash is the one
// `xxhsum -H3` prints for the restored bytes. On x86-64 processors with
// AVX2 the pieces go through check_avx2.cpp, some twice as fast on data in
// cache and the same hash.
#include "library/format/check.h"

#include <cstring>

#include "library/cpu.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace bryllo::detail {

#if defined(BRYLLO_HASH_AVX2)
void HashPieceAvx2(XXH3_state_t* state, const void* bytes, size_t length);
#endif

struct CheckHash {
  XXH3_state_t state;
  bool avx2;  // asked of the processor once, when the hash is made
};

void CheckHashRelease::operator()(CheckHash* hash) const noexcept { delete hash; }

CheckHashPtr MakeCheckHash() {
  CheckHashPtr hash(new CheckHash);
  XXH3_64bits_reset(&hash->state);
#if defined(BRYLLO_HASH_AVX2)
  hash->avx2 = CpuHasAvx2();
#else
  hash->avx2 = false;
#endif
  return hash;
}

void HashPiece(CheckHash& hash, const uint8_t* bytes, size_t length) {
  if (length == 0) return;
#if defined(BRYLLO_HASH_AVX2)
  if (hash.avx2) return HashPieceAvx2(&hash.state, bytes, length);
#endif
  XXH3_64bits_update(&hash.state, bytes, length);
}

uint64_t HashValue(const CheckHash& hash) { return XXH3_64bits_digest(&hash.state); }

void WriteCheckRecord(uint32_t restoredSize, uint64_t containerBytes, uint64_t hash, uint8_t* out) {
  const CheckRecord record{CheckMagic, restoredSize, containerBytes, hash};
  memcpy(out, &record, sizeof record);
}

namespace {

// The record after a container, if there is one: false with Ok when there
// is none and none is required, false with a refusal, or true with the
// record read.
bool ReadRecord(const uint8_t* after, uint64_t afterBytes, bool required, CheckRecord* record, Status* status) {
  *status = Status::Ok;
  uint32_t magic = 0;
  if (afterBytes >= sizeof magic) memcpy(&magic, after, sizeof magic);
  if (magic != CheckMagic) {
    if (required) *status = Status::RecordMissing;
    return false;
  }
  // Format note: a record's signature commits the bytes after it to the
  // record, so a cut one is refused rather than taken for other data.
  if (afterBytes < CheckRecordBytes) {
    *status = Status::ChecksumMismatch;
    return false;
  }
  memcpy(record, after, sizeof *record);
  return true;
}

}  // namespace

Status CheckAfter(const uint8_t* after, uint64_t afterBytes, bool required, uint32_t restoredSize,
                  uint64_t containerBytes, uint64_t hash, uint64_t* recordBytes) {
  *recordBytes = 0;
  CheckRecord record;
  Status status;
  if (!ReadRecord(after, afterBytes, required, &record, &status)) return status;
  if (record.restoredSize != restoredSize || record.containerBytes != containerBytes || record.hash != hash)
    return Status::ChecksumMismatch;
  *recordBytes = CheckRecordBytes;
  return Status::Ok;
}

Status CheckRecordFields(const uint8_t* after, uint64_t afterBytes, bool required, uint32_t restoredSize,
                         uint64_t containerBytes) {
  CheckRecord record;
  Status status;
  if (!ReadRecord(after, afterBytes, required, &record, &status)) return status;
  return record.restoredSize == restoredSize && record.containerBytes == containerBytes ? Status::Ok
                                                                                       : Status::ChecksumMismatch;
}

}  // namespace bryllo::detail
