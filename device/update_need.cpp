/*
 * Picks, by policy mode, the version comparison that decides whether the device needs an update.
 */
#include "update_need.h"

bool Update_Needed(uint8_t mode, uint32_t deviceVersion, uint32_t fileVersion) {
  switch (mode) {
    case 1: return deviceVersion <= fileVersion;
    case 2: return deviceVersion != fileVersion;
    case 3: return true;
    default: return deviceVersion < fileVersion;
  }
}
