// The decoders of a container's stream: the reference decoder, and the fast
// one on several threads, over the whole stream or over the words that have
// arrived of it so far.
//
// Every decoder takes a table that LoadContainer accepted and reads no bit
// past the whole words it is given: a code that needs one ends the decode.
// The faster ones give the reference decoder's bytes and errors exactly.
#pragma once

#include <cstdint>
#include <memory>

#include "bryllo/bryllo.h"
#include "library/chunks.h"
#include "library/format/container.h"

namespace bryllo::detail {

using bryllo::Status;

// ---- Decoders -------------------------------------------------------------------

// Decodes table.uncompressedSize bytes into `output` (that many bytes long).
// Requires a table that LoadContainer accepted. Returns DataIncomplete when a
// needed bit lies past the last whole word; reads nothing past wordBytes. On
// DataIncomplete the output holds the bytes decoded so far. Walks the tree
// once per byte, one bit per step: the reference that every faster decoder
// must match byte for byte and error for error.
// On Ok *endBit, when given, is the stream bit after the last code: the
// container ends with the word that holds the bit before it.
Status DecodeStream(const LoadedContainer& table, uint8_t* output, uint64_t* endBit = nullptr);

// DecodeStream's bytes and errors, fast. The stream is cut into segments;
// a run of `cursors` segments is a chunk. Threads take chunks in stream
// order and decode each with one cursor per segment, side by side. A cursor
// past the first starts at a guessed bit and records the starts of its first
// `leadCodes` codes; the true decode takes over a cursor's symbols from
// the first code start the two share, and decodes a segment itself when it
// passes the lead without one. Every meeting is an exact position, so the
// shape never changes a result: it only lets tests reach every path on small
// inputs. `alignGuesses` places guesses where a true code can start (at a
// multiple of every code length's common divisor).
struct DecodeCounts;
struct DecodeShape {
  // Six cursors measured best on text, binary, logs and skewed data alike
  // (five or eight were no faster). Segments of 32 KiB of stream (chunks of
  // 192 KiB) spend less of a chunk's time on its leads than smaller ones;
  // chunks of 256 KiB measured no faster. Fewer bits are taken where the
  // buffers of all threads would pass BufferMemoryBytes.
  int cursors = 6;
  uint64_t segmentBits = 8 * 32768;
  uint32_t leadCodes = 256;
  bool alignGuesses = true;
  DecodeCounts* counts = nullptr;  // when set, filled in with what the decode did
};

// What one decode did, for tests and benchmarks: the work that a shape or a
// tree makes the decoder do shows here and not only in its time.
struct DecodeCounts {
  uint64_t meetings = 0;   // guessed segments whose lead the true decode met
  uint64_t fallbacks = 0;  // guessed segments the true decode decoded itself
  // Of the fallbacks, the ones whose prefix filled its room before the
  // true decode passed the lead.
  uint64_t fullPrefixes = 0;
  uint64_t streamBits = 0;  // the bits of the stream that the decode may read
  // The furthest bit at which a run of the fast loop left a cursor that it
  // moved; 0 when it moved none. It lies FastTailBits or more short of
  // streamBits, as the loop's loads need.
  uint64_t furthestFastBit = 0;
  // The memory of every buffer together: their chunks' stream bits in bytes,
  // their leads and prefix rooms. At most BufferMemoryBytes, but for a
  // lead of tens of thousands of codes on dozens of threads.
  uint64_t bufferMemory = 0;
};

// The most memory that the buffers of one decode take, all threads'
// together: a buffer holds a byte for every stream bit of its chunk, all of
// them touched when every code is one bit long, so this bounds the
// decoder's buffers whatever the file and the thread count. With the
// tables and a run's own buffers a restore from a file of 1-bit codes
// then peaks at some 30.5 MiB of private memory, within the 32 MiB bound.
constexpr uint64_t BufferMemoryBytes = uint64_t{30} << 20;

// The stream bits of one chunk of `shape` on `threads` threads: the
// shape's segments, made smaller where that many threads' buffers would
// pass BufferMemoryBytes.
uint64_t ChunkBitsFor(const DecodeShape& shape, int threads);

// Requires a table that LoadContainer accepted. Decodes into the
// destination's memory (uncompressedSize bytes long) or its sink on up to
// `threads` threads, each working at most two chunks ahead of the oldest
// one not yet placed: two buffers of a chunk's stream bits in bytes each
// (1.5 MiB for the usual shape, less on many threads, within
// BufferMemoryBytes in all), whose pages are touched only as far as a
// chunk's symbols fill them, and some 42 KiB of tables. On DataIncomplete
// the memory holds the bytes decoded before the words ran out, whatever the
// thread count and shape, and the rest of it is untouched.
//
// Into a sink, the bytes go to it in pieces, in the order of the output, and
// a refused piece is WriteFailed; no piece is handed over after a refusal.
//
// With a hash in the destination, it is fed every output byte in order (one
// thread writes the pieces then, in memory too). On Ok, *endBit (when
// given) is DecodeStream's.
struct Destination;
Status DecodeStreamFast(const LoadedContainer& table, Destination& destination, int threads,
                        const DecodeShape& shape = {}, uint64_t* endBit = nullptr);

// ---- Step by step ---------------------------------------------------------------

// Tables for decoding one container's stream; built once.
struct DecodeTables;
struct DecodeTablesRelease {
  void operator()(DecodeTables*) const noexcept;
};
using DecodeTablesPtr = std::unique_ptr<DecodeTables, DecodeTablesRelease>;
// Throws when memory cannot be had. Requires a table that LoadContainer
// accepted with an internal root (a leaf root needs no decoding).
DecodeTablesPtr MakeDecodeTables(const LoadedContainer& table);

// Up to `wanted` codes by DecodeStreamFast's threads and cursors, from the
// code start *bit of words[0 .. bytes), taking only codes whose every bit
// lies in the whole 32-bit words of those bytes, put into `destination` in
// order from offset 0. Sets *decoded to their number and advances *bit past
// them; stops early only at a code that needs a bit past those words (or at
// a refused piece: WriteFailed, *decoded the bytes before it), so a caller
// that has the whole stream gets DataIncomplete exactly where DecodeStream
// does. Requires *bit below one chunk of the shape. Takes the memory
// DecodeStreamFast takes for its threads, released before it returns.
Status DecodeWordsFast(const DecodeTables& tables, const uint8_t* words, uint64_t bytes, uint64_t* bit,
                       uint64_t wanted, int threads, Destination& destination, uint64_t* decoded,
                       const DecodeShape& shape = {});

}  // namespace bryllo::detail
