// What the processor offers beyond x86-64's baseline, for the loops built a
// second time for it (the packer's for BMI2, the cursor loop's for LZCNT,
// the check's hash for AVX2). Asked where a call sets up its tables, never
// inside a loop; the answer only chooses between copies that give the same
// bytes, and is false on every other processor.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace bryllo::detail {

inline bool CpuHasAvx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

inline bool CpuHasBmi2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

// clang's __builtin_cpu_supports does not know LZCNT, so CPUID is asked:
// leaf 0x80000001, ECX bit 5 (AMD's ABM, which Intel's LZCNT shares).
inline bool CpuHasLzcnt() {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
#else
  return false;
#endif
}

}  // namespace bryllo::detail
