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

// Whether both versions the rule compares were read; a version that was not read answers nothing.
bool Both_Read(const ChipRecord& rec) {
  if (rec.FwVersionFound && rec.BinVersionFound) return true;
  Console_Print("    Need_FW_Update_Mode_Fail, Version_Not_Read.\n");
  return false;
}

}  // namespace

uint32_t Need_FW_Update_Mode(uint8_t index) {
  if (index == 0 || index >= std::size(gPdRec)) index = 1;  // no record of its own: the first device
  Console_Print("Need_FW_Update_Mode(%d)? Need(%d), No_Need(%d)\n", NeedUpdateMode, kUpdateNeeded, kUpdateNotNeeded);
  Get_PD_Bin_Version(index);
  if (NeedUpdateMode == 3) return kUpdateNeeded;
  if (!Both_Read(gPdRec[index])) return kUpdateUnknown;
  if (Update_Needed(NeedUpdateMode, gPdRec[index].FwVersion, gPdRec[index].BinVersion)) return kUpdateNeeded;
  if (HubPDShareSPI) {
    Get_Hub_Bin_Version(1);
    if (!Both_Read(gHubRec[1])) return kUpdateUnknown;
    if (Update_Needed(NeedUpdateMode, gHubRec[1].FwVersion, gHubRec[1].BinVersion)) return kUpdateNeeded;
  }
  if (PDDPShareSPI) {
    Get_DP_Bin_Version(1);
    if (!Both_Read(gDpRec[1])) return kUpdateUnknown;
    if (Update_Needed(NeedUpdateMode, gDpRec[1].FwVersion, gDpRec[1].BinVersion)) return kUpdateNeeded;
  }
  if (PDVMM6ShareSPI) {
    Get_VMM_Bin_Version();
    if (!Both_Read(gVmm6Rec[1])) return kUpdateUnknown;
    if (Update_Needed(NeedUpdateMode, gVmm6Rec[1].FwVersion, gVmm6Rec[1].BinVersion)) return kUpdateNeeded;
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
