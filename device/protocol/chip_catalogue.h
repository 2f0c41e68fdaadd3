// The PD chips, one row each: how a chip names itself in its registers, which firmware images
// belong to it (the type codes they carry and the one image size it takes), the firmware size its
// backup reads, and what the chip has beside the PD controller. The library and the simulator
// read the same rows.
#pragma once

#include <cstdint>

// Register 0x0018 holds this byte when the chip names itself by the extended identification
// (registers 0x009C/0x009D).
constexpr uint8_t CHIP_MODE_EXTENDED_ID = 0xFF;

struct ChipEntry {
  uint16_t ChipNumber;  // upper 16 bits of the project ID
  // Register 0x0018 bytes this chip shows; the first is the one a chip shows at power-on.
  // CHIP_MODE_EXTENDED_ID: the chip is named by ExtIdHigh/ExtIdLow instead.
  uint8_t ChipModes[3];
  uint8_t ChipModeCount;
  uint8_t ExtIdHigh, ExtIdLow;
  // Firmware type codes of its images and their size; no codes: no image is made for it.
  uint8_t Codes[2];
  uint8_t CodeCount;
  uint32_t ImageSize;
  // Firmware size of the backup of a device whose product ID (FoundPid) is this chip number.
  uint32_t BackupSize;
  bool HasSecurityEngine;   // SHA-256, P-256 and the generator; the security zone
  bool HasSecondSpi;        // a second SPI port with a flash of its own
  bool ResetsToFirmware;    // the host can reset it from ROM code into its firmware
  bool SpiReadInFirmware;   // answers the SPI read request in firmware mode too
};

constexpr ChipEntry ChipCatalogue[] = {
    // chip    0x0018 bytes         ext. ID     type codes      image    backup   sec.   2nd SPI reset  SPI read
    {0x0100, {0x00}, 1, 0, 0, {}, 0, 0, 0x10000, false, false, true, false},
    {0x0102, {0x10}, 1, 0, 0, {0x07, 0x08}, 2, 0x8000, 0x10000, false, false, true, false},
    {0x0103, {0x70, 0x80, 0x81}, 3, 0, 0, {0x09, 0x0A}, 2, 0x8000, 0x8000, false, false, false, false},
    {0x0104, {0x90}, 1, 0, 0, {0x0B}, 1, 0xC000, 0xC000, false, false, true, false},
    {0x0105, {0xA0}, 1, 0, 0, {0x0C}, 1, 0xC000, 0xC000, false, false, true, false},
    {0x0106, {0xB0}, 1, 0, 0, {0x0D}, 1, 0x8000, 0x8000, false, false, true, false},
    {0x0107, {0xC0}, 1, 0, 0, {0x0E}, 1, 0xC800, 0xC800, true, true, true, true},
    {0x0108, {CHIP_MODE_EXTENDED_ID}, 1, 0x35, 0x96, {0xA1, 0xB1}, 2, 0x10000, 0x10000, false, false, true, false},
    {0x0109, {CHIP_MODE_EXTENDED_ID}, 1, 0x36, 0x01, {0xA2, 0xB2}, 2, 0x10000, 0x10000, false, false, true, false},
};

// The backup size of a product ID that is no chip of the catalogue.
constexpr uint32_t CHIP_BACKUP_SIZE_DEFAULT = 0x10000;

constexpr const ChipEntry* Chip_Entry(uint16_t chip) {
  for (const ChipEntry& e : ChipCatalogue)
    if (e.ChipNumber == chip) return &e;
  return nullptr;
}

// The chip whose register 0x0018 shows `mode`; nullptr for an unknown byte (and for the extended
// identification, which names no chip by itself).
constexpr const ChipEntry* Chip_Of_Mode(uint8_t mode) {
  if (mode == CHIP_MODE_EXTENDED_ID) return nullptr;
  for (const ChipEntry& e : ChipCatalogue)
    for (uint8_t i = 0; i < e.ChipModeCount; ++i)
      if (e.ChipModes[i] == mode) return &e;
  return nullptr;
}

// The chip named by an extended identification; a pair that names no row is the chip number
// itself.
constexpr uint16_t Chip_Of_Extended_Id(uint8_t high, uint8_t low) {
  for (const ChipEntry& e : ChipCatalogue)
    if (e.ChipModes[0] == CHIP_MODE_EXTENDED_ID && e.ExtIdHigh == high && e.ExtIdLow == low) return e.ChipNumber;
  return static_cast<uint16_t>(high << 8 | low);
}

// The image size of the chip's firmware; 0 for a chip that takes no image.
constexpr uint32_t Chip_Image_Size(uint16_t chip) {
  const ChipEntry* e = Chip_Entry(chip);
  return e && e->CodeCount ? e->ImageSize : 0;
}

constexpr uint32_t Chip_Backup_Size(uint16_t foundPid) {
  const ChipEntry* e = Chip_Entry(foundPid);
  return e ? e->BackupSize : CHIP_BACKUP_SIZE_DEFAULT;
}

constexpr bool Chip_Has_Security_Engine(uint16_t chip) {
  const ChipEntry* e = Chip_Entry(chip);
  return e && e->HasSecurityEngine;
}

constexpr bool Chip_Has_Second_Spi(uint16_t chip) {
  const ChipEntry* e = Chip_Entry(chip);
  return e && e->HasSecondSpi;
}

// Type bytes from 0xA0 on are codes by themselves; below that only the low four bits count.
constexpr uint8_t FW_TYPE_FULL_BYTE_FROM = 0xA0;

// Test images carry one of these codes and fit every chip.
constexpr uint8_t FW_TYPE_TEST_CODE_1 = 0x00;
constexpr uint8_t FW_TYPE_TEST_CODE_2 = 0x0F;

inline uint8_t Fw_Type_Code(uint8_t typeByte) {
  return typeByte >= FW_TYPE_FULL_BYTE_FROM ? typeByte : static_cast<uint8_t>(typeByte & 0x0F);
}
