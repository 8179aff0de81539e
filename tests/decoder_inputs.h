// The decoder tests' inputs: bytes drawn by given weights, and a
// caterpillar tree whose words make codes of 40 bits and more.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "container_builder.h"

namespace testing_support {

using container_builder::Bytes;
using container_builder::operator+;

// Weights of `values` byte values, each `ratio` times the one before.
inline std::vector<double> Geometric(int values, double ratio) {
  std::vector<double> weights;
  for (int v = 0; v < values; ++v) weights.push_back(std::pow(ratio, v));
  return weights;
}

inline Bytes Drawn(size_t length, uint32_t seed, const std::vector<double>& weights) {
  std::mt19937 random(seed);
  std::discrete_distribution<int> value(weights.begin(), weights.end());
  Bytes bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(random));
  return bytes;
}

// A caterpillar tree `depth` internal entries deep over the values 0 ..
// depth: value v has the code of v one bits and a zero, the last two the
// codes of depth ones and of depth - 1 ones and a zero. Words that are
// mostly ones make codes of 40 bits and more.
inline Bytes Caterpillar(uint16_t depth, uint32_t size, uint32_t words, uint32_t seed) {
  Bytes container = container_builder::Header(size, static_cast<uint16_t>(2 * depth + 1));
  for (uint16_t k = 0; k < depth; ++k) {
    const uint16_t deeper = k + 1 == depth ? depth : static_cast<uint16_t>(257 + k + 1);
    container = container + container_builder::Internal(static_cast<uint16_t>(257 + k), /*child0=*/k, /*child1=*/deeper);
  }
  for (uint16_t v = 0; v <= depth; ++v) container = container + container_builder::Leaf(v);
  std::mt19937 random(seed);
  for (uint32_t w = 0; w < words; ++w)
    container = container + container_builder::Word(w % 2 == 0 ? ~(1u << (random() % 32)) : 0xFFFFFFFFu);
  return container;
}

// A container and the name its case is reported by.
struct Input {
  const char* name;
  Bytes container;
};

}  // namespace testing_support
