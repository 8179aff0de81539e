// libFuzzer entry for the property fuzz_properties::CheckStream; a failure
// prints what went wrong and aborts, which libFuzzer reports as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = fuzz_properties::CheckStream(data, size);
  if (!failure.empty()) {
    fprintf(stderr, "property failed: %s\n", failure.c_str());
    abort();
  }
  return 0;
}
