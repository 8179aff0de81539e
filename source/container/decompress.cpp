#include "container/container.h"
void DecompressFile(const char*, const char*) {}
