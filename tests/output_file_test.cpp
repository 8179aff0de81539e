// How output files replace what stands under their name, and how input is
// read, where every system behaves alike: discarding, size limits, empty and
// large files. The system's own cases (permission bits, links, devices,
// FIFOs, interruptions) are in output_file_posix_test.cpp and
// windows_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "platform/platform.h"

using namespace testing_support;

namespace {
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

TEST(OutputFile, DiscardLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  WriteFile(dir / "out", std::string("old"));
  {
    OsOutputFile file;
    ASSERT_TRUE(file.Create((dir / "out").c_str()));
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_EQ(dir.Names().size(), 2u);  // the temporary file beside it
  }
  EXPECT_EQ(Text(ReadFile(dir / "out")), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

TEST(InputFile, SizeLimitIsEnforced) {
  ScratchDir dir;
  WriteFile(dir / "in", Bytes(100, 'x'));
  OsBlock block;
  EXPECT_EQ(OsReadWholeFile((dir / "in").c_str(), 99, &block), OsReadResult::TooLarge);
  EXPECT_FALSE(block);
  EXPECT_EQ(OsReadWholeFile((dir / "in").c_str(), 100, &block), OsReadResult::Ok);
  EXPECT_EQ(block.size(), 100u);
}

TEST(InputFile, EmptyFileGivesAnEmptyBlock) {
  ScratchDir dir;
  WriteFile(dir / "in", Bytes{});
  OsBlock block;
  EXPECT_EQ(OsReadWholeFile((dir / "in").c_str(), 0xFFFFFFFFu, &block), OsReadResult::Ok);
  EXPECT_TRUE(block);
  EXPECT_EQ(block.size(), 0u);
}

// A large file is read in pieces on several threads (when the machine has
// them): every byte lands in its place, also at the piece boundaries.
TEST(InputFile, LargeFileIsReadExactly) {
  ScratchDir dir;
  Bytes contents(23 * 1000 * 1000 + 7);
  uint32_t state = 12345;
  for (uint8_t& b : contents) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  WriteFile(dir / "in", contents);
  OsBlock block;
  ASSERT_EQ(OsReadWholeFile((dir / "in").c_str(), 0xFFFFFFFFu, &block), OsReadResult::Ok);
  ASSERT_EQ(block.size(), contents.size());
  EXPECT_EQ(memcmp(block.data(), contents.data(), contents.size()), 0);
}


// An injected fault fails exactly the operations numbered count to
// count + times - 1 of its kind, and none after them.
TEST(InjectedFaults, ExactlyTheNumberedOperationsFail) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("x"));
  const std::string name = dir / "in";
  const struct {
    unsigned count;
    unsigned times;
    const char* failures;  // one mark per open: x fails
  } cases[] = {{1, 1, "x...."}, {2, 1, ".x..."}, {2, 2, ".xx.."}, {3, 3, "..xxx"}};
  for (const auto& c : cases) {
    OsInjectFault(OsFault::Open, c.count, c.times);
    std::string seen;
    for (int k = 0; k < 5; ++k) {
      const OsHandle input = OsOpenInput(name.c_str());
      seen += input == OsNoHandle ? 'x' : '.';
      OsCloseInput(input);
    }
    OsClearFaults();
    EXPECT_EQ(seen, c.failures) << c.count << ", " << c.times;
  }
}
