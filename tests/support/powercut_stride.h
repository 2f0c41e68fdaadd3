// How densely the power-cut sweeps cut: every cut in the normal build, every 16th under the
// sanitizers (they run the same sweeps many times slower); KESTRIVON_POWERCUT_STRIDE=n takes
// every n-th cut instead (1: all). A sweep over a long flow multiplies it by its own `scale`.
#pragma once

#include <cstdint>
#include <cstdlib>

inline uint32_t Powercut_Stride(uint32_t scale) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint32_t kDefault = 16;
#else
  constexpr uint32_t kDefault = 1;
#endif
  const char* s = std::getenv("KESTRIVON_POWERCUT_STRIDE");
  const uint32_t n = s && std::atoi(s) > 0 ? static_cast<uint32_t>(std::atoi(s)) : kDefault;
  return n * scale;
}

// How densely the fault sweeps (one failed request at a time) fail: every request in the normal
// build, every 4th under the sanitizers; KESTRIVON_FAULT_STRIDE=n takes every n-th instead.
inline uint32_t Fault_Stride() {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint32_t kDefault = 4;
#else
  constexpr uint32_t kDefault = 1;
#endif
  const char* s = std::getenv("KESTRIVON_FAULT_STRIDE");
  return s && std::atoi(s) > 0 ? static_cast<uint32_t>(std::atoi(s)) : kDefault;
}
