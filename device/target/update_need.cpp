#include "target/update_need.h"

#include <iterator>

#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"
#include "target/device_version.h"
#include "target/hub_version.h"

bool Update_Needed(uint8_t mode, uint32_t deviceVersion, uint32_t fileVersion) {
  switch (mode) {
    case 1: return deviceVersion <= fileVersion;
    case 2: return deviceVersion != fileVersion;
    case 3: return true;
    default: return deviceVersion < fileVersion;
  }
}

namespace {

// The answer for one chip: 1 or 3 by the policy, 0 when a version it needs was not read. A chip
// known to hold no firmware (ROM code, a blank area) needs the file's, whatever its version.
uint32_t Chip_Answer(const ChipRecord& rec) {
  if (rec.BinVersionFound && (rec.FwNone || rec.FwVersionFound)) {
    if (rec.FwNone || Update_Needed(NeedUpdateMode, rec.FwVersion, rec.BinVersion)) return kUpdateNeeded;
    return kUpdateNotNeeded;
  }
  Console_Print("    Need_FW_Update_Mode_Fail, Version_Not_Read.\n");
  return kUpdateUnknown;
}

}  // namespace

uint32_t Need_FW_Update_Mode(uint8_t index) {
  if (index == 0 || index >= std::size(gPdRec)) index = 1;  // no record of its own: the first device
  Console_Print("Need_FW_Update_Mode(%d)? Need(%d), No_Need(%d)\n", NeedUpdateMode, kUpdateNeeded, kUpdateNotNeeded);
  Get_PD_Bin_Version(index);
  if (NeedUpdateMode == 3) return kUpdateNeeded;
  uint32_t answer = Chip_Answer(gPdRec[index]);
  if (answer != kUpdateNotNeeded) return answer;
  if (HubPDShareSPI) {
    Get_Hub_Bin_Version(1);
    answer = Chip_Answer(gHubRec[1]);
    if (answer != kUpdateNotNeeded) return answer;
  }
  if (PDDPShareSPI) {
    Get_DP_Bin_Version(1);
    answer = Chip_Answer(gDpRec[1]);
    if (answer != kUpdateNotNeeded) return answer;
  }
  if (PDVMM6ShareSPI) {
    Get_VMM_Bin_Version();
    answer = Chip_Answer(gVmm6Rec[1]);
    if (answer != kUpdateNotNeeded) return answer;
  }
  return kUpdateNotNeeded;
}

void Read_Shared_Chip_Versions(WINUSB_INTERFACE_HANDLE handle, uint32_t rom) {
  if (PDDPShareSPI) Get_DP_FW(handle, rom);
  if (PDVMM6ShareSPI) Get_VMM_FW_Version(handle, rom);
}

void Read_Check_Versions(WINUSB_INTERFACE_HANDLE handle, uint32_t rom) {
  // The hub's version lives in the flash only; without it the check could not compare its file.
  if (HubPDShareSPI) Get_Hub_SPI_Version(handle, 1, 0, DbgMsg != 0);
  Read_Shared_Chip_Versions(handle, rom);
}
