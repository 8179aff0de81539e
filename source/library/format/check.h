// The check of a member: the XXH3-64 hash of the restored bytes, fed piece by
// piece in output order, and the record after the container that carries it.
//
// Invariant: the hash of a sequence of pieces is the hash of the bytes they
// hold joined, however they are cut, so the compressor (which sees the input
// in counting order) and a restore (which sees its output in pieces) agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bryllo/bryllo.h"
#include "library/format/format.h"

namespace bryllo::detail {

struct CheckHash;
struct CheckHashRelease {
  void operator()(CheckHash*) const noexcept;
};
using CheckHashPtr = std::unique_ptr<CheckHash, CheckHashRelease>;

// A hash of no bytes yet. Allocates some 600 bytes (throwing when they cannot be had).
CheckHashPtr MakeCheckHash();
void HashPiece(CheckHash& hash, const uint8_t* bytes, size_t length);
uint64_t HashValue(const CheckHash& hash);

// The record of a container of `containerBytes` bytes that restores to
// `restoredSize` bytes whose hash is `hash`, into out[0 .. CheckRecordBytes).
void WriteCheckRecord(uint32_t restoredSize, uint64_t containerBytes, uint64_t hash, uint8_t* out);

// What follows a container, after[0 .. afterBytes): when it does not begin
// with the record's signature (fewer than four bytes included), Ok with
// *recordBytes 0, or RecordMissing for a container whose header says a
// record follows (`required`); Ok with CheckRecordBytes for the record of
// exactly this container; ChecksumMismatch for a record cut short or one
// whose size, length or hash differ. Reads only what it has.
Status CheckAfter(const uint8_t* after, uint64_t afterBytes, bool required, uint32_t restoredSize,
                  uint64_t containerBytes, uint64_t hash, uint64_t* recordBytes);

// CheckAfter of everything but the hash: for a container whose end is
// known before a byte of it is restored.
Status CheckRecordFields(const uint8_t* after, uint64_t afterBytes, bool required, uint32_t restoredSize,
                         uint64_t containerBytes);

}  // namespace bryllo::detail
