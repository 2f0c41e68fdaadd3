// Whole-image download: a byte-for-byte picture of the SPI flash from address 0 (hub, information
// zone, both PD copies, VMM6 banks) written after a chip erase and read back. The file's content
// is not looked into; only its size is checked, against the limit and against the flash.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Largest image the download takes.
constexpr uint32_t kWholeImageMax = 0x400000;

// index: PD record whose FwPath names the image; mode: the DownloadImageOnly value (printed
// only); row: SPI command table row. 1 when the image was written and verified, else 0.
int Download_Image(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t mode, uint8_t row);
