// The console reporter: every text the program shows goes through here.
//
// Messages are formatted into a buffer of MessageBufferSize characters and
// written with one write each; a timed message is written behind an
// 11-character "hh:mm:ss : " prefix of the local time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// printf-style checking of the format strings where the compiler offers it.
#if defined(__GNUC__)
#define BRYLLO_PRINTF_FORMAT(formatArgument, firstArgument) \
  __attribute__((format(printf, formatArgument, firstArgument)))
#else
#define BRYLLO_PRINTF_FORMAT(formatArgument, firstArgument)
#endif

constexpr int MessageBufferSize = 260;

// The standard output, or OsNoHandle; set once by InitConsole.
extern OsHandle ConsoleOutput;

// 1 when standard output is open, 0 when it is not.
int InitConsole();
void PrintMessage(const char* format, ...) BRYLLO_PRINTF_FORMAT(1, 2);
void PrintTimedMessage(const char* format, ...) BRYLLO_PRINTF_FORMAT(1, 2);
void PrintBanner();
// PrintTimedMessage of a plain text and a line feed, with only calls that
// are safe in a signal handler: no formatting library, no allocation.
void PrintTimedLineInSignal(const char* text);
