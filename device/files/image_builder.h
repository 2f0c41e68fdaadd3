// Files made on the host without a device: a whole flash image from the PD (and VMM6) firmware
// with an optional information zone, and a CRC-16 protected copy of ASIC_SPI.bin. Both are written
// to the working folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/win_types.h"

// The information zone: a 4096-byte block describing a built image. Numbers are big-endian;
// every byte not listed is 0.
constexpr size_t IMAGE_INFO_ZONE_SIZE = 0x1000;
constexpr size_t ZONE_TITLE = 0x000;         // "QNT_FWImage_v0.1", 16 bytes, no terminator
constexpr size_t ZONE_PROJECT = 0x020;       // 32 bytes, padded with 0
constexpr size_t ZONE_PROJECT_SIZE = 32;
constexpr size_t ZONE_SIZE_LABEL = 0x040;    // "Image_Size:", the size at 0x04C
constexpr size_t ZONE_DATE_LABEL = 0x050;    // "Image_Date:", BCD date at 0x05C
constexpr size_t ZONE_DEV1_LABEL = 0x060;    // "DevN_FWVer:" every 0x10, its version at +0x0C
constexpr size_t ZONE_LABEL_VALUE = 0x0C;    // from a label to its value
constexpr size_t ZONE_MAX_DEVICES = 5;
constexpr size_t ZONE_CHECKSUM = 0xFFE;      // Internet checksum of the bytes before it, high byte first

struct ImageInfoZone {
  uint8_t Bytes[IMAGE_INFO_ZONE_SIZE];
};

// Devices of the zone, in the order they fill Dev1, Dev2, ...
constexpr uint8_t ZONE_DEV_HUB1 = 0x01;
constexpr uint8_t ZONE_DEV_HUB2 = 0x02;
constexpr uint8_t ZONE_DEV_PD1 = 0x04;
constexpr uint8_t ZONE_DEV_DP1 = 0x08;
constexpr uint8_t ZONE_DEV_VMM6 = 0x10;

// PdImageFile: the flash picture from address 0 (see flash_map.h), 0xFF wherever nothing is
// placed: the information zone twice (with CreatePDImgOnly 2 or more) and the image sum word in
// the last two bytes of the second copy, the PD firmware twice, the VMM6 firmware in the 2 MB form.
// The PD file must be 32 KB to 64 KB, the VMM6 file 128 KB to 1 MB.
constexpr uint32_t PD_IMAGE_PD_MIN = 0x8000;
constexpr uint32_t PD_IMAGE_PD_MAX = 0x10000;
constexpr uint32_t PD_IMAGE_VMM6_MIN = 0x20000;
constexpr uint32_t PD_IMAGE_VMM6_MAX = 0x100000;

// "NewPD1Image_YYYYMMDD[_XXXX].bin" or "NewPD1VMM6Image_..."; the checksum part only when non-zero.
void Pd_Image_File_Name(char* out, size_t size, const SYSTEMTIME& date, bool withVmm6, uint16_t checksum);

// ASIC_SPI.bin (4 KB to 256 KB) becomes ASIC_SPI_CRC.bin of the asked size (4 KB to 256 KB).
constexpr uint32_t CRC16_FILE_BUFFER_SIZE = 0x40000;
constexpr uint32_t CRC16_FILE_MIN = 0x1000;

// Fills the zone (given zeroed) for the devices of the mask; returns 1.
int Build_Image_Info_Zone(ImageInfoZone* zone, uint8_t mask, uint32_t imageSize);
// Return 1 only when the file was written whole.
int Create_PD_Image();
int Create_CRC16_File(uint32_t sizeKb);
