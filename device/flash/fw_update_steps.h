// Steps the firmware update flows share: reading the firmware file, the progress step, and for
// images kept in two copies the check of copy 1 and the write of both copies in the safe order.
// Each step prints its own failure line and returns 1 on success, 0 on failure.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/host_file.h"
#include "win32/winusb.h"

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

// Reads copy 1 at `copy1` (`size` bytes) into `flash`, refusing a flash too small for it: read
// there, the first byte of a hub header means the addresses wrapped to 0.
int Check_Copy1(WINUSB_INTERFACE_HANDLE handle, uint8_t readOpcode, uint32_t copy1, uint32_t size,
                uint8_t* flash);

// Writes `image` into both copies; a copy 1 that `flash` shows valid for the new size is
// overwritten only after copy 2 holds the image, so a valid copy survives an interruption.
int Write_Both_Copies(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t copy1, uint32_t copy2,
                      const uint8_t* image, uint32_t size, const uint8_t* flash, uint8_t verbose);

// The frame of the flash flows: the second of the day at the start, and at the end the time
// line "    Use_Time = %dm %ds" and a banner of three lines around `line`.
uint32_t Seconds_Of_Day();
void Print_Use_Time(uint32_t start);
void Print_Flow_Banner(const char* line);

// "  Chip Erase ..." and the erase of the whole chip: write enable, status 0, write enable, chip
// erase; the first that fails ends it with 0 (its own line only). The caller waits for it.
int Erase_Whole_Chip(WINUSB_INTERFACE_HANDLE handle, uint8_t row);

// 1 when the first 32 bytes of every 4 KB from `base` up to base + size read blank; 0 after
// `readFailLine` or `blankFailLine`.
int Check_Sectors_Blank(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t base, uint32_t size,
                        const char* readFailLine, const char* blankFailLine);
