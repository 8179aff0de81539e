// Every Status once, in one list: its enumerator, its name in C and the
// library's description of it (StatusText). The public enumerations in
// bryllo.h and bryllo_c.h are the ABI and stay written out there; this list
// is checked against both at compile time, and so is every table of words
// that a layer keeps for the statuses (the bryllo program's console lines,
// bry's messages): one row per status, in the order of the list. A status
// added in one place and forgotten in another does not compile.
//
// A new status therefore takes its enumerator at the end of bryllo::Status
// and of bryllo_status, its row at the end of this list, and one row at the
// end of each layer's table of words.
#pragma once

#include <cstddef>
#include <iterator>

#include "bryllo/bryllo.h"

// X(enumerator, C enumerator, the library's description), in the order of
// the enumeration.
#define BRYLLO_STATUSES(X)                                                                                            \
  X(Ok, BRYLLO_OK, "success")                                                                                         \
  X(SignatureIncorrect, BRYLLO_SIGNATURE_INCORRECT, "the container does not begin with the signature MkVa")          \
  X(HeaderIncomplete, BRYLLO_HEADER_INCOMPLETE, "the container ends inside its 12-byte header")                      \
  X(TooManyNodes, BRYLLO_TOO_MANY_NODES, "the container's header promises more than 511 tree entries")               \
  X(EntriesIncomplete, BRYLLO_ENTRIES_INCOMPLETE, "the container ends inside its tree entries")                      \
  X(TreeMissing, BRYLLO_TREE_MISSING, "the container promises bytes but holds no tree")                              \
  X(NodeIdOutOfRange, BRYLLO_NODE_ID_OUT_OF_RANGE, "a tree entry's id is 512 or more")                               \
  X(NodeIdRepeated, BRYLLO_NODE_ID_REPEATED, "two tree entries have the same id")                                    \
  X(UnknownChildNode, BRYLLO_UNKNOWN_CHILD_NODE, "a tree entry names a child that no entry has")                     \
  X(TreeMalformed, BRYLLO_TREE_MALFORMED,                                                                             \
    "the tree has a cycle, a shared child or an entry its root does not reach")                                       \
  X(DataIncomplete, BRYLLO_DATA_INCOMPLETE, "the code words end before every byte is restored")                      \
  X(InputTooLarge, BRYLLO_INPUT_TOO_LARGE, "the input has 2^32 bytes or more")                                       \
  X(NoMemory, BRYLLO_NO_MEMORY, "memory for the call could not be had")                                              \
  X(PlanMismatch, BRYLLO_PLAN_MISMATCH,                                                                               \
    "a buffer differs from the one the plan was made for, or has another size")                                       \
  X(OpenFailed, BRYLLO_OPEN_FAILED, "a file could not be opened")                                                    \
  X(ReadFailed, BRYLLO_READ_FAILED, "a file could not be read")                                                      \
  X(CreateFailed, BRYLLO_CREATE_FAILED, "a file could not be created")                                               \
  X(WriteFailed, BRYLLO_WRITE_FAILED, "the result could not be written")                                             \
  X(ChecksumMismatch, BRYLLO_CHECKSUM_MISMATCH,                                                                       \
    "the restored bytes do not match the check record after the container")                                          \
  X(TrailingGarbage, BRYLLO_TRAILING_GARBAGE,                                                                         \
    "the data goes on after the last container with bytes that are not one")                                         \
  X(OutputTooSmall, BRYLLO_OUTPUT_TOO_SMALL, "the output buffer is too small")                                      \
  X(RecordMissing, BRYLLO_RECORD_MISSING, "the container says a check record follows it, and none does")

namespace bryllo::detail {

#define BRYLLO_STATUS_ENUMERATOR(name, c, text) Status::name,
inline constexpr Status EveryStatus[] = {BRYLLO_STATUSES(BRYLLO_STATUS_ENUMERATOR)};
#undef BRYLLO_STATUS_ENUMERATOR

inline constexpr size_t StatusCount = std::size(EveryStatus);

// The list holds the enumeration's values in order, without a gap, so a
// status's number is its row in every table below.
constexpr bool InEnumerationOrder() {
  for (size_t row = 0; row < StatusCount; ++row)
    if (static_cast<size_t>(EveryStatus[row]) != row) return false;
  return true;
}
static_assert(InEnumerationOrder(), "the list follows bryllo::Status, value by value");

// And it names every enumerator: one added to bryllo::Status alone is a case
// this switch leaves out, which -Wswitch turns into an error here.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
#endif
constexpr bool Listed(Status status) {
  switch (status) {
#define BRYLLO_STATUS_CASE(name, c, text) case Status::name:
    BRYLLO_STATUSES(BRYLLO_STATUS_CASE)
#undef BRYLLO_STATUS_CASE
    return true;
  }
  return false;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// One row of a layer's words for the statuses.
struct StatusWords {
  Status status;
  const char* words;
};

// Whether `table` has one row for each status of the list, in its order,
// each with words that are not empty.
template <size_t Rows>
constexpr bool OneRowPerStatus(const StatusWords (&table)[Rows]) {
  if (Rows != StatusCount) return false;
  for (size_t row = 0; row < Rows; ++row)
    if (table[row].status != EveryStatus[row] || table[row].words == nullptr || table[row].words[0] == '\0')
      return false;
  return true;
}

// The words of `status` in a table that OneRowPerStatus accepts, or
// `otherwise` for a value that no enumerator names (one cast from an
// integer by a caller). Safe in a signal handler.
constexpr const char* WordsOf(const StatusWords (&table)[StatusCount], Status status, const char* otherwise) {
  const auto row = static_cast<unsigned>(status);
  return row < StatusCount ? table[row].words : otherwise;
}

}  // namespace bryllo::detail
