// A file of members read through every file call of the library: the
// vector, the caller's memory, a sink, and the file restore stream in
// pieces of several sizes. Every way must give the same outcome, which is
// returned for the caller to hold against what it expects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"

namespace testing_support {

struct FileOutcome {
  bryllo::Status status = bryllo::Status::Ok;
  container_builder::Bytes bytes;  // on Ok
  uint64_t garbageAt = 0;          // for TrailingGarbage
  uint64_t members = 0, uncheckedMembers = 0;
};

// A sink that appends, checking that each piece comes right after the last.
struct AppendingSink {
  container_builder::Bytes bytes;
  bool inOrder = true;
  bryllo::Sink Sink() {
    return {[](void* context, uint64_t offset, const uint8_t* data, size_t length) {
              auto& self = *static_cast<AppendingSink*>(context);
              if (offset != self.bytes.size()) self.inOrder = false;
              self.bytes.insert(self.bytes.end(), data, data + length);
              return true;
            },
            this};
  }
};

// The file restore stream fed `file` in pieces of `pieceSize` bytes.
inline FileOutcome StreamFile(const container_builder::Bytes& file, size_t pieceSize,
                              const bryllo::FileOptions& options) {
  AppendingSink sink;
  bryllo::FileRestoreStream stream;
  bryllo::Status status = bryllo::BeginFileRestore(stream, sink.Sink(), options);
  for (size_t at = 0; status == bryllo::Status::Ok && at < file.size(); at += pieceSize)
    status = bryllo::ContinueFileRestore(stream, {file.data() + at, std::min(pieceSize, file.size() - at)});
  if (status == bryllo::Status::Ok) status = bryllo::EndFileRestore(stream);
  EXPECT_TRUE(sink.inOrder) << "pieces of " << pieceSize;
  FileOutcome outcome{status, {}, stream.result.garbageAt, stream.result.members, stream.result.uncheckedMembers};
  if (status == bryllo::Status::Ok) outcome.bytes = sink.bytes;
  return outcome;
}

// Reads `file` every way and expects them all to agree; returns what they
// gave. `name` says which file a failure is about.
inline FileOutcome ReadFileEveryWay(const container_builder::Bytes& file, const std::string& name,
                                    const bryllo::FileOptions& options = {}) {
  using bryllo::Status;
  container_builder::Bytes output;
  bryllo::FileResult found;
  const Status status = bryllo::RestoreFile(file, output, &found, options);
  FileOutcome outcome{status, output, found.garbageAt, found.members, found.uncheckedMembers};
  if (status == Status::Ok) {
    EXPECT_EQ(found.restoredBytes, output.size()) << name;
    EXPECT_EQ(found.fileBytes, file.size()) << name;
  }

  // Into memory of exactly the result's size, and of one byte less.
  if (status == Status::Ok) {
    container_builder::Bytes exact(output.size(), 0xA5);
    bryllo::FileResult into;
    EXPECT_EQ(bryllo::RestoreFileInto(file, exact, &into, options), Status::Ok) << name;
    EXPECT_TRUE(exact == output) << name << ", into memory";
    EXPECT_EQ(into.restoredBytes, output.size()) << name << ", into memory";
    if (!output.empty()) {
      container_builder::Bytes shorter(output.size() - 1);
      EXPECT_EQ(bryllo::RestoreFileInto(file, shorter, nullptr, options), Status::OutputTooSmall) << name;
    }
  }

  AppendingSink sink;
  bryllo::FileResult toSink;
  EXPECT_EQ(bryllo::RestoreFileToSink(file, sink.Sink(), &toSink, options), status) << name << ", to a sink";
  EXPECT_TRUE(sink.inOrder) << name << ", to a sink";
  if (status == Status::Ok) {
    EXPECT_TRUE(sink.bytes == output) << name << ", to a sink";
  }
  EXPECT_EQ(toSink.garbageAt, found.garbageAt) << name << ", to a sink";

  for (size_t pieceSize : {size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
    const FileOutcome streamed = StreamFile(file, pieceSize, options);
    const std::string what = name + ", streamed in pieces of " + std::to_string(pieceSize);
    EXPECT_EQ(streamed.status, status) << what;
    if (status == Status::Ok) {
      EXPECT_TRUE(streamed.bytes == output) << what;
      EXPECT_EQ(streamed.members, found.members) << what;
      EXPECT_EQ(streamed.uncheckedMembers, found.uncheckedMembers) << what;
    }
    if (status == Status::TrailingGarbage) {
      EXPECT_EQ(streamed.garbageAt, found.garbageAt) << what;
    }
  }
  return outcome;
}

}  // namespace testing_support
