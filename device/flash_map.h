// Where things live in the SPI flash behind the PD controller (24-bit addresses). A built image is
// a byte-for-byte picture of this map from address 0, so the flows, the readers, the image
// builder and the simulator all take their addresses from here.
#pragma once

#include <cstdint>

// Image information zone, two copies; the last two bytes of the second hold the image sum word.
constexpr uint32_t FLASH_INFO_ZONE1_ADDR = 0x01E000;
constexpr uint32_t FLASH_INFO_ZONE2_ADDR = 0x01F000;
constexpr uint32_t FLASH_INFO_ZONE_SIZE = 0x1000;
constexpr uint32_t FLASH_IMAGE_SUM_ADDR = 0x01FFFE;

// PD firmware, two copies. Copy 2 of a 32 KB image sits right behind copy 1, any other size
// further up.
constexpr uint32_t FLASH_PD_COPY1_ADDR = 0x020000;
constexpr uint32_t FLASH_PD_COPY2_ADDR_32K = 0x028000;
constexpr uint32_t FLASH_PD_COPY2_ADDR = 0x030000;
constexpr uint32_t FLASH_PD_32K_IMAGE_SIZE = 0x8000;

// VMM6 firmware, bank 0.
constexpr uint32_t FLASH_VMM6_BANK0_ADDR = 0x100000;

// Flash sizes of built images: PD only, and with the VMM6 firmware.
constexpr uint32_t FLASH_IMAGE_SIZE_PD = 0x40000;
constexpr uint32_t FLASH_IMAGE_SIZE_VMM6 = 0x200000;
