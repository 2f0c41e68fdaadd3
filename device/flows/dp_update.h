// DP chip firmware kept in the PD controller's SPI flash, in two copies.
//
// The PD update and download flows call DP_FW_Update after the PD firmware when the DP chip
// shares the flash; the PD backup calls DP_FW_Backup. Both take the WinUSB interface handle and
// the row of the SPI command table, print their own lines and return 1 on success, 0 on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/winusb.h"
#include "flash/flash_size.h"

// Backup files, in the working folder: the first copy, and the whole DP area read.
inline constexpr const char* DP_BACKUP_FILE = "DPFWBackup.bin";
inline constexpr const char* DP_BACKUP_ALL_FILE = "DPFWBackupAll.bin";

// Writes the DP firmware file (FwPath of DP record 1) into both copies, the copy that does not
// hold a valid image of the new size first. 1 when both copies were written and verified.
int DP_FW_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t row);

// Where DP_FW_Update would write: both slots for the length of the file DP record 1 names, put
// in `areas` (room for 2). 0 areas when that file cannot be measured or is no DP image's length:
// the update refuses it itself.
size_t DP_Update_Areas(FlashArea* areas);

// Reads the DP area back into the two backup files. 1 when every read succeeded; a failed
// backup leaves earlier backup files as they were.
int DP_FW_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t row);
