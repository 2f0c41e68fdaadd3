// Device control: GPIO levels, the chip reset and the switch to ROM code.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Drives GPIO 1 to 10 high (level 1) or low (any other level) by read-modify-write of its
// register. Returns the register write's result; other GPIO numbers have no register and give
// 0 without a request.
int Set_GPIO(WINUSB_INTERFACE_HANDLE handle, uint8_t gpio, uint8_t level);
// Restarts the chip (device command 0xB0, verbose DbgMsg).
int VDR_Reset(WINUSB_INTERFACE_HANDLE handle);
// Sends a device that runs its firmware into its ROM code. 1 = it runs its ROM code already or
// the reset into it was sent (the caller then closes the device and searches again); 0 = the
// device cannot be reached or the unlock check refused it.
int Reset_To_Default_Mode(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose);
