// The other jobs on the PD controller's flash besides the update: the direct download (chip
// erase, then copy 1 of a checked PD firmware file), the clean (chip erase with a blank check),
// the backup of the PD firmware area, and the dumps of the flash from address 0.
//
// Every flow takes the PD record index (1, or 2 for the second SPI port) and the SPI command
// table row; the result is 1 for success, 0 for failure.
#pragma once

#include <cstdint>

#include "win32/win_types.h"
#include "win32/winusb.h"
#include "flash/fw_update_steps.h"

inline constexpr const char* PD_BACKUP_FILE = "PDFWBackup.bin";
inline constexpr const char* PD_BACKUP_ALL_FILE = "PDFWBackupAll.bin";
inline constexpr const char* PD_FLASH2_DUMP_FILE = "PDFlash2Dump.bin";

// Copy 1 of the PD firmware file at 0x020000 after a chip erase; pd1Path: optional firmware
// path for PD record 1 (the dialog passes its file).
int PD_FW_Download(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path = nullptr);
// Chip erase after a 'Y' on the console (without `askOnConsole`, the caller has asked already);
// mode 0x0A checks every 32 bytes of the first 256 KB blank, any other mode the first 32 bytes
// of each sector.
int PD_Clean_Flash(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t mode, uint8_t row, bool askOnConsole = true);
// PDFWBackup.bin (copy 1) and PDFWBackupAll.bin (0x020000 to 0x03FFFF), replaced together
// only when every read worked, `lastStep` (when given) gave 1 and both files could be written
// (else both keep what they held, with "Protection : Bk1_Write_Fail: <reason>\n" or "Bk2_...");
// then the VMM6 and DP backups of the chips sharing the first flash.
int PD_FW_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const LastStep& lastStep = {});
// PDFlash<index>Dump.bin: megabits * 128 KB from address 0. The dump replaces an earlier one
// only when the job passes: every read worked, `lastStep` (when given) gave 1 and the file
// was written whole ("Protection : FlashDump_Write_Fail: <reason>\n" otherwise). A dump that
// fails keeps the earlier file.
int PD_Flash_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t megabits, uint8_t row,
                  const LastStep& lastStep = {});
// PDFlash2Dump.bin from the flash behind the second SPI port of a chip with the security
// engine; the first port is selected again at the end. 0 when any read failed, and when the
// first port could not be selected again; either way the earlier file stays.
int PD_Flash2_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t megabits, uint8_t row);
