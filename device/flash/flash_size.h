// Flash size check and detection. There is no ID table for flashes: a flash of F bytes answers
// address A + F with the data of A, so a repeat of known data at a distance shows the size.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// size non-zero: 1 when the flash holds at least `size` bytes, 0 when it mirrors or a read failed.
// When the data at `base` cannot show a mirror, data elsewhere decides; a flash with none below
// size / 2 (nor where the tools' layouts keep it) passes: nothing on it to lose. size 0: prints the size found, returns 0.
uint32_t Check_Flash_Size(WINUSB_INTERFACE_HANDLE handle, uint32_t size, uint32_t base, uint8_t verbose);
