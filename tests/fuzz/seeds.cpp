// Writes the named seeds of every fuzz target into the corpus folder given,
// one file per seed in <folder>/<target>/, each in the layout its target
// reads:
//
//   cmake --build --preset fuzz --target fuzz_seeds
//   build/fuzz/tests/fuzz/fuzz_seeds tests/fuzz/corpus
//
// The seeds are built field by field and their words drawn from fixed
// seeds, so the same files come out every time; the grown ones, which a
// fuzzer found, are left alone. Each seed's name says what it shows:
//
// - trees that give one byte value two leaves with codes of different
//   lengths ("repeated-leaf"), and ordinary trees, whose output ends inside
//   a segment of the fast decoder with words after it that decode as more
//   codes: in a segment of the small stream's, and in one of the 32 KiB
//   segments of a whole chunk ("32k");
// - checked members whose record is the reference's, or has a field at 0,
//   at its largest or one off, after a marked header or an unmarked one,
//   or is cut short.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../container_builder.h"
#include "fuzz_properties.h"

using namespace container_builder;

namespace {

// ---- Trees ----------------------------------------------------------------------

// A tree's entries, the root first, and how many there are.
struct Tree {
  Bytes entries;
  uint16_t nodes;
};

// Codes a = 0, b = 10, c = 110, d = 1110 and 1111 for the leaf of id 'e',
// whose symbol is 'a' when `repeat` is set: the value a has codes of 1 and
// 4 bits.
Tree FiveCodes(bool repeat) {
  return {Internal(/*id=*/257, /*child0=*/'a', /*child1=*/258)
              + Internal(/*id=*/258, /*child0=*/'b', /*child1=*/259)
              + Internal(/*id=*/259, /*child0=*/'c', /*child1=*/260)
              + Internal(/*id=*/260, /*child0=*/'d', /*child1=*/'e')
              + Leaf('a') + Leaf('b') + Leaf('c') + Leaf('d')
              + Entry(/*id=*/'e', /*child0=*/0, /*child1=*/0, /*symbol=*/repeat ? 'a' : 'e', /*isLeaf=*/1),
          9};
}

// A caterpillar 20 entries deep: the leaf of id 'a' + k has the code of k
// ones and a zero, the last the code of 20 ones. With `repeat` the leaves'
// symbols go round the five values a to e, so each value has codes of four
// or five lengths; otherwise each leaf's symbol is its id.
Tree Caterpillar20(bool repeat) {
  constexpr uint16_t Depth = 20;
  Tree tree{{}, 2 * Depth + 1};
  for (uint16_t k = 0; k < Depth; ++k) {
    const uint16_t deeper = k + 1 == Depth ? 'a' + Depth : 257 + k + 1;
    tree.entries = tree.entries + Internal(static_cast<uint16_t>(257 + k), /*child0=*/'a' + k, deeper);
  }
  for (uint16_t k = 0; k <= Depth; ++k)
    tree.entries = tree.entries + Entry(/*id=*/'a' + k, /*child0=*/0, /*child1=*/0,
                                        /*symbol=*/static_cast<uint8_t>(repeat ? 'a' + k % 5 : 'a' + k), /*isLeaf=*/1);
  return tree;
}

// ---- Containers -------------------------------------------------------------------

Bytes RandomWords(uint32_t words, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (uint32_t w = 0; w < words; ++w) bytes = bytes + Word(static_cast<uint32_t>(random()));
  return bytes;
}

// What the reference restores of `bytes`, which must be a container it
// restores.
fuzz_properties::Expected Restored(const Bytes& bytes) {
  fuzz_properties::Expected expected;
  bool kept = false;
  const std::string failure = fuzz_properties::ExpectRestore(bytes, &expected, &kept);
  if (!failure.empty() || !kept || expected.status != Status::Ok) {
    fprintf(stderr, "a seed's container does not restore: %s\n", failure.c_str());
    exit(1);
  }
  return expected;
}

// The number of whole codes of `tree` in `words` but the last: the size of
// a container whose output ends inside them, a code before the end.
uint32_t CodesIn(const Tree& tree, const Bytes& words) {
  const Bytes container = Header(/*size=*/0xFFFFFFFF, tree.nodes) + tree.entries + words;
  auto table = std::make_unique<LoadedContainer>();
  LoadContainer(container.data(), container.size(), table.get());
  std::vector<uint8_t> output;
  bool ended = false;
  uint64_t endBit = 0;
  fuzz_properties::DecodeApart(*table, &output, &ended, &endBit);
  return output.empty() ? 0 : static_cast<uint32_t>(output.size() - 1);
}

// A container of `tree` over `words` random words whose output ends inside
// the first `usedWords` of them: the bits after its last code decode as
// more codes wherever it ends.
Bytes EndingInside(const Tree& tree, uint32_t usedWords, uint32_t words, uint32_t seed) {
  const Bytes all = RandomWords(words, seed);
  const uint32_t size = CodesIn(tree, Prefix(all, 4 * usedWords));
  return Header(size, tree.nodes) + tree.entries + all;
}

// The container of `tree` whose output ends inside `usedWords` random
// words, ending with the word that holds its last code's last bit, whose
// bits after that are 0 as a writer leaves them.
Bytes Exact(const Tree& tree, uint32_t usedWords, uint32_t seed) {
  const Bytes words = RandomWords(usedWords, seed);
  Bytes container = Header(CodesIn(tree, words), tree.nodes) + tree.entries + words;
  auto table = std::make_unique<LoadedContainer>();
  LoadContainer(container.data(), container.size(), table.get());
  std::vector<uint8_t> output(table->uncompressedSize);
  uint64_t endBit = 0;
  DecodeStream(*table, output.data(), &endBit);
  container.resize(ContainerBytesTo(*table, endBit));
  if (endBit % 32 != 0) {
    uint32_t last;
    memcpy(&last, container.data() + container.size() - 4, 4);
    last &= (1u << (endBit % 32)) - 1;
    memcpy(container.data() + container.size() - 4, &last, 4);
  }
  return container;
}

// `container` as a member: the mark, and the record of what it restores.
Bytes MemberOf(const Bytes& container) { return fuzz_properties::MemberOf(container, Restored(container)); }

// ---- Seeds --------------------------------------------------------------------------

struct Seed {
  std::string name;
  Bytes bytes;
};

// The containers and members that fuzz_decode and fuzz_stream both take,
// with the bytes after them; for each, where its container ends.
struct Data {
  std::string name;
  Bytes bytes;
  uint64_t containerBytes;  // 0 for data whose container the reference does not restore
  uint64_t headBytes;
};

std::vector<Data> Containers() {
  std::vector<Data> data;
  const auto add = [&data](const std::string& name, const Bytes& bytes, uint16_t nodes) {
    fuzz_properties::Expected expected;
    bool kept = false;
    fuzz_properties::ExpectRestore(bytes, &expected, &kept);
    data.push_back({name, bytes, expected.status == Status::Ok ? expected.containerBytes : 0, 12 + 8 * uint64_t{nodes}});
  };
  for (const bool repeat : {true, false}) {
    const std::string kind = repeat ? "repeated-leaf-" : "";
    // One segment: 12 codes or so in two words, then one more word.
    add(kind + "padding-decodes-as-codes", EndingInside(FiveCodes(repeat), 2, 3, 11), 9);
    // Six segments of the stream's 3.8 KiB; the output ends in the fifth.
    add(kind + "ends-inside-a-segment", EndingInside(FiveCodes(repeat), 700, 960, 12), 9);
    // A whole chunk of six 32 KiB segments and some of a second one; the
    // output, codes of some 2 bits among codes of up to 20, ends in the
    // second segment.
    add(kind + "ends-inside-a-32k-segment", EndingInside(Caterpillar20(repeat), 12000, 50000, 13), 41);
  }

  // Members, of a tree that repeats a value in six segments' words, each
  // followed by nothing, by its record or by the record changed.
  const Bytes container = Exact(FiveCodes(true), 900, 14);
  const Bytes member = MemberOf(container);
  const uint64_t length = container.size();
  const auto addMember = [&](const std::string& name, const Bytes& bytes) { add("member-" + name, bytes, 9); };
  addMember("repeated-leaf", member);
  for (unsigned change = fuzz_properties::SizeZero; change <= fuzz_properties::HashBelow; ++change)
    addMember(std::string("repeated-leaf-") + fuzz_properties::RecordChangeNames[change],
              fuzz_properties::ChangedMember(member, length, change, 0));
  // Cut inside the signature the record is missing; from its signature on
  // it is a record cut short.
  for (const uint8_t cut : {0, 3, 4, 23})
    addMember("repeated-leaf-record-cut-to-" + std::to_string(cut),
              fuzz_properties::ChangedMember(member, length, fuzz_properties::RecordCut, cut));
  addMember("repeated-leaf-mark-cleared", fuzz_properties::ChangedMember(member, length, fuzz_properties::MarkCleared, 0));
  for (const uint8_t cut : {0, 3, 12})
    addMember("repeated-leaf-mark-cleared-record-cut-to-" + std::to_string(cut),
              fuzz_properties::ChangedMember(member, length, fuzz_properties::MarkClearedCut, cut));
  addMember("repeated-leaf-then-the-next-member", member + MemberOf(Abracadabra()));
  // The worked example of the format, checked.
  addMember("abracadabra", MemberOf(Abracadabra()));
  addMember("abracadabra-mark-cleared",
            fuzz_properties::ChangedMember(MemberOf(Abracadabra()), 88, fuzz_properties::MarkCleared, 0));
  return data;
}

// fuzz_stream's input: the plan of pieces, the refused write, the bytes.
Bytes StreamInput(const std::vector<uint16_t>& pieces, uint8_t refuse, const Bytes& bytes) {
  Bytes input{static_cast<uint8_t>(pieces.size()), refuse};
  for (const uint16_t piece : pieces) input = input + BytesOf(piece);
  return input + bytes;
}

constexpr uint8_t NoRefusal = 255;

std::vector<Seed> StreamSeeds(const std::vector<Data>& data) {
  std::vector<Seed> seeds;
  for (const Data& d : data) {
    // Of the whole chunks, the tree that repeats a value.
    if (d.name == "ends-inside-a-32k-segment") continue;
    if (d.name.rfind("member-", 0) == 0) {
      // The header alone, the entries, the words but for their last byte,
      // that byte, and the rest three bytes at a time: the container ends
      // between two pieces.
      const uint64_t words = d.containerBytes - d.headBytes;
      seeds.push_back({d.name + "-split-where-its-container-ends",
                       StreamInput({12, static_cast<uint16_t>(d.headBytes - 12), static_cast<uint16_t>(words - 1), 1, 3},
                                   NoRefusal, d.bytes)});
    } else if (d.bytes.size() < 1024) {
      seeds.push_back({d.name + "-byte-by-byte", StreamInput({1}, NoRefusal, d.bytes)});
    } else if (d.bytes.size() < 65536) {
      // Pieces that split words, an empty one, and a word at a time.
      seeds.push_back({d.name + "-in-uneven-pieces", StreamInput({1, 7, 0, 64, 4}, NoRefusal, d.bytes)});
    } else {
      seeds.push_back({d.name + "-in-large-pieces", StreamInput({65535, 1, 4096}, NoRefusal, d.bytes)});
    }
  }
  // A sink that refuses the first piece, the second, or one the stream
  // never hands over.
  const Bytes container = EndingInside(FiveCodes(true), 700, 960, 12);
  seeds.push_back({"repeated-leaf-first-write-refused", StreamInput({255, 255}, 0, container)});
  seeds.push_back({"repeated-leaf-second-write-refused", StreamInput({255, 255}, 1, container)});
  seeds.push_back({"repeated-leaf-a-write-never-made-refused", StreamInput({255, 255}, 40, container)});
  // In one piece, words of a whole chunk and part of a second, on which the
  // output ends: the first chunk's piece is refused while the second's
  // thread decodes it.
  seeds.push_back({"first-of-two-chunks-refused",
                   StreamInput({}, 0, EndingInside(Caterpillar20(false), 50000, 51500, 15))});
  seeds.push_back({"empty-pieces-between-bytes", StreamInput({0, 0, 1}, NoRefusal, Abracadabra())});
  return seeds;
}

// fuzz_roundtrip's input: the bytes to compress, whose last few choose how
// its member is restored (fuzz_properties::RoundTripChoice).
struct Choices {
  uint8_t refuse = 15;  // a write that the streams of the larger inputs make
  uint8_t pieces[3] = {1, 5, 200};
  uint8_t change = fuzz_properties::WritersRecord;
  uint8_t tail = 0;
  uint8_t tree = 0;
  uint8_t cut = 0;
};

Bytes RoundTripInput(const Bytes& content, const Choices& c) {
  using namespace fuzz_properties;
  Bytes choices(RoundTripChoices);
  const auto set = [&choices](size_t fromEnd, uint8_t value) { choices[RoundTripChoices - 1 - fromEnd] = value; };
  set(ChoiceRefusal, c.refuse);
  for (size_t k = 0; k < 3; ++k) set(ChoicePieces + k, c.pieces[k]);
  set(ChoiceChange, c.change);
  set(ChoiceTail, c.tail);
  set(ChoiceTree, c.tree);
  set(ChoiceCut, c.cut);
  return content + choices;
}

// Bytes of twelve values, each about half as frequent as the one before:
// codes of 1 to 11 bits.
Bytes Skewed(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (uint8_t& byte : bytes) {
    uint8_t value = 0;
    while (value < 11 && random() % 2 == 1) ++value;
    byte = static_cast<uint8_t>('a' + value);
  }
  return bytes;
}

// Bytes of all values, some twice as frequent as others: codes of 7 to 9
// bits, some 7.9 a byte.
Bytes NearlyEven(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % 2 == 0 ? random() % 64 : random() % 256);
  return bytes;
}

std::vector<Seed> RoundTripSeeds() {
  std::vector<Seed> seeds;
  // Some 2 KiB of words: four segments, the last of which the member's
  // record and the input's bytes after it run on.
  const Bytes content = Skewed(8000, 21);
  for (const bool repeat : {false, true}) {
    const std::string kind = repeat ? "repeated-leaf-" : "";
    Choices c;
    c.tree = repeat ? 2 * 3 + 1 : 0;
    c.tail = 17;
    seeds.push_back({kind + "member-ends-inside-a-segment", RoundTripInput(content, c)});
    for (uint8_t change = fuzz_properties::SizeZero; change <= fuzz_properties::HashBelow; ++change) {
      if (repeat && change % 4 != fuzz_properties::SizeAbove % 4) continue;
      c.change = change;
      seeds.push_back({kind + "member-" + fuzz_properties::RecordChangeNames[change], RoundTripInput(content, c)});
    }
    c.tail = 0;
    for (const uint8_t cut : {0, 3, 4, 23}) {
      c.change = fuzz_properties::RecordCut;
      c.cut = cut;
      seeds.push_back({kind + "member-record-cut-to-" + std::to_string(cut), RoundTripInput(content, c)});
    }
    c.change = fuzz_properties::MarkCleared;
    seeds.push_back({kind + "member-mark-cleared", RoundTripInput(content, c)});
    for (const uint8_t cut : {0, 12}) {
      c.change = fuzz_properties::MarkClearedCut;
      c.cut = cut;
      seeds.push_back({kind + "member-mark-cleared-record-cut-to-" + std::to_string(cut), RoundTripInput(content, c)});
    }
  }
  // Words a few bytes short of a whole chunk of six 32 KiB segments, which
  // the record and the bytes after it complete: the output ends inside the
  // last 32 KiB segment. The input's length is found by trying.
  constexpr uint64_t ChunkBytes = 6 * 32768;
  Choices c;
  c.tree = 2 * 5 + 1;
  c.tail = 31;
  size_t length = 200000;
  for (int tries = 0;; ++tries) {
    const Bytes input = RoundTripInput(NearlyEven(length, 22), c);
    Bytes container;
    bryllo::Compress(input, container);
    auto table = std::make_unique<LoadedContainer>();
    LoadContainer(container.data(), container.size(), table.get());
    const uint64_t words = table->wordBytes;
    if (words + 24 + c.tail >= ChunkBytes + 4 && words + 4 <= ChunkBytes) {
      seeds.push_back({"repeated-leaf-member-ends-inside-a-32k-segment", input});
      break;
    }
    if (tries == 100) {
      fprintf(stderr, "no input length puts the words just short of a chunk\n");
      exit(1);
    }
    // Some 7.5 bits a byte.
    const int64_t missing = static_cast<int64_t>(ChunkBytes) - 24 - static_cast<int64_t>(words);
    length = static_cast<size_t>(static_cast<int64_t>(length) + (missing > 0 ? std::max<int64_t>(1, missing) : std::min<int64_t>(-1, missing)));
  }
  return seeds;
}

void Write(const std::filesystem::path& folder, const std::vector<Seed>& seeds) {
  std::filesystem::create_directories(folder);
  for (const Seed& seed : seeds) {
    std::ofstream out(folder / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      fprintf(stderr, "%s: not written\n", (folder / seed.name).string().c_str());
      exit(1);
    }
  }
  printf("%s: %zu seeds\n", folder.string().c_str(), seeds.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::filesystem::path corpus(argv[1]);
  const std::vector<Data> data = Containers();
  std::vector<Seed> decode;
  for (const Data& d : data) decode.push_back({d.name, d.bytes});
  Write(corpus / "decode", decode);
  Write(corpus / "stream", StreamSeeds(data));
  Write(corpus / "roundtrip", RoundTripSeeds());
  return 0;
}
