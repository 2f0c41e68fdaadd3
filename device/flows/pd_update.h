// PD firmware update: checks the file against the chip, then writes the two copies in the flash
// so that a valid copy survives an interruption, and updates the chips sharing the flash.
#pragma once

#include <cstdint>

#include "win32/win_types.h"
#include "win32/winusb.h"
#include "flash/fw_update_steps.h"

// The chips that share the flash (VMM6, DP) sit on the first SPI port: the PD firmware of record
// 2, behind the second port, is written and backed up alone.
inline bool Shares_First_Flash(uint8_t index) { return index != 2; }

// 1 when the image's type byte (image byte 0x1003) and size fit the chip of PD record `index`,
// or a test image or one of the pass settings lets it through; 0 otherwise. No device access.
int Check_Bin_File_Type(uint8_t index, uint8_t typeByte, uint32_t size);

// index: PD record (1 the device, 2 the firmware behind the second SPI port); row: SPI command
// table row; pd1Path: optional firmware path for PD record 1 (the dialog passes its file).
// `lastStep` (when given) runs after everything else went well, before the banner. Returns 1
// when everything the flow undertook succeeded, else 0.
int PD_FW_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path = nullptr,
                 const LastStep& lastStep = {});
