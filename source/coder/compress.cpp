#include "coder/coder.h"
void CompressFile(const char*, const char*) {}
