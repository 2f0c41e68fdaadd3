// The Billboard information block: the first 256 bytes of the flash sector at 0x3F000, with the
// strings the device reports as a Billboard (UTF-16LE, padded with zeros) and its bcdDevice.
// Pure data, shared by the library and the device simulator.
#pragma once

#include <cstdint>

constexpr uint32_t BB_INFO_SECTOR_ADDR = 0x3F000;
constexpr uint32_t BB_INFO_SECTOR_SIZE = 0x1000;
constexpr uint32_t BB_INFO_BLOCK_SIZE = 0x100;
// The block lies in the first 256 KB; a smaller flash has no room for it.
constexpr uint32_t BB_INFO_MIN_FLASH_SIZE = 0x40000;

// One item: where it sits in the block, its width in bytes, and the function numbers that write
// and check it.
struct BillboardItem {
  const char* Name;  // as in BBInfo.Txt
  uint32_t Offset;
  uint32_t Width;
  uint8_t WriteKind;
  uint8_t CheckKind;
  bool Text;  // UTF-16LE text; else bcdDevice, high byte first
};

constexpr BillboardItem BillboardItems[] = {
    {"SerialNumber", 0x10, 46, 0x03, 0x04, true},
    {"iProduct", 0x40, 46, 0x05, 0x06, true},
    {"iSerialNumber", 0x80, 62, 0x07, 0x08, true},
    {"iVersion", 0xC0, 46, 0x09, 0x0A, true},
    {"bcdDevice", 0xFE, 2, 0x0B, 0x0C, false},
};

// Clear: bytes 0x40 to 0xFF become 0xFF; SerialNumber and what precedes it stay.
constexpr uint8_t BB_KIND_CLEAR = 0x0F;
constexpr uint32_t BB_CLEAR_OFFSET = 0x40;
constexpr uint32_t BB_CLEAR_LENGTH = 0xC0;
