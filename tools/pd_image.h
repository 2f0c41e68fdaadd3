// PD firmware images made for tests and the demo: a valid image for a chip, built from its
// parts (first byte, header with version, IDs and flag word, CRC-16 in the last two bytes), so
// no opaque binary is checked in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PdImageRecipe {
  uint32_t Size = 0x8000;            // image size the chip takes (0x8000 for chip 0x0103)
  uint8_t TypeByte = 0x09;           // header byte 0: the firmware type code of the chip
  uint8_t Version[3] = {0x01, 0x02, 0x03};  // header bytes 1 to 3
  uint16_t Vid = 0;                  // header vendor IDs (0 and 0: accepted by the vendor rule)
  uint16_t Pid = 0;
  uint16_t Vid2 = 0;
  bool UnlockFlag = false;           // flag word bit 31, tagged "FLAG"
  uint8_t Fill = 0x5A;               // body bytes; a pattern follows the address
};

// The image; its CRC-16 holds unless the caller spoils it.
std::vector<uint8_t> Make_PD_Image(const PdImageRecipe& recipe);

// The packed version that the readers report for the image (type byte first).
uint32_t PD_Image_Version(const PdImageRecipe& recipe);

bool Write_File(const std::string& path, const std::vector<uint8_t>& bytes);
