// The SPI flash behind the PD controller: where each chip's firmware and each data block lives.
// One table for the flows, the version readers, the image builder and the simulator. The second
// SPI port uses the same map for the PD firmware it holds.
#pragma once

#include <cstdint>

// Erase unit of every flash the tools drive.
constexpr uint32_t FLASH_SECTOR_SIZE = 0x1000;

// Hub image, when the hub shares the flash: header 1 (header of the second hub image at 0x20),
// header 2 where header 1 names it (0x1000 in built images), a copy of header 1 at 0x1800.
constexpr uint32_t FLASH_HUB_HEADER1_ADDR = 0x000000;
constexpr uint32_t FLASH_HUB2_HEADER1_ADDR = 0x000020;
constexpr uint32_t FLASH_HUB_HEADER2_ADDR = 0x001000;
constexpr uint32_t FLASH_HUB_HEADER1_COPY_ADDR = 0x001800;
constexpr uint32_t FLASH_HUB2_HEADER1_COPY_ADDR = 0x001820;
// What the hub image may take when the hub shares the flash: its headers and the firmware
// copies they name, all below PD copy 1 in the images the tools build.
constexpr uint32_t FLASH_HUB_IMAGE_SIZE = 0x020000;

// Image information zone of built images, two copies; the image's 16-bit sum word sits in the
// last two bytes of the second copy, low byte first.
constexpr uint32_t FLASH_INFO_ZONE1_ADDR = 0x01E000;
constexpr uint32_t FLASH_INFO_ZONE2_ADDR = 0x01F000;
constexpr uint32_t FLASH_INFO_ZONE_SIZE = 0x1000;
constexpr uint32_t FLASH_IMAGE_SUM_ADDR = 0x01FFFE;

// PD firmware, kept twice. Area 2 of a 32 KB image follows area 1 at 0x28000; every other size
// has it at 0x30000, so only images up to 64 KB have two areas that do not overlap.
constexpr uint32_t FLASH_PD_COPY1_ADDR = 0x020000;
constexpr uint32_t FLASH_PD_COPY2_ADDR_32K = 0x028000;
constexpr uint32_t FLASH_PD_COPY2_ADDR = 0x030000;
constexpr uint32_t FLASH_PD_32K_IMAGE_SIZE = 0x8000;
constexpr uint32_t FLASH_PD_TWO_COPY_MAX = 0x10000;
constexpr uint32_t FLASH_PD_IMAGE_MAX = 0x20000;

// Where copy 2 of a PD image of `imageSize` bytes starts.
constexpr uint32_t Pd_Copy2_Address(uint32_t imageSize) {
  return imageSize == FLASH_PD_32K_IMAGE_SIZE ? FLASH_PD_COPY2_ADDR_32K : FLASH_PD_COPY2_ADDR;
}

// Formal-version windows of the PD copies, 64 bytes each. The windows of copy 2 follow its
// area: at 0x29000/0x2C000 on the chips with 32 KB images (ROM product ID 0x0103).
constexpr uint32_t FLASH_PD_FORMAL_WIN1_ADDR = 0x021000;
constexpr uint32_t FLASH_PD_FORMAL_WIN2_ADDR = 0x024000;
constexpr uint32_t FLASH_PD_FORMAL_WIN3_32K_ADDR = 0x029000;
constexpr uint32_t FLASH_PD_FORMAL_WIN4_32K_ADDR = 0x02C000;
constexpr uint32_t FLASH_PD_FORMAL_WIN3_ADDR = 0x031000;
constexpr uint32_t FLASH_PD_FORMAL_WIN4_ADDR = 0x034000;
constexpr uint32_t FLASH_FORMAL_WIN_SIZE = 64;
constexpr uint16_t FLASH_PD_32K_ROM_PID = 0x0103;

// Billboard information block: the first 256 bytes of its sector.
constexpr uint32_t FLASH_BB_INFO_ADDR = 0x03F000;
constexpr uint32_t FLASH_BB_INFO_SIZE = 0x100;

// DP firmware, two copies. A 64 KB image sits at LOW_COPY1/LOW_COPY2 with DPStrapping 0 and at
// HIGH_COPY1/HIGH_COPY2 otherwise; 96 KB and 128 KB images use LOW_COPY1 and HIGH_COPY1.
constexpr uint32_t FLASH_DP_LOW_COPY1_ADDR = 0x040000;
constexpr uint32_t FLASH_DP_LOW_COPY2_ADDR = 0x050000;
constexpr uint32_t FLASH_DP_HIGH_COPY1_ADDR = 0x060000;
constexpr uint32_t FLASH_DP_HIGH_COPY2_ADDR = 0x070000;
constexpr uint32_t FLASH_DP_IMAGE_64K = 0x10000;
constexpr uint32_t FLASH_DP_IMAGE_96K = 0x18000;
constexpr uint32_t FLASH_DP_IMAGE_MAX = 0x20000;
// Where the last four bytes of a 96 KB and of a 128 KB image in LOW_COPY1 lie: the backup tells
// the layout from them.
constexpr uint32_t FLASH_DP_96K_END_PROBE_ADDR = 0x057FFC;
constexpr uint32_t FLASH_DP_128K_END_PROBE_ADDR = 0x05FFFC;

// Security image (chips with the security engine): its header sector, the signature r inside
// it, then the data; the security erase clears the 49 sectors from the header to 0x7FFFF. It
// shares this range with the DP copies.
constexpr uint32_t FLASH_SCY_HEADER_ADDR = 0x04F000;
constexpr uint32_t FLASH_SCY_SIG_R_ADDR = 0x04F040;
constexpr uint32_t FLASH_SCY_DATA_ADDR = 0x050000;
constexpr uint32_t FLASH_SCY_ZONE_END = 0x07FFFF;
constexpr uint32_t FLASH_SCY_ZONE_SECTORS = 49;

// VMM6 firmware, two banks, each closed by a 2-byte valid flag; the version bytes b0..b2 and b3
// stand at fixed offsets in a bank, as in the VMM6 file.
constexpr uint32_t FLASH_VMM6_BANK0_ADDR = 0x100000;
constexpr uint32_t FLASH_VMM6_BANK1_ADDR = 0x150000;
constexpr uint32_t FLASH_VMM6_BANK_SIZE = 0x50000;
// Both banks, one after the other.
constexpr uint32_t FLASH_VMM6_AREA_SIZE = 2 * FLASH_VMM6_BANK_SIZE;
constexpr uint32_t FLASH_VMM6_FLAG_OFFSET = 0x4FFF0;
constexpr uint32_t FLASH_VMM6_VERSION_OFFSET = 0x4000;
constexpr uint32_t FLASH_VMM6_VERSION_B3_OFFSET = 0x200;
// The VMM6 backup copies this much from bank 0 on.
constexpr uint32_t FLASH_VMM6_BACKUP_SIZE = 0x100000;

// Flash sizes the flows assume: the Billboard information area, the security image, a flash
// shared with the VMM6 chip.
constexpr uint32_t FLASH_SIZE_BB_INFO = 0x40000;
constexpr uint32_t FLASH_SIZE_SCY_IMAGE = 0x80000;
constexpr uint32_t FLASH_SIZE_VMM6 = 0x200000;

// Flash sizes of built images: PD only, and with the VMM6 firmware.
constexpr uint32_t FLASH_IMAGE_SIZE_PD = 0x40000;
constexpr uint32_t FLASH_IMAGE_SIZE_VMM6 = 0x200000;
