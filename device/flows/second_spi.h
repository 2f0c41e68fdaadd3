// The jobs on the flash behind the second SPI port of the QMPDB chip (chip number 0x0107):
// register 0x2BFD switches every SPI request of the device to that port (1) and back (0). Each
// job switches over, runs the ordinary flow for PD record 2 (or a version reader), and switches
// back, whatever the flow gave. A target is one of ControlMode's target codes (CM_TARGET_PD,
// CM_TARGET_HUB1, CM_TARGET_HUB2): the low byte of the /FS switch code, or the value of the
// 2ndSPI settings.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// The version read from the second flash (PD: packed 32 bits; hub: 16 bits), 0 on failure.
// *found (when given): a version was found and both port switches worked (0 may be a version).
uint32_t Second_SPI_GetVer(WINUSB_INTERFACE_HANDLE handle, uint8_t target, bool* found = nullptr);
// The PD backup of the second flash (the VMM6 and DP backups belong to the first flash).
int Second_SPI_BackUp(WINUSB_INTERFACE_HANDLE handle, uint8_t target, uint8_t row);
// The PD update of PD record 2 on the second flash. Refused (0, no request sent) in expert mode
// (a sharing setting of 2), which updates only chips that the second flash does not have.
int Second_SPI_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t target, uint8_t row);
// PDFlash2Dump.bin from the second flash.
int Second_SPI_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t megabits, uint8_t row);
