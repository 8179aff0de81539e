// The banner's colour on a real terminal: shown where the terminal can show
// it, left out where TERM says it cannot (unset, empty, "dumb") or where the
// user asked for none (NO_COLOR set and not empty). POSIX only: the program
// runs on a pseudo-terminal.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {
// Runs the program with no arguments (the banner and the usage text) with
// standard output and error on a new pseudo-terminal, with exactly the given
// environment, and gives everything the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& environment) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "no terminal";
  const std::string side = ptsname(terminal);
  std::vector<char*> variables;
  for (const std::string& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
  variables.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int own = open(side.c_str(), O_RDWR);
    if (own < 0) _exit(120);
    dup2(own, 1);
    dup2(own, 2);
    close(own);
    close(terminal);
    char* argv[] = {const_cast<char*>(BRYLLO_BINARY), nullptr};
    execve(BRYLLO_BINARY, argv, variables.data());
    _exit(121);
  }
  // The terminal gives all that was written, then EIO once the program's
  // side is closed.
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      received.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  return received;
}
}  // namespace

TEST(TerminalColour, RedBannerOnlyWhereTheTerminalAndTheUserWantIt) {
  struct Case {
    std::vector<std::string> environment;
    bool colour;
  };
  const std::vector<Case> cases = {
      {{"TERM=xterm"}, true},
      {{"TERM=linux", "NO_COLOR="}, true},  // empty: as if unset
      {{"TERM=xterm", "NO_COLOR=1"}, false},
      {{"TERM=xterm-256color", "NO_COLOR=no"}, false},  // any text at all
      {{"TERM=dumb"}, false},
      {{"TERM="}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& variable : c.environment) label += variable + " ";
    const std::string received = RunOnTerminal(c.environment);
    ASSERT_NE(received.find("Bryllo "), std::string::npos) << label << received;
    ASSERT_NE(received.find("for decompression"), std::string::npos) << label << received;
    if (c.colour) {
      // Red on black before the title line, the terminal's own colours
      // after the web address line.
      const size_t red = received.find("\x1b[0;31;40mBryllo ");
      EXPECT_NE(red, std::string::npos) << label << received;
      EXPECT_NE(received.find("\x1b[0m", red), std::string::npos) << label << received;
    } else {
      EXPECT_EQ(received.find('\x1b'), std::string::npos) << label << received;
    }
  }
}

#endif  // _WIN32
