// The PD chips, one row each: how a chip names itself in its registers, which firmware images
// belong to it (the type codes they carry and the one image size it takes), the firmware size its
// backup reads, and what the chip has beside the PD controller. The library and the simulator
// read the same rows.
#pragma once

#include <cstdint>

// Register 0x0018 holds this byte when the chip names itself by the extended identification
// (registers 0x009C/0x009D).
constexpr uint8_t CHIP_MODE_EXTENDED_ID = 0xFF;

// Rows name their fields; a field a row leaves out is zero, empty or false.
struct ChipEntry {
  uint16_t ChipNumber = 0;  // upper 16 bits of the project ID
  // Register 0x0018 bytes this chip shows; the first is the one a chip shows at power-on.
  // CHIP_MODE_EXTENDED_ID: the chip is named by ExtIdHigh/ExtIdLow instead.
  uint8_t ChipModes[3] = {};
  uint8_t ChipModeCount = 0;
  uint8_t ExtIdHigh = 0, ExtIdLow = 0;
  // Firmware type codes of its images and their size; no codes: no image is made for it.
  uint8_t Codes[2] = {};
  uint8_t CodeCount = 0;
  uint32_t ImageSize = 0;
  // Firmware size of the backup of a device whose product ID (FoundPid) is this chip number.
  uint32_t BackupSize = 0;
  bool HasSecurityEngine = false;  // SHA-256, P-256 and the generator; the security zone
  bool HasSecondSpi = false;       // a second SPI port with a flash of its own
  bool ResetsToFirmware = false;   // the host can reset it from ROM code into its firmware
  bool SpiReadInFirmware = false;  // answers the SPI read request in firmware mode too
};

constexpr ChipEntry ChipCatalogue[] = {
    {.ChipNumber = 0x0100, .ChipModes = {0x00}, .ChipModeCount = 1,
     .BackupSize = 0x10000, .ResetsToFirmware = true},
    {.ChipNumber = 0x0102, .ChipModes = {0x10}, .ChipModeCount = 1,
     .Codes = {0x07, 0x08}, .CodeCount = 2, .ImageSize = 0x8000,
     .BackupSize = 0x10000, .ResetsToFirmware = true},
    {.ChipNumber = 0x0103, .ChipModes = {0x70, 0x80, 0x81}, .ChipModeCount = 3,
     .Codes = {0x09, 0x0A}, .CodeCount = 2, .ImageSize = 0x8000,
     .BackupSize = 0x8000},
    {.ChipNumber = 0x0104, .ChipModes = {0x90}, .ChipModeCount = 1,
     .Codes = {0x0B}, .CodeCount = 1, .ImageSize = 0xC000,
     .BackupSize = 0xC000, .ResetsToFirmware = true},
    {.ChipNumber = 0x0105, .ChipModes = {0xA0}, .ChipModeCount = 1,
     .Codes = {0x0C}, .CodeCount = 1, .ImageSize = 0xC000,
     .BackupSize = 0xC000, .ResetsToFirmware = true},
    {.ChipNumber = 0x0106, .ChipModes = {0xB0}, .ChipModeCount = 1,
     .Codes = {0x0D}, .CodeCount = 1, .ImageSize = 0x8000,
     .BackupSize = 0x8000, .ResetsToFirmware = true},
    {.ChipNumber = 0x0107, .ChipModes = {0xC0}, .ChipModeCount = 1,
     .Codes = {0x0E}, .CodeCount = 1, .ImageSize = 0xC800,
     .BackupSize = 0xC800, .HasSecurityEngine = true, .HasSecondSpi = true, .ResetsToFirmware = true,
     .SpiReadInFirmware = true},
    {.ChipNumber = 0x0108, .ChipModes = {CHIP_MODE_EXTENDED_ID}, .ChipModeCount = 1, .ExtIdHigh = 0x35, .ExtIdLow = 0x96,
     .Codes = {0xA1, 0xB1}, .CodeCount = 2, .ImageSize = 0x10000,
     .BackupSize = 0x10000, .ResetsToFirmware = true},
    {.ChipNumber = 0x0109, .ChipModes = {CHIP_MODE_EXTENDED_ID}, .ChipModeCount = 1, .ExtIdHigh = 0x36, .ExtIdLow = 0x01,
     .Codes = {0xA2, 0xB2}, .CodeCount = 2, .ImageSize = 0x10000,
     .BackupSize = 0x10000, .ResetsToFirmware = true},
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
