// The console reporter: every text the program shows goes through here.
//
// Messages are formatted into a buffer of MessageBufferSize characters and
// written with one write each; a timed message is written behind an
// 11-character "hh:mm:ss : " prefix of the local time.
#pragma once

#include <cstdint>

constexpr int MessageBufferSize = 260;

// The standard output descriptor, or OsNoConsole; set once by InitConsole.
extern int ConsoleOutput;

// 1 when standard output is open, 0 when it is not.
int InitConsole();
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintTimedMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintBanner();
