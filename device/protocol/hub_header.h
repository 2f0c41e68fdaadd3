// The image header a hub keeps in front of its firmware in an SPI flash, and where the firmware
// keeps its version. Shared by the flash reader, the header builder and the simulator's tests.
#pragma once

#include <cstdint>

#include "protocol/fw_image_format.h"

constexpr uint32_t HUB_HEADER_SIZE = 32;

// Byte offsets in HubHeader; multi-byte fields are split over separate bytes.
constexpr uint32_t HUB_HDR_SIGNATURE = 0;       // 0x05 in every image; the flash reader wants non-zero
constexpr uint32_t HUB_HDR_CHIP_CODE = 1;
constexpr uint32_t HUB_HDR_VERSION_NIBBLE = 2;  // bits 4-7 are added to the version word
constexpr uint32_t HUB_HDR_FW_ADDR_MID = 4;     // FwAddress bits 8-15
constexpr uint32_t HUB_HDR_FW_ADDR_LOW = 5;     // bits 0-7
constexpr uint32_t HUB_HDR_FW_LEN_MID = 6;      // FwLength bits 8-15
constexpr uint32_t HUB_HDR_FW_LEN_LOW = 7;      // bits 0-7
constexpr uint32_t HUB_HDR_FW_ADDR_HIGH = 12;   // FwAddress bits 16-23
constexpr uint32_t HUB_HDR_FW_LEN_HIGH = 13;    // FwLength bits 16-23
constexpr uint32_t HUB_HDR_HEADER2_POS = 29;    // header 2 at value * 32; 0xFF: none
constexpr uint32_t HUB_HDR_CRC8 = 31;           // CRC-8 of bytes 0 to 30
constexpr uint8_t HUB_HDR_NO_HEADER2 = 0xFF;
constexpr uint32_t HUB_HDR_POS_UNIT = 32;

inline uint32_t Hub_Header_Fw_Address(const uint8_t* h) {
  return static_cast<uint32_t>(h[HUB_HDR_FW_ADDR_HIGH]) << 16 | static_cast<uint32_t>(h[HUB_HDR_FW_ADDR_MID]) << 8 |
         h[HUB_HDR_FW_ADDR_LOW];
}
inline uint32_t Hub_Header_Fw_Length(const uint8_t* h) {
  return static_cast<uint32_t>(h[HUB_HDR_FW_LEN_HIGH]) << 16 | static_cast<uint32_t>(h[HUB_HDR_FW_LEN_MID]) << 8 |
         h[HUB_HDR_FW_LEN_LOW];
}

// The firmware in a hub file starts this far into the file: the file's version pointers are
// those of the flash moved by this much.
constexpr uint32_t HUB_FILE_FIRMWARE_OFFSET = 0x2000;
// Largest firmware area the flash reader takes.
constexpr uint32_t HUB_FLASH_FW_MAX = 0x40000;

// The version pointer entry of a hub file's chip code, or null for a code with none.
inline const HubVersionPointer* Hub_File_Version_Pointer(uint8_t code) {
  for (const HubVersionPointer& e : HubVersionPointerTable)
    if (e.ChipCode == code) return &e;
  return nullptr;
}

// The same inside a firmware area in the flash: 0x88 and 0x98 are known to files only.
inline const HubVersionPointer* Hub_Flash_Version_Pointer(uint8_t code) {
  if (code == 0x88 || code == 0x98) return nullptr;
  return Hub_File_Version_Pointer(code);
}

// Bytes the firmware's version pointer takes at the entry's offset.
inline uint32_t Hub_Version_Pointer_Width(const HubVersionPointer& e) { return e.ThreeBytesLowFirst ? 3 : 2; }

// Where the version word stands, from the pointer bytes at the entry's offset; in file offsets.
inline uint32_t Hub_Version_Offset(const HubVersionPointer& e, const uint8_t* pointerBytes) {
  const uint8_t* p = pointerBytes;
  const uint32_t pointer = e.ThreeBytesLowFirst ? (static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0])
                                                : static_cast<uint32_t>(p[0] << 8 | p[1]);
  return pointer + static_cast<uint32_t>(e.VersionDelta);
}
