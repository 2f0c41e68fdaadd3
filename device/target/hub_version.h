// The hub firmware's version as the hub's image in the SPI flash holds it: header 1 (or its
// backup), header 2, the firmware area a header names, checked by its CRC-32, and the version
// the hub's chip code points to inside it.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Fills FwVersion (0 when none is found), FwVersionFound, FoundVid and FoundPid of hub record n
// (1 or 2).
// selector 1: firmware 1 only; 2: firmware 2 only; any other: firmware 2, and firmware 1 when
// firmware 2 is missing or fails its CRC-32. Never reads or writes outside its buffers: a header
// or version pointer that leads outside the firmware area gives version 0.
void Get_Hub_SPI_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t n, uint8_t selector, bool verbose);
