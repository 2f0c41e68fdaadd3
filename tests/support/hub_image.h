// Hub images built in tests: a header with its CRC-8, and a firmware area whose chip code leads
// to a given version, with the hub's IDs before it and the CRC-32 at its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/checksum.h"
#include "files/hub_header_builder.h"
#include "noise_bytes.h"
#include "protocol/hub_header.h"

constexpr uint32_t kHubFwLength = 0x8000;

inline std::vector<uint8_t> Hub_Header(uint8_t code, uint8_t nibble, uint32_t address, uint32_t length, uint8_t header2Pos) {
  std::vector<uint8_t> h(HUB_HEADER_SIZE, 0);
  h[HUB_HDR_SIGNATURE] = 0x05;
  h[HUB_HDR_CHIP_CODE] = code;
  h[HUB_HDR_VERSION_NIBBLE] = nibble;
  h[HUB_HDR_FW_ADDR_HIGH] = static_cast<uint8_t>(address >> 16);
  h[HUB_HDR_FW_ADDR_MID] = static_cast<uint8_t>(address >> 8);
  h[HUB_HDR_FW_ADDR_LOW] = static_cast<uint8_t>(address);
  h[HUB_HDR_FW_LEN_HIGH] = static_cast<uint8_t>(length >> 16);
  h[HUB_HDR_FW_LEN_MID] = static_cast<uint8_t>(length >> 8);
  h[HUB_HDR_FW_LEN_LOW] = static_cast<uint8_t>(length);
  h[HUB_HDR_HEADER2_POS] = header2Pos;
  h[HUB_HDR_CRC8] = GetCrc8(h.data(), HUB_HDR_CRC8, false);
  return h;
}

inline void Put_Bytes(std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), flash.begin() + at);
}

inline void Put16(std::vector<uint8_t>& fw, uint32_t at, uint16_t value) {
  fw[at] = static_cast<uint8_t>(value);
  fw[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A firmware area whose chip code leads to `version`, the IDs before it, the CRC-32 at its end.
inline std::vector<uint8_t> Hub_Firmware(uint8_t code, uint16_t version, uint16_t vid, uint16_t pid, uint32_t seed) {
  std::vector<uint8_t> fw = Noise_Bytes(kHubFwLength, seed * 2654435761u + 7);
  uint32_t at = 0;
  if (code == 0x18 || code == 0x95) {
    fw[0x6018] = 0x12;
    fw[0x6019] = 0x34;
    at = 0x1234 + 0x0D;
  } else if (code == 0x38 || code == 0x45 || code == 0x90) {
    fw[0x6000] = 0x23;
    fw[0x6001] = 0x45;
    at = 0x2345 + 0x04;
  } else {  // 0x66: three bytes, low byte first, version at pointer - 0x1FFFC
    const uint32_t pointer = 0x3000 + 0x1FFFC;
    fw[0x1F80] = static_cast<uint8_t>(pointer);
    fw[0x1F81] = static_cast<uint8_t>(pointer >> 8);
    fw[0x1F82] = static_cast<uint8_t>(pointer >> 16);
    at = 0x3000;
  }
  Put16(fw, at, version);
  Put16(fw, at - 4, vid);
  Put16(fw, at - 2, pid);
  const uint32_t crc = GetCrc32(fw.data(), kHubFwLength - 4);
  for (int i = 0; i < 4; ++i) fw[kHubFwLength - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return fw;
}

// A hub image as the hub header builder writes it: header 1 (05 38 10 ...) and header 2 at
// 0x1000, so the two begin alike.
inline std::vector<uint8_t> Hub_Image_Headers_Alike() {
  std::vector<uint8_t> hub(HUB_BUILD_MIN_LENGTH, 0xFF);
  for (uint32_t i = 0; i < 32; ++i) hub[i] = static_cast<uint8_t>(0x40 + i);
  hub[0] = 0x05;
  hub[1] = 0x38;
  hub[2] = 0x10;
  hub[31] = GetCrc8(hub.data(), 31, false);
  Add_Hub_Header2(hub.data(), static_cast<uint32_t>(hub.size()));
  return hub;
}
