// Which PD firmware images belong to which PD chip: the chip number (upper 16 bits of the
// project ID), the type codes its images carry, and the one image size it takes.
#pragma once

#include <cstdint>

struct FwTypeEntry {
  uint16_t ChipNumber;
  uint8_t Codes[2];
  uint8_t CodeCount;
  uint32_t ImageSize;
};

constexpr FwTypeEntry FwTypeTable[] = {
    {0x0102, {0x07, 0x08}, 2, 0x8000},  {0x0103, {0x09, 0x0A}, 2, 0x8000},
    {0x0104, {0x0B, 0x00}, 1, 0xC000},  {0x0105, {0x0C, 0x00}, 1, 0xC000},
    {0x0106, {0x0D, 0x00}, 1, 0x8000},  {0x0107, {0x0E, 0x00}, 1, 0xC800},
    {0x0108, {0xA1, 0xB1}, 2, 0x10000}, {0x0109, {0xA2, 0xB2}, 2, 0x10000},
};

// Type bytes from 0xA0 on are codes by themselves; below that only the low four bits count.
constexpr uint8_t FW_TYPE_FULL_BYTE_FROM = 0xA0;

// Test images carry one of these codes and fit every chip.
constexpr uint8_t FW_TYPE_TEST_CODE_1 = 0x00;
constexpr uint8_t FW_TYPE_TEST_CODE_2 = 0x0F;

inline uint8_t Fw_Type_Code(uint8_t typeByte) {
  return typeByte >= FW_TYPE_FULL_BYTE_FROM ? typeByte : static_cast<uint8_t>(typeByte & 0x0F);
}

// The image size of a chip, as its boot code checks a copy: that of its first row, 0 for a chip
// without one.
constexpr uint32_t Chip_Image_Size(uint16_t chip) {
  for (const FwTypeEntry& e : FwTypeTable)
    if (e.ChipNumber == chip) return e.ImageSize;
  return 0;
}
