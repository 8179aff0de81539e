// Runs bry from a shell, as a script does: a command line in a scratch
// folder whose every file is known before and compared after, with its
// standard output and standard error kept apart.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bryllo/bryllo.h"
#include "cli_support.h"
#include "container_builder.h"

namespace testing_support {

using Files = std::map<std::string, std::string>;

struct ShellResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Runs `command` with sh in `dir`, with bry, unbry, brycat and bryllo first
// on the PATH; standard input is empty unless the command says otherwise.
inline ShellResult Shell(const ScratchDir& dir, const std::string& command) {
  ScratchDir capture;
  WriteFile(capture / "script", "PATH='" + Folder(BRY_BINARY) + "':\"$PATH\"\ncd '" + dir.path() + "' || exit 99\n" +
                                    command + "\n");
  const std::string line = "sh '" + capture / "script" + "' </dev/null >'" + capture / "out" + "' 2>'" +
                           capture / "err" + "'";
  const int raw = std::system(line.c_str());
  ShellResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes out = ReadFile(capture / "out"), err = ReadFile(capture / "err");
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

inline Files FilesIn(const ScratchDir& dir) {
  Files files;
  for (const std::string& name : dir.Names()) {
    if (std::filesystem::is_directory(PathOf(dir / name))) {
      files[name] = "(a folder)";
      continue;
    }
    const Bytes bytes = ReadFile(dir / name);
    files[name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

inline std::string Text(const container_builder::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// bry's words after the name for each refusal of the container reader.
inline const std::map<bryllo::Status, std::string>& ContainerMessages() {
  using bryllo::Status;
  static const std::map<Status, std::string> messages = {
      {Status::SignatureIncorrect, "not a Bryllo container (bad signature)"},
      {Status::HeaderIncomplete, "not a Bryllo container (header cut short)"},
      {Status::TooManyNodes, "damaged container (more than 511 tree entries)"},
      {Status::EntriesIncomplete, "damaged container (tree entries cut short)"},
      {Status::TreeMissing, "damaged container (bytes to restore but no tree)"},
      {Status::NodeIdOutOfRange, "damaged container (a tree entry's id is out of range)"},
      {Status::NodeIdRepeated, "damaged container (two tree entries have one id)"},
      {Status::UnknownChildNode, "damaged container (a tree entry names a child that is missing)"},
      {Status::TreeMalformed, "damaged container (the entries do not form one tree)"},
      {Status::DataIncomplete, "damaged container (compressed data cut short)"},
  };
  return messages;
}

inline const std::string Notes = "abracadabra";
inline const std::string NotesPacked = BryMember(Notes);
inline const std::string Other = "mississippi river";
// A container whose tree and count of words pass, and whose words run out:
// c = 1 1 takes two bits, so 17 of them need more than the one word.
inline const std::string LateShort = [] {
  using namespace container_builder;
  return Text(Header(/*size=*/17, /*nodes=*/5) + ThreeLeafTree() + Word(0xFFFFFFFF));
}();

struct Case {
  const char* command;
  Files before;
  std::string out;
  std::string err;
  int status;
  Files after;
};

inline void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [name, content] : c.before) WriteFile(dir / name, content);
    const ShellResult run = Shell(dir, c.command);
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
    EXPECT_EQ(run.err, c.err) << c.command;
    EXPECT_EQ(FilesIn(dir), c.after) << c.command;
  }
}

}  // namespace testing_support
