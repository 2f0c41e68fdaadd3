// The Billboard information block in the PD flash (protocol/billboard_layout.h): write one item,
// check one item against a value (and save the block's items as BBInfo.Txt), or clear the block.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Writes one item (kind 3, 5, 7, 9, 11: `data` holds the item's full width) or clears the block
// (kind 15): the whole 4 KB sector is read, erased and written back with the change, and read
// back. When that write fails, the sector's earlier contents are written back (and read back)
// before the result 0. A flash whose valid PD copy 2 reaches into the sector (64 KB images) is
// refused after the sector's read, before any erase: "Protection : PD_FW2_In_Info_Sector.\n", 0.
// index is the PD device number (its record tells the chip), row the SPI command row.
int Write_PD_Info_Exe(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, uint8_t kind,
                      const uint8_t* data);

// Shows one item (kind 4, 6, 8, 10, 12). When `given` (a value came with the switch), the item is
// also compared over its full width with `expected` and BBInfo.Txt is written. 1 = shown (and
// equal), 0 = a failed read, an unknown kind or a difference. Never changes the flash.
int Check_PD_Info_Exe(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, uint8_t kind,
                      const uint8_t* expected, uint8_t given);

// BBInfo.Txt in the working folder from a 256-byte block; a file that cannot be written is
// skipped without a message.
void Write_BBInfo_Txt(const uint8_t* block);
