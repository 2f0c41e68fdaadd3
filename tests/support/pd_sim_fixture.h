// One simulated PD controller opened through the Win32 stand-in, the printed text captured, and
// PD images built in memory: the common ground of the PD update and version reader tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/build_constants.h"
#include "files/fw_file_version.h"
#include "sim_bench.h"

struct SimPd : SimBench {
  // The device of `simText` opened, flash files relative to the working folder.
  void Start(const std::string& simText) { Open(simText, "."); }
  void Stop() { Close(); }
};

// One device of `chip` with the maker's IDs in firmware and ROM code, at power-on in ROM code
// when `rom`, with a flash of `flashSize` bytes.
inline std::string Pd_Sim_Text(uint16_t chip, bool rom, uint32_t flashSize) {
  char text[256];
  snprintf(text, sizeof text,
           "[Device1]\nChip=0x%04X\nVid=0x%04X\nPid=0x5A01\nRomVid=0x%04X\nRomPid=0x5A00\nMode=%s\nFlashSize=0x%X\n",
           chip, MakerVendorId, MakerVendorId, rom ? "rom" : "firmware", flashSize);
  return text;
}

// A PD or DP image of `size` bytes: first byte 0x02, the header at 0x1003 with the version
// (its first byte is the type byte) and vendor IDs, content from `seed`, the CRC-16 at the end.
inline std::vector<uint8_t> Make_Image(uint32_t size, const uint8_t version[4], uint16_t vid, uint32_t seed,
                                       uint16_t pid = 0x5A01) {
  std::vector<uint8_t> image = Noise_Bytes(size, seed * 2654435761u + 1);
  image[0] = FW_IMAGE_FIRST_BYTE;
  if (size >= FW_HEADER_OFFSET + FW_HDR_SIZE) {
    uint8_t* h = image.data() + FW_HEADER_OFFSET;
    for (int i = 0; i < 4; ++i) h[FW_HDR_VERSION + i] = version[i];
    h[FW_HDR_VID] = static_cast<uint8_t>(vid);
    h[FW_HDR_VID + 1] = static_cast<uint8_t>(vid >> 8);
    h[FW_HDR_PID] = static_cast<uint8_t>(pid);
    h[FW_HDR_PID + 1] = static_cast<uint8_t>(pid >> 8);
    h[FW_HDR_VID2] = 0x11;
    h[FW_HDR_VID2 + 1] = 0x47;
  }
  if (size >= 2) Store_Crc16(image);
  return image;
}
