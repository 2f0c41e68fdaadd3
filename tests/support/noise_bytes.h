// Deterministic filler for flash contents and images in tests.
#pragma once

#include <cstdint>
#include <vector>

// Deterministic xorshift filler from the start value `x`.
inline std::vector<uint8_t> Noise_Bytes(uint32_t size, uint32_t x) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}
