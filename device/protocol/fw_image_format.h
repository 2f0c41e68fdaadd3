// The firmware image formats that the host's file readers, the flash readers and the simulator
// share: the firmware header, the formal-version marker, the rule by which a header's vendor IDs
// are accepted, the version packing, the hub version pointers and the VMM6 version offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/build_constants.h"

// A PD or DP image starts with this byte; its header sits at this offset of the image.
constexpr uint8_t FW_IMAGE_FIRST_BYTE = 0x02;
constexpr uint32_t FW_HEADER_OFFSET = 0x1003;

// A copy in the flash (PD or DP) can be firmware only when it starts as every image does. This
// matters: a blank area carries a matching CRC at some lengths (that of 0x1FFFE bytes of 0xFF is
// 0xFFFF). A reader may settle a copy by this byte alone, before it reads the rest.
inline bool Fw_Copy_Can_Start(uint8_t firstByte) { return firstByte == FW_IMAGE_FIRST_BYTE; }

// A copy in the flash is firmware when it can start so and the CRC-16 kept in its last two bytes
// (low byte first) is `crc`, that of the bytes before them.
inline bool Fw_Copy_Valid(uint8_t firstByte, uint16_t crc, uint8_t storedLow, uint8_t storedHigh) {
  return Fw_Copy_Can_Start(firstByte) && storedLow == (crc & 0xFF) && storedHigh == (crc >> 8);
}

// Byte offsets inside the header.
constexpr size_t FW_HDR_VERSION = 0;
constexpr size_t FW_HDR_VID = 4;
constexpr size_t FW_HDR_PID = 6;
constexpr size_t FW_HDR_VID2 = 10;
constexpr size_t FW_HDR_FLAG_WORD = 24;
constexpr size_t FW_HDR_FLAG_TAG = 28;
constexpr size_t FW_HDR_SIZE = 32;

struct FirmwareHeader {
  uint8_t VersionBytes[4];  // byte 0 also carries the firmware type code
  uint16_t HeaderVid;
  uint16_t HeaderPid;
  uint16_t HeaderVid2;
  uint32_t FlagWord;  // meaningful only when FlagTag reads "FLAG"
  uint8_t FlagTag[4];
};

// Splits the first len bytes of a header (16 for the IDs, 32 with the flag word); bytes past len
// read as 0.
inline void Parse_Firmware_Header(const uint8_t* bytes, size_t len, FirmwareHeader* hdr) {
  uint8_t b[FW_HDR_SIZE] = {};
  for (size_t i = 0; i < len && i < FW_HDR_SIZE; ++i) b[i] = bytes[i];
  for (int i = 0; i < 4; ++i) hdr->VersionBytes[i] = b[FW_HDR_VERSION + i];
  hdr->HeaderVid = static_cast<uint16_t>(b[FW_HDR_VID] | b[FW_HDR_VID + 1] << 8);
  hdr->HeaderPid = static_cast<uint16_t>(b[FW_HDR_PID] | b[FW_HDR_PID + 1] << 8);
  hdr->HeaderVid2 = static_cast<uint16_t>(b[FW_HDR_VID2] | b[FW_HDR_VID2 + 1] << 8);
  hdr->FlagWord = static_cast<uint32_t>(b[FW_HDR_FLAG_WORD]) << 24 | static_cast<uint32_t>(b[FW_HDR_FLAG_WORD + 1]) << 16 |
                  static_cast<uint32_t>(b[FW_HDR_FLAG_WORD + 2]) << 8 | b[FW_HDR_FLAG_WORD + 3];
  for (int i = 0; i < 4; ++i) hdr->FlagTag[i] = b[FW_HDR_FLAG_TAG + i];
}

inline bool Flag_Tag_Present(const FirmwareHeader& hdr) {
  return hdr.FlagTag[0] == 'F' && hdr.FlagTag[1] == 'L' && hdr.FlagTag[2] == 'A' && hdr.FlagTag[3] == 'G';
}

// Four version bytes in the order they are stored, b0 first, as one number.
inline uint32_t Pack_Version(const uint8_t b[4]) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// A header belongs to us when either of its vendor IDs is the maker's or the configured one, or
// when both are the same (which lets an all-zero header through).
inline bool Vid_Rule_Accepts(uint16_t v1, uint16_t v2, uint16_t configuredVid) {
  return v1 == MakerVendorId || v1 == configuredVid || v2 == MakerVendorId || v2 == configuredVid || v1 == v2;
}

// The formal version is the four bytes right before this marker.
constexpr uint8_t FormalVersionMarker[4] = {0x66, 0x6D, 0xAB, 0x56};
// Windows are searched no further than their byte 62: the marker may start at 4..59.
constexpr size_t FORMAL_SEARCH_LAST_K = 55;
constexpr size_t FORMAL_WINDOW_SIZE = 64;
// Windows of a firmware file, searched in this order.
constexpr uint32_t FORMAL_FILE_WINDOW1 = 0x1000;
constexpr uint32_t FORMAL_FILE_WINDOW2 = 0x4000;

// Searches one window (at least 63 bytes); returns 1 and the packed version on the first match.
inline int Find_Formal_Version(const uint8_t* window, uint32_t* version) {
  for (size_t k = 0; k <= FORMAL_SEARCH_LAST_K; ++k) {
    const uint8_t* m = window + k + 4;
    if (m[0] == FormalVersionMarker[0] && m[1] == FormalVersionMarker[1] && m[2] == FormalVersionMarker[2] &&
        m[3] == FormalVersionMarker[3]) {
      *version = Pack_Version(window + k);
      return 1;
    }
  }
  return 0;
}

// Hub firmware file: a header area (byte 0 is 0x05, byte 1 the chip code, the upper four bits of
// byte 2 are ORed into the version), then the firmware. The chip code says where the pointer to
// the version lies and how the pointer leads to it.
constexpr uint8_t HUB_IMAGE_FIRST_BYTE = 0x05;

struct HubVersionPointer {
  uint8_t ChipCode;
  uint32_t PointerOffset;
  uint8_t ThreeBytesLowFirst;  // 0: two bytes, high byte first
  int32_t VersionDelta;        // version offset = pointer + delta, modulo 2^32
};

constexpr HubVersionPointer HubVersionPointerTable[] = {
    {0x18, 0x8018, 0, 0x200D},    {0x95, 0x8018, 0, 0x200D},    {0x38, 0x8000, 0, 0x2004},
    {0x45, 0x8000, 0, 0x2004},    {0x90, 0x8000, 0, 0x2004},    {0x66, 0x3F80, 1, -0x1DFFC},
    {0x88, 0x3F80, 1, -0x1DFFC},  {0x98, 0x3F80, 1, -0x1DFFC},
};

// VMM6 file: version bytes b0..b2 at 0x4000..0x4002, b3 at 0x200.
constexpr uint32_t VMM6_FILE_VERSION_OFFSET = 0x4000;
constexpr uint32_t VMM6_FILE_VERSION_B3_OFFSET = 0x200;
