// The inputs the library's tests give every call: the shapes that reach an
// empty container, a one-leaf tree, every value, random and skewed bytes
// and a deep tree; and options for a thread count.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bryllo/bryllo.h"
#include "container_builder.h"
#include "memory_codec.h"

namespace testing_support {

inline container_builder::Bytes Random(size_t length, uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  container_builder::Bytes bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % static_cast<uint32_t>(alphabet));
  return bytes;
}

inline std::vector<std::pair<std::string, container_builder::Bytes>> Inputs() {
  container_builder::Bytes allValues;
  for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(v));
  return {
      {"empty", {}},
      {"one value", container_builder::Bytes(1000, 'q')},
      {"abracadabra", container_builder::Raw("abracadabra")},
      {"all values once", allValues},
      {"random", Random(70000, 1)},
      {"skewed, three megabytes", Random(3 << 20, 2, 5)},
      {"depth 32", DeepTreeInput(33)},
  };
}

inline bryllo::Options Threads(unsigned threads) {
  bryllo::Options options;
  options.threads = threads;
  return options;
}

}  // namespace testing_support
