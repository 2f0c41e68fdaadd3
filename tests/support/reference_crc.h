// Reference checks for the tests, written out here rather than taken from the library, so that a
// fault in the library's own routine cannot hide itself.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16 as USB uses it: reflected 0x8005, start 0xFFFF, result inverted.
inline uint16_t Crc16_Usb(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return static_cast<uint16_t>(~crc);
}
