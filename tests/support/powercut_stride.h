// How densely the sweeps run, in the normal build and under the sanitizers (which run the same
// sweeps many times slower).
#pragma once

#include <cstdint>
#include <cstdlib>

// The environment variable `name` when it holds a number above 0; else 1 in the normal build and
// `sanitized` under the sanitizers.
inline uint32_t Sweep_Stride(const char* name, uint32_t sanitized) {
#if defined(__SANITIZE_ADDRESS__)
  const uint32_t fallback = sanitized;
#else
  const uint32_t fallback = 1;
  (void)sanitized;
#endif
  const char* s = std::getenv(name);
  return s && std::atoi(s) > 0 ? static_cast<uint32_t>(std::atoi(s)) : fallback;
}

// The power-cut sweeps: every cut in the normal build, every 16th under the sanitizers;
// KESTRIVON_POWERCUT_STRIDE=n takes every n-th cut instead (1: all). A sweep over a long flow
// multiplies it by its own `scale`.
inline uint32_t Powercut_Stride(uint32_t scale) { return Sweep_Stride("KESTRIVON_POWERCUT_STRIDE", 16) * scale; }

// The fault sweeps (one failed request at a time): every request in the normal build, every 4th
// under the sanitizers; KESTRIVON_FAULT_STRIDE=n takes every n-th instead.
inline uint32_t Fault_Stride() { return Sweep_Stride("KESTRIVON_FAULT_STRIDE", 4); }
