// The security zone of the SPI flash (0x4F000 to 0x7FFFF): writing a signed image there and having
// the device check it, only writing it, and erasing the zone. Each prints its frame and returns 1
// for PASS, 0 for FAIL; index selects the PD record, row the SPI command table's row.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// The image of ScyImgFilePath into the zone, then the device's check through the update command
// and its state register. PASS only when the command went out and a state read after it shows the
// check finished without an error code. An image file whose length is not the span its header
// gives (0x4F000 to the data end) is refused before the flash is unprotected.
int SCYIC_ECDSA_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row);
// The image of ScyImgFilePath into the zone without the device's check.
int SCYIC_Download_ECDSA_Image(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row);
// Erases the 49 sectors of the zone.
int SCYIC_Erase_Zone(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row);
