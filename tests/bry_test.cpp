// bry seen from a shell: each option and combination, pipes both ways,
// several files, every refusal of a container, and the containers of bry
// and bryllo side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bry_shell.h"
#include "bryllo/bryllo.h"

using namespace testing_support;

// Inputs are kept unless --rm is given, and a later -k takes that back. --rm has no effect when
// the result goes to standard output, since no file then holds it: `--stdout --rm` keeps notes,
// while `-oout --rm` removes it. -v reports on standard error, so it can't mix with data, and a
// later -q silences it. Thread counts from 1 to 4096 must give the same bytes. `--` ends the
// options, so -v becomes a file name.
TEST(Bry, CompressingOptions) {
  // Two rows share this value: with -c two inputs come out as two members joined in argument
  // order, and without it each input gets a file of its own.
  const std::string otherPacked = BryMember(Other);
  // A row holds the command, the files before it, the expected standard output, standard error and
  // exit status, and the files afterwards. The last part matters as much as the rest: it shows
  // whether an input was kept and that nothing extra was left. The percentage is packed size over
  // original size, so 11 bytes becoming 112 gives 112 / 11 = 1018.18%.
  RunCases({
      {"bry notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -k notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --keep notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --rm notes", {{"notes", Notes}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"bry --rm -k notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -v notes", {{"notes", Notes}}, "", "notes: 1018.18% (11 => 112 bytes, notes.bry)\n", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --verbose -q notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -c notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry --stdout --rm notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry -c notes other", {{"notes", Notes}, {"other", Other}}, NotesPacked + otherPacked, "", 0,
       {{"notes", Notes}, {"other", Other}}},
      {"bry -o out notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"out", NotesPacked}}},
      {"bry -oout --rm notes", {{"notes", Notes}}, "", "", 0, {{"out", NotesPacked}}},
      {"bry -o - notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry -T 1 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --threads=3 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -T9 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --threads=4096 notes", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -T2 -- -v", {{"-v", Notes}}, "", "", 0, {{"-v", Notes}, {"-v.bry", NotesPacked}}},
      {"bry notes other", {{"notes", Notes}, {"other", Other}}, "", "", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}, {"other", Other}, {"other.bry", otherPacked}}},
      {"bry -f notes.bry", {{"notes.bry", Notes}}, "", "", 0, {{"notes.bry", Notes}, {"notes.bry.bry", NotesPacked}}},
  });
}

// A name without .bry is accepted when nothing has to be derived from it, hence `-dc packed` and
// `-d -o out packed`. unbry behaves as `bry -d` and brycat as `bry -dc`. --rm removes the
// container only once a restored file stands in its place, so with -c or -t it stays. The -v ratio
// keeps the compressed size on top in this direction too: 112 / 11, although the line reads 112 =>
// 11.
TEST(Bry, RestoringOptions) {
  // In the lists, an empty input still takes 36 bytes, a 12-byte header and a 24-byte check
  // record, and its ratio is printed as 0.00% because there are no restored bytes to divide by.
  // The total adds both columns and takes the ratio of the sums: 224 / 22 is again 1018.18%.
  // Column widths are compared exactly, so a change to the layout has to be repeated in these
  // strings.
  RunCases({
      {"bry -d notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --decompress --rm notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}}},
      {"bry --uncompress notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"unbry notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"brycat notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -dc notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -d -c --rm notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -dc packed", {{"packed", NotesPacked}}, Notes, "", 0, {{"packed", NotesPacked}}},
      {"bry -d -o out packed", {{"packed", NotesPacked}}, "", "", 0, {{"out", Notes}, {"packed", NotesPacked}}},
      {"bry -dkf notes.bry", {{"notes.bry", NotesPacked}, {"notes", "old"}}, "", "", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -dv notes.bry", {{"notes.bry", NotesPacked}}, "", "notes.bry: 1018.18% (112 => 11 bytes, notes)\n", 0,
       {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry -t notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"bry --test --rm notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -tv notes.bry", {{"notes.bry", NotesPacked}}, "", "notes.bry: OK\n", 0, {{"notes.bry", NotesPacked}}},
      {"bry -tv notes.bry - < notes.bry", {{"notes.bry", NotesPacked}}, "", "notes.bry: OK\n(stdin): OK\n", 0,
       {{"notes.bry", NotesPacked}}},
      {"cat notes.bry | bry -dv -o out", {{"notes.bry", NotesPacked}}, "", "(stdin): 1018.18% (112 => 11 bytes, out)\n",
       0, {{"notes.bry", NotesPacked}, {"out", Notes}}},
      {"bry -l empty.bry",
       {{"empty.bry", BryMember("")}},
       "  compressed     restored    ratio  check  name\n"
       "          36            0    0.00%  XXH3   empty.bry\n",
       "", 0, {{"empty.bry", BryMember("")}}},
      {"bry -l notes.bry",
       {{"notes.bry", NotesPacked}},
       "  compressed     restored    ratio  check  name\n"
       "         112           11 1018.18%  XXH3   notes.bry\n",
       "", 0, {{"notes.bry", NotesPacked}}},
      {"bry --list notes.bry copy",
       {{"notes.bry", NotesPacked}, {"copy", NotesPacked}},
       "  compressed     restored    ratio  check  name\n"
       "         112           11 1018.18%  XXH3   notes.bry\n"
       "         112           11 1018.18%  XXH3   copy\n"
       "         224           22 1018.18%         (total)\n",
       "", 0, {{"notes.bry", NotesPacked}, {"copy", NotesPacked}}},
  });
}

// A refusal exits with 1 and leaves the files as they were. Mistakes in the command line add the
// "Try 'bry --help'" line; trouble with a file does not. `bry -f notes` is the one row that
// succeeds, as the counterpart of the refusal to overwrite. The limit of threads is inclusive:
// 4097 is refused here, 4096 accepted in CompressingOptions.
TEST(Bry, RefusalsAndTheirMessages) {
  // The name .bry is refused because removing the suffix would leave no name to write to. The
  // symbolic link row shows that input and output are compared as files and not as path strings:
  // link and notes differ as text, yet writing to one would destroy the other, even under -f. When
  // one of two listed files is missing, the total covers just the one that was read, and the
  // status is still 1.
  RunCases({
      {"bry missing", {}, "", "bry: missing: No such file or directory\n", 1, {}},
      {"bry -d missing.bry", {}, "", "bry: missing.bry: No such file or directory\n", 1, {}},
      {"bry -d notes", {{"notes", Notes}}, "", "bry: notes: unknown suffix -- ignored\n", 1, {{"notes", Notes}}},
      {"bry -d .bry", {{".bry", NotesPacked}}, "", "bry: .bry: unknown suffix -- ignored\n", 1, {{".bry", NotesPacked}}},
      {"bry notes.bry", {{"notes.bry", NotesPacked}}, "", "bry: notes.bry: already has .bry suffix -- ignored\n", 1,
       {{"notes.bry", NotesPacked}}},
      {"bry notes", {{"notes", Notes}, {"notes.bry", "old"}}, "", "bry: notes.bry already exists; not overwritten\n", 1,
       {{"notes", Notes}, {"notes.bry", "old"}}},
      {"bry -d notes.bry", {{"notes.bry", NotesPacked}, {"notes", "old"}}, "",
       "bry: notes already exists; not overwritten\n", 1, {{"notes", "old"}, {"notes.bry", NotesPacked}}},
      {"bry -f notes", {{"notes", Notes}, {"notes.bry", "old"}}, "", "", 0, {{"notes", Notes}, {"notes.bry", NotesPacked}}},
      {"bry --force -o notes notes", {{"notes", Notes}}, "", "bry: notes: input and output are the same file\n", 1,
       {{"notes", Notes}}},
      {"ln -s notes link && bry -f -o link notes", {{"notes", Notes}}, "",
       "bry: notes: input and output are the same file\n", 1, {{"link", Notes}, {"notes", Notes}}},
      {"mkdir folder && bry folder", {}, "", "bry: folder: is a folder -- ignored\n", 1, {{"folder", "(a folder)"}}},
      {"bry -t bad.bry", {{"bad.bry", "not a container"}}, "", "bry: bad.bry: not a Bryllo container (bad signature)\n", 1,
       {{"bad.bry", "not a container"}}},
      {"bry -x notes", {{"notes", Notes}}, "", "bry: unknown option: -x\nTry 'bry --help' for more information.\n", 1,
       {{"notes", Notes}}},
      {"bry --best notes", {{"notes", Notes}}, "",
       "bry: unknown option: --best\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}}},
      {"bry -T", {}, "", "bry: option -T needs a value\nTry 'bry --help' for more information.\n", 1, {}},
      {"bry -T4097 notes", {{"notes", Notes}}, "",
       "bry: invalid thread count: 4097\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}}},
      {"bry --threads=many notes", {{"notes", Notes}}, "",
       "bry: invalid thread count: many\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}}},
      {"bry -o out notes other", {{"notes", Notes}, {"other", Other}}, "",
       "bry: -o takes one input only\nTry 'bry --help' for more information.\n", 1, {{"notes", Notes}, {"other", Other}}},
      {"bry -l < notes.bry", {{"notes.bry", NotesPacked}}, "", "bry: (stdin): --list takes files, not standard input\n",
       1, {{"notes.bry", NotesPacked}}},
      // The list's header comes only with a line under it; the total with several files, one listed.
      {"bry -l missing.bry", {}, "", "bry: missing.bry: No such file or directory\n", 1, {}},
      {"bry -l missing.bry notes.bry", {{"notes.bry", NotesPacked}},
       "  compressed     restored    ratio  check  name\n"
       "         112           11 1018.18%  XXH3   notes.bry\n"
       "         112           11 1018.18%         (total)\n",
       "bry: missing.bry: No such file or directory\n", 1, {{"notes.bry", NotesPacked}}},
      // -f replaces outputs; it does not restore a name without the suffix.
      {"bry -df notes", {{"notes", Notes}}, "", "bry: notes: unknown suffix -- ignored\n", 1, {{"notes", Notes}}},
      // An output not overwritten is a file not done: -q does not hide it.
      {"bry -q notes", {{"notes", Notes}, {"notes.bry", "old"}}, "", "bry: notes.bry already exists; not overwritten\n",
       1, {{"notes", Notes}, {"notes.bry", "old"}}},
      {"bry -d < .", {}, "", "bry: (stdin): Is a directory\n", 1, {}},
      // The tree and the count of words pass; the decoder finds the words short.
      {"bry -t late.bry", {{"late.bry", LateShort}}, "",
       "bry: late.bry: damaged container (compressed data cut short)\n", 1, {{"late.bry", LateShort}}},
  });
}

// A failure at the output names the output, with the system's reason, on
// every way of writing it.
TEST(Bry, OutputFailuresNameTheOutput) {
  // Each map serves as both the files before and the files expected after, so a row also fails if
  // the input is touched or a partial output stays behind.
  const Files notes = {{"notes", Notes}};
  const Files packed = {{"notes.bry", NotesPacked}};
  // The two kinds of failure come at different moments: missing/out can't be opened at all, while
  // /dev/full opens normally and refuses the bytes when they are written. An exit status of 0 in
  // the latter rows would mean that the result of a write went unchecked. `>&-` starts bry with no
  // standard output, which has a message of its own instead of a system reason.
  RunCases({
      {"bry -o missing/out notes", notes, "", "bry: missing/out: No such file or directory\n", 1, notes},
      {"bry -o /dev/full notes", notes, "", "bry: /dev/full: No space left on device\n", 1, notes},
      {"bry -d -o /dev/full notes.bry", packed, "", "bry: /dev/full: No space left on device\n", 1, packed},
      {"bry -dc notes.bry > /dev/full", packed, "", "bry: (stdout): No space left on device\n", 1, packed},
      {"bry -d < notes.bry > /dev/full", packed, "", "bry: (stdout): No space left on device\n", 1, packed},
      {"bry -c notes > /dev/full", notes, "", "bry: (stdout): No space left on device\n", 1, notes},
      // Text on standard output is checked as data is: said once, status 1.
      {"bry --help > /dev/full", notes, "", "bry: (stdout): No space left on device\n", 1, notes},
      {"bry -V > /dev/full", notes, "", "bry: (stdout): No space left on device\n", 1, notes},
      {"bry -l notes.bry notes.bry > /dev/full", packed, "", "bry: (stdout): No space left on device\n", 1, packed},
      {"bry --version >&-", notes, "", "bry: (stdout): standard output is closed\n", 1, notes},
  });
}

TEST(Bry, HelpAndVersion) {
  // One folder serves all the commands because none of them may create a file; the last check of
  // this test relies on that.
  ScratchDir dir;
  // In `bry -dh notes` the file does not exist, so status 0 and an empty standard error show that
  // help is given before any operand is opened.
  for (const char* command : {"bry -h", "bry --help", "bry -dh notes"}) {
    const ShellResult run = Shell(dir, command);
    EXPECT_EQ(run.status, 0) << command;
    // rfind with position 0 can match at index 0 alone, which makes this a test that the output
    // starts with the usage line.
    EXPECT_EQ(run.out.rfind("Usage: bry [OPTION]... [FILE]...\n", 0), 0u) << command;
    EXPECT_NE(run.out.find("  -T N, --threads=N"), std::string::npos) << command;
    // The line break and the indent of the second line are part of the expected text, so
    // rewrapping the help means changing this string as well.
    EXPECT_NE(run.out.find("  -f, --force       replace existing outputs; read or write compressed data\n"
                           "                    on a terminal; compress names that end in .bry\n"),
              std::string::npos)
        << command;
    EXPECT_NE(run.out.find("  -q, --quiet       no progress line (errors are still shown)\n"), std::string::npos)
        << command;
    EXPECT_EQ(run.err, "") << command;
  }
  for (const char* command : {"bry -V", "bry --version"}) {
    const ShellResult run = Shell(dir, command);
    EXPECT_EQ(run.status, 0) << command;
    // The whole output is compared, so a new version number has to be entered here too.
    EXPECT_EQ(run.out, "bry 1.0.0\n") << command;
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// A bad file in the middle must not stop the ones after it: b is still handled, and the failure
// shows in the final status of 1. The damaged container also leaves no file named bad.
TEST(Bry, SeveralFilesOneMissingOrDamaged) {
  // The two damaged inputs stop at different depths. Forty of the 112 bytes get past the 12-byte
  // header and end among the tree entries. The four bytes MkVa are a valid signature with no room
  // for the rest of the header, so the message speaks of the header and not of a bad signature.
  RunCases({
      {"bry a missing b", {{"a", Notes}, {"b", Other}}, "", "bry: missing: No such file or directory\n", 1,
       {{"a", Notes}, {"a.bry", NotesPacked}, {"b", Other}, {"b.bry", BryMember(Other)}}},
      {"bry -d a.bry bad.bry b.bry",
       {{"a.bry", NotesPacked}, {"bad.bry", NotesPacked.substr(0, 40)}, {"b.bry", BryMember(Other)}}, "",
       "bry: bad.bry: damaged container (tree entries cut short)\n", 1,
       {{"a", Notes}, {"a.bry", NotesPacked}, {"bad.bry", NotesPacked.substr(0, 40)}, {"b", Other},
        {"b.bry", BryMember(Other)}}},
      {"bry -t a.bry bad.bry b.bry", {{"a.bry", NotesPacked}, {"bad.bry", "MkVa"}, {"b.bry", BryMember(Other)}}, "",
       "bry: bad.bry: not a Bryllo container (header cut short)\n", 1,
       {{"a.bry", NotesPacked}, {"bad.bry", "MkVa"}, {"b.bry", BryMember(Other)}}},
  });
}

// Without a file operand, or with -, data flows from standard input to standard output, and
// messages call the input (stdin). In the fifo rows the status is saved in s before rm, which
// would otherwise replace it, and the fifo is removed so that it isn't among the files compared.
// The second one also waits for cat, or got might be checked before it is complete. Output to a
// fifo has to go through it: if a new file took its place, cat would receive nothing.
TEST(Bry, PipesBothWays) {
  // Of the 112 bytes, the container takes 88 and its check record 24, so `head -c 87` cuts the
  // last byte of the compressed word. With -o, that failure leaves no out. In the last row 'a' and
  // 'b' have codes of one bit each, so the single 4-byte word within the first 40 bytes yields 32
  // times 'a' before the data ends.
  RunCases({
      {"printf abracadabra | bry", {}, NotesPacked, "", 0, {}},
      {"bry < notes", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      {"bry - < notes > out", {{"notes", Notes}}, "", "", 0, {{"notes", Notes}, {"out", NotesPacked}}},
      {"cat notes | bry -v -o out", {{"notes", Notes}}, "", "(stdin): 1018.18% (11 => 112 bytes, out)\n", 0,
       {{"notes", Notes}, {"out", NotesPacked}}},
      {"cat notes.bry | bry -d", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -d < notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"cat notes.bry | bry -d -o out", {{"notes.bry", NotesPacked}}, "", "", 0,
       {{"notes.bry", NotesPacked}, {"out", Notes}}},
      {"cat notes.bry | bry -t", {{"notes.bry", NotesPacked}}, "", "", 0, {{"notes.bry", NotesPacked}}},
      {"cat notes | bry | bry -d | bry | bry -dc -", {{"notes", Notes}}, Notes, "", 0, {{"notes", Notes}}},
      {"head -c 87 notes.bry | bry -d", {{"notes.bry", NotesPacked}}, "",
       "bry: (stdin): damaged container (compressed data cut short)\n", 1, {{"notes.bry", NotesPacked}}},
      {"head -c 87 notes.bry | bry -d -o out", {{"notes.bry", NotesPacked}}, "",
       "bry: (stdin): damaged container (compressed data cut short)\n", 1, {{"notes.bry", NotesPacked}}},
      {"cat notes | bry -d", {{"notes", Notes}}, "", "bry: (stdin): not a Bryllo container (bad signature)\n", 1,
       {{"notes", Notes}}},
      {"bry -dc /dev/stdin < notes.bry", {{"notes.bry", NotesPacked}}, Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"bry -d -o out /dev/fd/3 3< notes.bry", {{"notes.bry", NotesPacked}}, "", "", 0,
       {{"notes.bry", NotesPacked}, {"out", Notes}}},
      {"mkfifo fifo; cat notes.bry > fifo & bry -dc fifo; s=$?; rm fifo; exit $s", {{"notes.bry", NotesPacked}},
       Notes, "", 0, {{"notes.bry", NotesPacked}}},
      {"mkfifo fifo; cat fifo > got & bry -o fifo notes; s=$?; wait; rm fifo; exit $s", {{"notes", Notes}}, "", "",
       0, {{"got", NotesPacked}, {"notes", Notes}}},
      {"bry -o /dev/stdout notes | cat", {{"notes", Notes}}, NotesPacked, "", 0, {{"notes", Notes}}},
      // Restoring to a pipe hands on what the words gave before they ran out.
      {"head -c 40 big.bry | bry -d", {{"big.bry", BryMember(std::string(1000, 'a') + "b")}}, std::string(32, 'a'),
       "bry: (stdin): damaged container (compressed data cut short)\n", 1,
       {{"big.bry", BryMember(std::string(1000, 'a') + "b")}}},
  });
}

// A reader of standard output that stops early ends bry as it ends gzip:
// by SIGPIPE (141), with no message and no file left, however the output
// was being made. Started with SIGPIPE ignored, bry ends with status 1.
// The result is far larger than a pipe holds, so the reader is always gone
// before bry has finished writing.
TEST(Bry, AReaderThatStopsEndsItQuietly) {
  // The text repeats Notes up to 4 MiB. It begins with 'a', which is the one byte that head -c1
  // lets through in the restoring rows.
  std::string text;
  for (uint32_t k = 0; text.size() < (4u << 20); ++k) text += Notes[k % Notes.size()];
  const Files big = {{"big", text}, {"big.bry", BryMember(text)}};
  // Builds the expected files: the inputs unchanged plus the status file, whose line feed comes
  // from echo.
  auto with = [&](const std::string& status) {
    Files files = big;
    files["status"] = status + "\n";
    return files;
  };
  // A pipeline's status is that of its last command, here head, so the braces save bry's own
  // status in a file. 141 is 128 + 13, the number of SIGPIPE. The operand notes in the first row
  // does not exist: the empty standard error proves that bry stopped during big.bry and never got
  // to it. `trap '' PIPE` makes the shell's children inherit the ignored signal, so the write
  // fails with an error instead, and this too must pass without a message.
  RunCases({
      {"{ bry -dc big.bry notes; echo $? > status; } | head -c1", big, "a", "", 0, with("141")},
      {"{ bry -d < big.bry; echo $? > status; } | head -c1", big, "a", "", 0, with("141")},
      {"{ bry -c big; echo $? > status; } | head -c4", big, "MkVa", "", 0, with("141")},
      {"trap '' PIPE; { bry -dc big.bry; echo $? > status; } | head -c1", big, "a", "", 0, with("1")},
  });
}

// Standard output that refuses the result: bry says why and ends with
// status 1, whichever of its threads met the refusal.
TEST(Bry, AFullStandardOutputIsAFailureWithItsReason) {
  // Six MiB drawn from 13 letters in nearly equal shares. Such letters need three or four bits
  // each, so the container is also a few megabytes long and both directions have plenty to write.
  std::string big(6 << 20, ' ');
  uint32_t state = 12345;
  for (char& c : big) {
    // The arithmetic wraps at 32 bits, which is defined for unsigned values, and the fixed start
    // gives the same text on each run. The letter is taken from the upper half because the low
    // bits of such a generator repeat after short periods.
    state = state * 1103515245 + 12345;
    c = static_cast<char>('a' + (state >> 16) % 13);
  }
  const std::string bigPacked = BryMember(big);
  const Files files = {{"big", big}, {"big.bry", bigPacked}};
  // The rows cover compressing, restoring from a file and restoring from a pipe, each with four
  // threads. The expected text holds the message once, so two threads that both meet the error
  // must not both report it.
  RunCases({
      {"bry -T4 -c big > /dev/full", files, "", "bry: (stdout): No space left on device\n", 1, files},
      {"bry -T4 -dc big.bry > /dev/full", files, "", "bry: (stdout): No space left on device\n", 1, files},
      {"cat big.bry | bry -T4 -d > /dev/full", files, "", "bry: (stdout): No space left on device\n", 1, files},
  });
}

// Every refusal of the container reader has its own message, from a file
// and from a pipe alike, for every malformed container.
TEST(Bry, EveryContainerRefusalHasItsOwnMessage) {
  const std::map<bryllo::Status, std::string>& messages = ContainerMessages();
  std::set<std::string> distinct;
  // insert returns false in .second for a text already in the set, so two statuses sharing a
  // message fail here, with that message shown.
  for (const auto& [status, message] : messages) EXPECT_TRUE(distinct.insert(message).second) << message;
  for (const container_builder::MalformedContainer& c : container_builder::MalformedContainers()) {
    // This has to be an ASSERT: at() below throws for a status without an entry, whereas this ends
    // the test with the container's name. A status newly used by a malformed container therefore
    // needs its text in ContainerMessages.
    ASSERT_EQ(messages.count(c.expected), 1u) << c.name;
    const std::string& message = messages.at(c.expected);
    // The name ends in .bry so that -d gets past the suffix check and it is the content that is
    // refused.
    const Files files = {{"c.bry", Text(c.container)}};
    // The message must be the same for all four ways in; only the label changes between c.bry and
    // (stdin). As the files stay equal, neither c nor out may be left behind.
    RunCases({
        {"bry -d c.bry", files, "", "bry: c.bry: " + message + "\n", 1, files},
        {"bry -t c.bry", files, "", "bry: c.bry: " + message + "\n", 1, files},
        {"bry -t < c.bry", files, "", "bry: (stdin): " + message + "\n", 1, files},
        {"cat c.bry | bry -d -o out", files, "", "bry: (stdin): " + message + "\n", 1, files},
    });
  }
}

// The same containers from both programs, and each restores the other's.
TEST(Bry, SameContainersAsBryllo) {
  ScratchDir dir;
  std::string mixed;
  // Values run from 0 to 96, with 128 added at every fifth position, so bytes above 127 occur as
  // well and the largest is 224. For example, k = 1 gives 7919 % 97 = 62, and k = 5 gives 39595 %
  // 97 = 19, plus 128 = 147. The product stays below 2^32 for all 300000 steps.
  for (uint32_t k = 0; k < 300000; ++k) mixed += static_cast<char>((k * 7919u + k / 13) % 97 + (k % 5 == 0 ? 128 : 0));
  // Besides mixed data these are the edge cases of a code built from counts: no value at all, a
  // single byte, and one value repeated.
  const Files inputs = {{"empty", ""}, {"one", "x"}, {"same", std::string(5000, 'q')}, {"mixed", mixed}};
  for (const auto& [name, content] : inputs) {
    WriteFile(dir / name, content);
    // bryllo's exit status is 255 whatever happened; cmp tells instead.
    const std::string n = name;
    // The exit status names the step that failed: 1 bry could not compress, 2 the containers
    // differ, 3 bryllo did not restore bry's container, 4 bry did not restore bryllo's. --no-check
    // is needed for step 2, because a check record would make bry's file longer than bryllo's. In
    // the last step cmp ends the pipe, so its verdict is the one that counts.
    const ShellResult run = Shell(dir, "bry --no-check " + n + " || exit 1\nbryllo " + n + " " + n + ".ref >/dev/null\n" +
                                           "cmp " + n + ".bry " + n + ".ref || exit 2\nbryllo -d " + n + ".bry " +
                                           n + ".back >/dev/null\ncmp " + n + " " + n + ".back || exit 3\n" +
                                           "bry -dc " + n + ".ref | cmp - " + n + " || exit 4");
    EXPECT_EQ(run.status, 0) << name << run.out << run.err;
    // bry's own, checked file: bryllo reads its container and stops there.
    const ShellResult checked = Shell(dir, "bry -c " + n + " > " + n + ".chk || exit 1\nbryllo -d " + n + ".chk " + n +
                                               ".back2 >/dev/null\ncmp " + n + " " + n + ".back2 || exit 2");
    // Status 1 means that bry failed to write the checked file, 2 that bryllo's result differs
    // from the input.
    EXPECT_EQ(checked.status, 0) << name << checked.out << checked.err;
  }
}

TEST(Bry, NewOutputsTakeTheInputsModeAndTime) {
  ScratchDir dir;
  WriteFile(dir / "tool", Notes);
  // An unusual mode and a time long past can't come about by chance in a file just created. The
  // attributes are passed on twice, from tool to tool.bry and from there to back, so both
  // compressing and restoring are covered. stat prints the octal mode and the modification time in
  // whole seconds, one line per file.
  const ShellResult run = Shell(dir, "chmod 751 tool && touch -d '2001-02-03 04:05:06' tool && bry tool && "
                                     "bry -do back tool.bry && stat -c '%a %Y' tool.bry back");
  EXPECT_EQ(run.status, 0) << run.err;
  // The expected line is read from tool itself, since the seconds that touch stores for that date
  // depend on the time zone.
  const std::string line = Shell(dir, "stat -c '%a %Y' tool").out;
  // One line for tool.bry and an equal one for back.
  EXPECT_EQ(run.out, line + line);
}

// A signal while the output is being made leaves neither the output nor its
// temporary file. The container's words are held back until the temporary
// file is there, so the signal always finds it.
TEST(Bry, ASignalRemovesTheTemporaryFile) {
  ScratchDir dir;
  WriteFile(dir / "notes.bry", NotesPacked);
  // Opening a fifo waits for the other end, so bry starts once `exec 3>` opens it for writing.
  // Descriptor 3 then stays open: if it were closed after the 20 bytes, bry would meet the end of
  // its input and could finish before the signal. Those bytes hold the 12-byte header and the
  // start of what follows. The loop waits for a name beginning with .bryllo-, the temporary file,
  // and only then is the signal sent. The fifo is removed last, to keep it out of the folder
  // check.
  const ShellResult run = Shell(dir, "mkfifo words\n"
                                     "bry -d -o out < words & pid=$!\n"
                                     "exec 3> words\n"
                                     "head -c 20 notes.bry >&3\n"
                                     "while ! ls -A | grep -q '^\\.bryllo-'; do sleep 0.01; done\n"
                                     "kill -TERM $pid\n"
                                     "wait $pid\n"
                                     "echo $?\n"
                                     "rm words");
  // A shell reports a child ended by a signal as 128 plus its number, and SIGTERM is 15. An
  // ordinary failure status here would mean that bry cleaned up but did not end by the signal.
  EXPECT_EQ(run.out, "143\n") << run.err;
  // Names is expected to list hidden files too, or a leftover temporary file would go unnoticed;
  // out must be missing as well.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"notes.bry"});
}
