// The update-need check behind /CKFW: are the firmware files newer than what the device holds?
#pragma once

#include <cstdint>

#include "win32/winusb.h"

constexpr uint32_t kUpdateNeeded = 1;
constexpr uint32_t kUpdateNotNeeded = 3;
constexpr uint32_t kUpdateUnknown = 0;  // a version the policy compares was not read

// 1 when the policy of NeedUpdateMode finds a chip to update, else 3. `index` (1 to 4) selects the PD
// record; the shared chips use record 1 of their tables. The first chip that needs an update
// ends the check, so the files of the chips after it are not read. A chip known to hold no
// firmware (ROM code, a shared chip's blank or headerless area) needs an update. 0 when a version
// that the policy compares (the device's or its file's) was not read before the answer was known.
uint32_t Need_FW_Update_Mode(uint8_t index);

// Whether NeedUpdateMode's policy asks for an update from deviceVersion to fileVersion.
bool Update_Needed(uint8_t mode, uint32_t deviceVersion, uint32_t fileVersion);

// Reads the versions that the DP and VMM6 chips sharing the flash hold, so that the check never
// compares a file with a version that was never read. rom: the device runs its ROM code.
void Read_Shared_Chip_Versions(WINUSB_INTERFACE_HANDLE handle, uint32_t rom);
// The device versions the update-need check compares besides the running PD firmware's: the
// shared chips', and the hub's from the flash when it shares the flash.
void Read_Check_Versions(WINUSB_INTERFACE_HANDLE handle, uint32_t rom);
