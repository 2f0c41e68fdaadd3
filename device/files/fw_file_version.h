// Versions read out of firmware files on the host (PD, DP, hub, VMM6).
#pragma once

#include <cstdint>

#include "protocol/fw_image_format.h"

// Record indexes the file readers accept.
constexpr uint8_t PD_BIN_INDEX_MAX = 4;
constexpr uint8_t DP_BIN_INDEX_MAX = 2;
constexpr uint8_t HUB_BIN_INDEX_MAX = 4;

// Chip code the PD reader passes to the formal-version reader; 0x40 selects DP record 1's file.
constexpr uint8_t FORMAL_CHIP_PD = 0x10;
constexpr uint8_t FORMAL_CHIP_DP = 0x40;

// Each reader stores what it finds in its chip record; all but the flag reader return the version.
uint32_t Get_PD_Bin_Version(uint8_t index);
uint32_t Get_DP_Bin_Version(uint8_t index);
void Get_Bin_Formal_Version(uint8_t chip, uint8_t index);
void Get_PD_Bin_Flag(uint8_t index);
uint32_t Get_Hub_Bin_Version(uint8_t index);
uint32_t Get_VMM_Bin_Version();
