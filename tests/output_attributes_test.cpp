// What an output file takes from the file it is made from and from the file
// it replaces: permission bits, set-user-ID and set-group-ID, modification
// time; and names that stand for a pipe rather than a file (/dev/fd/N,
// /dev/stdout). POSIX only: Windows has no permission bits and no /dev/fd.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ios>
#include <string>
#include <vector>

#include "cli_support.h"
#include "platform/platform.h"

using namespace testing_support;

namespace {
struct Attributes {
  mode_t bits;
  struct timespec modified;
};

Attributes AttributesOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {0, {}};
  return {static_cast<mode_t>(status.st_mode & 07777), status.st_mtim};
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A time well in the past, with nanoseconds, that no file written now has.
constexpr struct timespec ModelTime = {1000000000, 123456789};

// A file with the given bits and ModelTime; chmod, so the umask plays no part.
void MakeFile(const std::string& path, const std::string& content, mode_t bits) {
  WriteFile(path, content);
  ASSERT_EQ(chmod(path.c_str(), bits), 0);
  const struct timespec times[2] = {ModelTime, ModelTime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The umask for the length of a test; a new file without a model shows it.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(umask(mask)) {}
  ~Umask() { umask(previous_); }

 private:
  mode_t previous_;
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

// Every way an output is made: by Create and Write (devices, memory, the
// saving stage), and by CreateSized with its bytes filled in the file's
// pages or in pieces, as the runs make large results.
TEST(OutputAttributes, NewFilesCopyTheModelReplacedFilesKeepTheirOwnBits) {
  struct Case {
    const char* name;
    int oldBits;        // the file under the output's name; -1: none
    int modelBits;      // the model; -1: none given, -2: a FIFO, -3: a missing name
    mode_t expectBits;  // under umask 022
    bool modelTime;     // the output's time is the model's; else it is now
  };
  const std::vector<Case> cases = {
      {"new, model 0750", -1, 0750, 0750, true},
      {"new, private model", -1, 0600, 0600, true},
      {"new, setuid model", -1, 04755, 0755, true},
      {"new, setgid model", -1, 02750, 0750, true},
      {"new, no model", -1, -1, 0644, false},
      {"new, model a FIFO", -1, -2, 0644, false},
      {"new, model gone", -1, -3, 0644, false},
      {"replaced 0640, model 0755", 0640, 0755, 0640, false},
      {"replaced setuid", 04755, 0644, 0755, false},
      {"replaced setgid", 02770, -1, 0770, false},
  };
  const Umask mask(022);
  for (bool sized : {false, true}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + (sized ? ", made sized" : ", made by Write");
      ScratchDir dir;
      const std::string out = dir / "out";
      const std::string model = dir / "model";
      if (c.oldBits >= 0) MakeFile(out, "old", static_cast<mode_t>(c.oldBits));
      if (c.modelBits >= 0) MakeFile(model, "model", static_cast<mode_t>(c.modelBits));
      if (c.modelBits == -2) {
        ASSERT_EQ(mkfifo(model.c_str(), 0600), 0);
      }
      const char* modelName = c.modelBits == -1 ? nullptr : model.c_str();

      OsOutputFile file;
      const std::string content(100000, 'n');
      if (!sized) {
        ASSERT_TRUE(file.Create(out.c_str(), modelName)) << label;
        ASSERT_TRUE(file.Write(content.data(), content.size())) << label;
      } else {
        const OsOutputFile::Way way = file.CreateSized(out.c_str(), content.size(), modelName);
        ASSERT_NE(way, OsOutputFile::Way::InMemory) << label;
        if (way == OsOutputFile::Way::Pages) {
          std::copy(content.begin(), content.end(), file.Pages());
        } else {
          ASSERT_TRUE(file.WriteAt(0, content.data(), content.size())) << label;
        }
      }
      ASSERT_TRUE(file.Commit()) << label;

      EXPECT_EQ(Text(ReadFile(out)), content) << label;
      const Attributes made = AttributesOf(out);
      EXPECT_EQ(made.bits, c.expectBits) << label << ": 0" << std::oct << made.bits;
      EXPECT_EQ(SameTime(made.modified, ModelTime), c.modelTime) << label;
      std::vector<std::string> names = {"out"};
      if (c.modelBits != -1 && c.modelBits != -3) names.insert(names.begin(), "model");
      EXPECT_EQ(dir.Names(), names) << label;
    }
  }
}

// The program's round trip: a 0750 program compresses to a 0750 container
// and restores to a 0750 file, each with the original's time.
TEST(OutputAttributes, RoundTripKeepsAnExecutableExecutableAndItsTime) {
  ScratchDir dir;
  MakeFile(dir / "tool", "#!/bin/sh\necho a small program\n", 0750);
  const Umask mask(022);
  RunBryllo({"tool", "tool.bry"}, {.workingDirectory = dir.path()});
  RunBryllo({"-d", "tool.bry", "tool.out"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(ReadFile(dir / "tool.out"), ReadFile(dir / "tool"));
  for (const char* name : {"tool.bry", "tool.out"}) {
    const Attributes made = AttributesOf(dir / name);
    EXPECT_EQ(made.bits, 0750u) << name << ": 0" << std::oct << made.bits;
    EXPECT_TRUE(SameTime(made.modified, ModelTime)) << name;
  }
}

// A name that stands for a pipe is written in place, whichever link leads to
// it: /dev/fd/N and /dev/stdout end in "pipe:[N]", beside which no file can
// be made. A regular file reached that way is still replaced safely, and a
// file deleted while open, which /proc shows as "name (deleted)", is refused
// rather than written under that name.
TEST(OutputNames, PipesByNameAreWrittenInPlaceFilesByNameReplaced) {
  struct Case {
    const char* name;
    const char* shell;     // run in the scratch folder; $B is the program
    const char* expected;  // the file holding what the pipe or file received
    bool restored;         // it holds the restored bytes; else it is absent
    const char* line;      // a console line the log must have
  };
  const std::vector<Case> cases = {
      {"/dev/fd/3, a pipe", "\"$B\" -d in.bry /dev/fd/3 3>&1 >log | cat >got", "got", true, "Done."},
      {"/proc/self/fd/3, a pipe", "\"$B\" -d in.bry /proc/self/fd/3 3>&1 >log | cat >got", "got", true, "Done."},
      {"/dev/stdout, a pipe", "\"$B\" -d in.bry /dev/stdout | cat >got; cp got log", "got", true, "Done."},
      {"/dev/fd/3, a file", "\"$B\" -d in.bry /dev/fd/3 3>got >log", "got", true, "Done."},
      {"/dev/fd/3, a deleted file", "exec 3>got; rm got; \"$B\" -d in.bry /dev/fd/3 >log", "got (deleted)", false,
       "Error while creating file!"},
  };
  const std::string original = "pipes by name: " + std::string(3000, 'p') + "abracadabra";
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in", original);
    RunBryllo({"in", "in.bry"}, {.workingDirectory = dir.path()});
    const std::string script = std::string("B='") + BRYLLO_BINARY + "'; " + c.shell;
    RunBryllo({"-c", script}, {.workingDirectory = dir.path()}, "/bin/sh");
    const std::string log = Text(ReadFile(dir / "log"));
    EXPECT_NE(log.find(std::string(" : ") + c.line + "\n"), std::string::npos) << c.name << ":\n" << log;
    if (c.restored && std::string(c.name).find("stdout") != std::string::npos) {
      // The messages share the pipe: the bytes follow the saving stage's line.
      EXPECT_NE(Text(ReadFile(dir / c.expected)).find("Saving file...\n" + original), std::string::npos) << c.name;
    } else if (c.restored) {
      EXPECT_EQ(Text(ReadFile(dir / c.expected)), original) << c.name;
    } else {
      EXPECT_FALSE(Exists(dir / c.expected)) << c.name;
    }
    for (const std::string& name : dir.Names()) EXPECT_EQ(name.rfind(".bryllo-", 0), std::string::npos) << c.name;
  }
}

// A file deleted while open shows in /proc as "x (deleted)"; a regular file
// of that very name beside it is another file, which a write through
// /dev/fd/N must never replace. The run refuses the name and leaves both
// alone.
TEST(OutputNames, ADeletedFileIsNotTheFileNamedLikeIt) {
  ScratchDir dir;
  WriteFile(dir / "in", std::string("a deleted output and a decoy: abracadabra"));
  WriteFile(dir / "x (deleted)", std::string("the decoy"));
  const std::string script =
      std::string("B='") + BRYLLO_BINARY + "'; exec 3>x; rm x; \"$B\" in /dev/fd/3 >log";
  RunBryllo({"-c", script}, {.workingDirectory = dir.path()}, "/bin/sh");
  const std::string log = Text(ReadFile(dir / "log"));
  EXPECT_NE(log.find(" : Error while creating file!\n"), std::string::npos) << log;
  EXPECT_EQ(Text(ReadFile(dir / "x (deleted)")), "the decoy");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "log", "x (deleted)"}));
}

// The platform layer alone: a pipe's descriptor by name, written and
// committed, gives exactly the bytes, with nothing made beside it.
TEST(OutputNames, PipeDescriptorByNameGetsExactlyTheBytes) {
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string name = folder + std::to_string(ends[1]);
    {
      OsOutputFile file;
      ASSERT_TRUE(file.Create(name.c_str(), nullptr)) << name;
      ASSERT_TRUE(file.Write("abracadabra", 11)) << name;
      ASSERT_TRUE(file.Commit()) << name;
    }
    close(ends[1]);
    std::string got;
    char buffer[64];
    ssize_t length;
    while ((length = read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(length));
    close(ends[0]);
    EXPECT_EQ(got, "abracadabra") << name;
  }
}

#endif  // _WIN32
