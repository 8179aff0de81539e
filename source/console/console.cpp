// Console reporter. Owns the console descriptor and the banner.
//
// A formatted text longer than 259 characters is cut to 259: no message of
// the program comes near that, and none carries text from the user.
#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bryllo/version.h"
#include "console/settings.h"
#include "platform/platform.h"

OsHandle ConsoleOutput = OsNoHandle;

int InitConsole() {
  ConsoleOutput = OsStandardOutput();
  return ConsoleOutput == OsNoHandle ? 0 : 1;
}

namespace {
void WriteFormatted(const char* format, va_list arguments) {
  char buffer[MessageBufferSize];
  int length = vsnprintf(buffer, sizeof buffer, format, arguments);
  if (length < 0) return;
  OsConsoleWrite(ConsoleOutput, buffer, strlen(buffer));
}
}  // namespace

void PrintMessage(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteFormatted(format, arguments);
  va_end(arguments);
}

void PrintTimedMessage(const char* format, ...) {
  OsTimeOfDay now = OsLocalTime();
  PrintMessage("%02hu:%02hu:%02hu : ", now.hour, now.minute, now.second);
  va_list arguments;
  va_start(arguments, format);
  WriteFormatted(format, arguments);
  va_end(arguments);
}

void PrintBanner() {
  PrintMessage("\n");
  OsSetTextAttributes(ConsoleOutput, 4);  // red on black, the whole word replaced
  PrintMessage("Bryllo %s - static Huffman file compressor\n", BRYLLO_VERSION_STRING);
  PrintMessage("%s\n", BRYLLO_WEB_ADDRESS);
  OsRestoreTextAttributes(ConsoleOutput);
  PrintMessage("---------------------------------------------------\n\n");
}

void PrintTimedLineInSignal(const char* text) {
  const OsTimeOfDay now = OsLocalTimeInSignal();
  char prefix[12];
  const uint16_t parts[3] = {now.hour, now.minute, now.second};
  for (int k = 0; k < 3; ++k) {
    prefix[3 * k] = static_cast<char>('0' + parts[k] / 10 % 10);
    prefix[3 * k + 1] = static_cast<char>('0' + parts[k] % 10);
    prefix[3 * k + 2] = k < 2 ? ':' : ' ';
  }
  prefix[9] = ':';
  prefix[10] = ' ';
  OsConsoleWrite(ConsoleOutput, prefix, 11);
  char line[MessageBufferSize];
  size_t length = 0;
  while (text[length] != '\0' && length + 2 < sizeof line) {
    line[length] = text[length];
    ++length;
  }
  line[length++] = '\n';
  OsConsoleWrite(ConsoleOutput, line, length);
}
