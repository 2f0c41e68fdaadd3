// Versions that a connected device holds: the running PD firmware (asked with its own request)
// and the PD, DP and VMM6 images stored in the SPI flash behind the PD chip. Each reader fills
// the device-side version fields of the chip records; FwVersion 0 with FwVersionFound 0 stands
// for no version found.
//
// While the device runs its PD firmware, the few bytes of a version window are read through the
// PD chip's SPI master registers; in ROM code (and on chip 0x0107 for the formal version) they
// are read with the SPI read request. The slot scanners always use the SPI read request.
#pragma once

#include <cstdint>

#include "win32/winusb.h"
#include "base/settings.h"

// PD record n FwVersion from the PD version request; 0 when the request fails.
void Get_PD_FW_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t index, bool verbose);
// A test read of the flash, then Get_PD_FW_Version for PD record 1; always returns 1.
uint32_t Get_PD1_FW_Version(WINUSB_INTERFACE_HANDLE handle);
// PD record 1 FwFormalVersion from the formal-version windows of both copies; does nothing
// unless DisplayFormalVer is set. rom: non-zero when the device runs its ROM code.
void Get_PD_Formal_Ver(WINUSB_INTERFACE_HANDLE handle, uint32_t rom);
// DP record 1 FwVersion (and FwFormalVersion) from the DP header in the flash.
void Get_DP_FW(WINUSB_INTERFACE_HANDLE handle, uint32_t rom);
// VMM6 record 1 FwVersion from the bank whose valid flag is set.
void Get_VMM_FW_Version(WINUSB_INTERFACE_HANDLE handle, uint32_t rom);

// Slot scanners: look through the copies in the flash for an image whose CRC-16 holds at one of
// the chip's image sizes and whose header passes the vendor-ID rule. selector 1 and 2 narrow the
// slots visited (the value of ReadSPIPDFWOnly / ReadSPIDPFWOnly), any other value visits all.
void Get_PD_SPI_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t selector, bool verbose);
void Get_DP_SPI_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t selector, bool verbose);

// QC mode's comparison: the chip's running version was read and is `target`. A version that was
// not read matches no target, not even 0.
inline bool Version_Matches(const ChipRecord& rec, uint32_t target) {
  return rec.FwVersionFound != 0 && rec.FwVersion == target;
}
