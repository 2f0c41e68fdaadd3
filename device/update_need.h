// The update-need check behind /CKFW: are the firmware files newer than what the device holds?
#pragma once

#include <cstdint>

constexpr uint32_t kUpdateNeeded = 1;
constexpr uint32_t kUpdateNotNeeded = 3;

// Whether NeedUpdateMode's policy asks for an update from deviceVersion to fileVersion.
bool Update_Needed(uint8_t mode, uint32_t deviceVersion, uint32_t fileVersion);
