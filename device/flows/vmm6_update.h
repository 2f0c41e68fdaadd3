// VMM6 chip firmware kept in the PD controller's SPI flash, in two banks with valid flags.
//
// One routine does both jobs: in update mode it writes the VMM6 firmware file (FwPath of VMM6
// record 1) into the bank that is not in use and then clears the flag of the bank that was; in
// backup mode it copies 1 MB of the flash from bank 0 on into BackUpVMM6.bin.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

inline constexpr const char* VMM6_BACKUP_FILE = "BackUpVMM6.bin";

// update non-zero: update; 0: backup. row: row of the SPI command table. 1 on success, else 0.
int VMM6_Update_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t update, uint8_t row);
