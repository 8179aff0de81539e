// The worked examples of doc/format.md are the bytes the program writes:
// each hex dump there, read back, is the library's container (or member) of
// the example's input, so the document cannot drift from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The dumps of the document by name: the blocks that open with
// "```hexdump NAME", each line an offset, a colon and bytes in hex. An
// offset that is not the count of bytes before it makes the dump empty.
std::map<std::string, Bytes> Dumps(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, Bytes> dumps;
  std::string line, name;
  while (std::getline(file, line)) {
    if (line.rfind("```hexdump ", 0) == 0) {
      name = line.substr(11);
      dumps[name];
      continue;
    }
    if (line.rfind("```", 0) == 0) name.clear();
    if (name.empty()) continue;
    std::istringstream words(line);
    std::string offset, byte;
    words >> offset;
    if (std::stoul(offset, nullptr, 16) != dumps[name].size()) return {};
    while (words >> byte) dumps[name].push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  return dumps;
}

}  // namespace

TEST(FormatDocument, WorkedExamplesAreTheProgramsBytes) {
  const std::map<std::string, Bytes> dumps = Dumps(BRYLLO_FORMAT_DOC);
  const std::string text = "abracadabra";
  const Bytes input(text.begin(), text.end());
  Bytes container, member;
  bryllo::Options check;
  check.check = true;
  ASSERT_EQ(bryllo::Compress(input, container), bryllo::Status::Ok);
  ASSERT_EQ(bryllo::Compress(input, member, check), bryllo::Status::Ok);
  ASSERT_EQ(dumps.count("container"), 1u);
  ASSERT_EQ(dumps.count("member"), 1u);
  EXPECT_EQ(dumps.at("container").size(), 88u);
  EXPECT_TRUE(dumps.at("container") == container);
  EXPECT_TRUE(dumps.at("member") == member);
}
