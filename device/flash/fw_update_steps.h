// Steps the firmware update flows share: reading the firmware file, the progress step, and for
// images kept in two copies the check of copy 1 and the write of both copies in the safe order.
// Each step prints its own failure line and returns 1 on success, 0 on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "win32/winusb.h"
#include "base/host_file.h"
#include "flash/flash_size.h"

// The caller's last step of a job, run once its flash work went well and before any file takes
// the place of an earlier one or the banner says how the job went (the second-port flows select
// the first port again there): 0 fails the job, so nothing is placed and no PASS banner printed.
using LastStep = std::function<int()>;

// Adds `weight` to the progress done and reports it to every progress output.
void Progress_Step(uint32_t weight);

// Opens the firmware file at `path` into `file` and tells its full length, rewound to its start.
// -1 after "Protection : FW_Open_Fail." when it is missing, not a regular file or cannot be
// measured.
int64_t Open_Firmware_File(const char* path, HostFile* file);

// Reads `length` bytes of the file into `image`; 0 after "Protection : FW_Open_Fail." when fewer
// came.
int Read_Firmware_File(FILE* file, uint8_t* image, uint32_t length);

// The stored CRC-16 sits low byte first in the last two bytes of the image.
int Image_Crc_Matches(const uint8_t* image, uint32_t size);

// 1 when the `size` bytes of `copy`, read from the flash, are a copy the device can use: the
// image's first byte and its CRC-16 (protocol/fw_image_format.h). Every copy check goes by it.
int Copy_Valid(const uint8_t* copy, uint32_t size);

// A place in the flash where a usable copy of `Size` bytes may stand.
struct FlashCopy {
  uint32_t Address;
  uint32_t Size;
};

// Reads copy 1 at `copy1` (`size` bytes) into `flash`, refusing a flash too small for it: read
// there, the first byte of a hub header means the addresses wrapped to 0.
int Check_Copy1(WINUSB_INTERFACE_HANDLE handle, uint8_t readOpcode, uint32_t copy1, uint32_t size,
                uint8_t* flash);

// Writes `image` into both areas, first the one whose erase spares the copy the device would use
// now, so that a valid copy survives an interruption. `places` lists where the device can find
// a usable copy, in the order it looks, whatever their length; `flash` holds the `size` bytes
// read at `copy1`. A place that overlaps an area is read (at most once) only when the order
// depends on it. "    Firmware_1_OK ...\n" when a valid copy at `copy1` sends area 2 first. 0,
// before any erase, after "Protection : SPI_Check_Read_Fail.\n" (a read failed) or
// "Protection : FW_Areas_Overlap_Valid_Copy.\n" (each area overlaps every valid copy).
// `recheck` (when given): the job's areas, which the size guard could not prove apart before the
// first erase (`seen`: why). On a blank flash the guard runs again on the area just written
// before the second is erased, and refuses the second area on a flash too small (the first copy
// stays). After FlashSeen::LikeHalf copy 2 is read whole first: copies that differ prove the
// flash, and copies that both hold `image` already are left as they are
// ("    Both_FW_Same_As_Bin, No_Write.\n", 1); else Flash_Keeps_Other_Copy looks at one sector
// before the first area is written, and on a flash too small the flash stays as it was.
int Write_Both_Copies(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t copy1, uint32_t copy2,
                      const uint8_t* image, uint32_t size, const uint8_t* flash, const FlashCopy* places,
                      size_t placeCount, uint8_t verbose, const FlashAreas* recheck = nullptr,
                      FlashSeen seen = FlashSeen::Blank);

// The frame of the flash flows: the second of the day at the start, and at the end the time
// line "    Use_Time = %dm %ds" and a banner of three lines around `line`.
uint32_t Seconds_Of_Day();
void Print_Use_Time(uint32_t start);
void Print_Flow_Banner(const char* line);

// "  Chip Erase ..." and the erase of the whole chip: write enable, status 0, write enable, chip
// erase; the first that fails ends it with 0 (its own line only). Then the chip erase time (8 s)
// is slept; the caller still waits for the status to turn ready.
int Erase_Whole_Chip(WINUSB_INTERFACE_HANDLE handle, uint8_t row);
// The protection lifted (status 0; "    Write_SPI_Status_Fail." when that fails), then
// Erase_Whole_Chip.
int Unprotect_And_Erase_Chip(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t verbose);

// 1 when the first 32 bytes of every 4 KB from `base` up to base + size read blank; 0 after
// `readFailLine` or `blankFailLine`.
int Check_Sectors_Blank(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t base, uint32_t size,
                        const char* readFailLine, const char* blankFailLine);

// Before a job reads the flash into a file: a flash that is busy answers every read with 0xFF,
// which must never become a backup, a dump or a value. The wait of the page writes for the busy
// bit (two clear reads in a row, 5 ms apart); 0 after `failLine` when the flash stays busy.
int Flash_Ready_For_Reading(WINUSB_INTERFACE_HANDLE handle, uint8_t row, const char* failLine);
