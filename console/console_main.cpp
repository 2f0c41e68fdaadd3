#include "console_main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/build_constants.h"
#include "protocol/chip_catalogue.h"
#include "win32/win_folder.h"
#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"
#include "transport/vendor_request.h"
#include "target/device_control.h"
#include "target/device_search.h"
#include "target/hub_version.h"
#include "target/unlock.h"
#include "target/update_need.h"
#include "flows/billboard.h"
#include "flows/legacy_driver.h"
#include "flows/second_spi.h"
#include "flows/settings_loader.h"
#include "command_line.h"

namespace {

// No program path is longer; a longer answer is taken for a failing call.
constexpr size_t kLongestToolPath = size_t{1} << 16;

// Drive ("X:" or nothing) and folder (through the last separator) of the program's path.
std::string Working_Folder_Of(const std::string& toolPath) {
  size_t rest = toolPath.size() >= 2 && toolPath[1] == ':' ? 2 : 0;
  const size_t cut = toolPath.find_last_of("/\\");
  if (cut == std::string::npos || cut < rest) return toolPath.substr(0, rest);
  return toolPath.substr(0, cut + 1);
}

// The full path of the program, the buffer grown while the system reports it cut short; empty
// when it cannot be named.
std::string Tool_Path() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) return path.substr(0, n);
    if (path.size() >= kLongestToolPath) return std::string();
    path.resize(path.size() * 2);
  }
}

void Clear_Tables() {
  for (ChipRecord& r : gHubRec) r = {};
  for (ChipRecord& r : gPdRec) r = {};
  for (ChipRecord& r : gDpRec) r = {};
  for (ChipRecord& r : gVmm6Rec) r = {};
  for (SignEntry& e : gSignTable) e = {};
  for (CopyEntry& e : gCopyTable) e = {};
}

RunResult Value(uint32_t value) { return {value, ResultValue}; }
RunResult Pass_Fail(int result) { return {result == 1 ? 1u : 0u, ResultPassFail}; }

}  // namespace

RunResult Loader_Failure_Result(bool parsed) {
  if (parsed) {
    switch (gEarlyFunction) {
      // Only an image or CRC-16 file that was written whole counts as success; the builders
      // printed why one was not.
      case EarlyFunctionPdImage:
      case EarlyFunctionCrc16File: return {gEarlyFunctionResult ? 1u : 0u, ResultPassFail};
      case EarlyFunctionBinVersion: return Bin_Version_Of(gEarlyFunctionResult, gPdRec[1]);
      default: break;
    }
  }
  Console_Print("Setting File Error, Exit\n");
  return {0, ResultPassFail};
}

RunResult Check_FW_Update_Switch(UsbDevice& device, uint8_t index) {
  uint32_t inRom = 0;
  if (!Find_Target_Device(device, index, 0, &inRom, 0)) {
    Close_USB_Device(device);
    return {0, ResultPassFail};
  }
  Read_Check_Versions(device.WinUsbHandle, inRom);
  Close_USB_Device(device);
  // 1 (update needed) is mapped like a pass, 3 (not needed) stays as it is, 0 (not known) like a
  // fail.
  return {Need_FW_Update_Mode(1), ResultPassFail};
}

RunResult Device_Query_Switch(UsbDevice& device, uint8_t index) {
  uint32_t inRom = 0;
  if (!Find_Target_Device(device, index, 0, &inRom, 0)) {
    Close_USB_Device(device);
    return Not_Read();
  }
  RunResult result = Not_Read();  // /F2, /F3 read nothing
  switch (ControlMode) {
    case CM_QUERY_PD: result = Version_Of(gPdRec[index]); break;
    case CM_QUERY_DP: result = Version_Of(gDpRec[1]); break;
    case CM_QUERY_VMM6: result = Version_Of(gVmm6Rec[1]); break;
    case CM_QUERY_BCD_DEVICE: result = Value(gPdRec[1].BcdDevice); break;  // the search read the descriptor
    case CM_QUERY_HUB1:
      Get_Hub_SPI_Version(device.WinUsbHandle, 1, 0, DbgMsg != 0);
      result = Version_Of(gHubRec[1]);
      break;
    default:
      if ((ControlMode & CM_QUERY_SECOND_SPI) == CM_QUERY_SECOND_SPI) {
        bool found = false;
        const uint32_t version =
            Second_SPI_GetVer(device.WinUsbHandle, static_cast<uint8_t>(ControlMode & CM_TARGET_BITS), &found);
        result = {version, ResultValue, found};
      }
      break;
  }
  Close_USB_Device(device);
  return result;
}

RunResult File_Version_Switch(uint8_t index) {
  switch (ControlMode) {
    // The version reads found nothing for an index out of range; its record is never touched.
    case CM_FILE_PD: {
      const uint32_t version = Get_PD_Bin_Version(index);
      return index >= 1 && index <= PD_BIN_INDEX_MAX ? Bin_Version_Of(version, gPdRec[index]) : Not_Read();
    }
    case CM_FILE_HUB1: return Bin_Version_Of(Get_Hub_Bin_Version(1), gHubRec[1]);
    case CM_FILE_DP: return Bin_Version_Of(Get_DP_Bin_Version(1), gDpRec[1]);
    case CM_FILE_VMM6: return Bin_Version_Of(Get_VMM_Bin_Version(), gVmm6Rec[1]);
    default: return Not_Read();  // /B2, /B3 read nothing
  }
}

RunResult Info_Area_Switch(UsbDevice& device) {
  uint32_t inRom = 0;
  if (!Find_Target_Device(device, 1, 0, &inRom, 0)) {
    Close_USB_Device(device);
    return Pass_Fail(0);
  }
  if (!inRom && !Switch_To_Rom_Code(device, 1)) return Pass_Fail(0);
  const WINUSB_INTERFACE_HANDLE handle = device.WinUsbHandle;
  const uint8_t function = static_cast<uint8_t>(ControlMode >> 8);
  int result = 0;
  if (ControlMode & CM_WRITE_BIT) {
    if (!NeedMathChallenge || Unlock_Check(handle, UnlockPlaceInfoWrite))
      result = Write_PD_Info_Exe(handle, 1, 0, function, gInfoArg);
  } else {
    result = Check_PD_Info_Exe(handle, 1, 0, function, gInfoArg, gInfoArgGiven);
  }
  Close_USB_Device(device);
  return Pass_Fail(result);
}

RunResult Gpio_Switch(UsbDevice& device) {
  uint32_t inRom = 0;
  if (!Find_Target_Device(device, 1, 0, &inRom, 0)) {
    Close_USB_Device(device);
    return Pass_Fail(0);
  }
  const uint8_t gpio = Cm_Gpio_Pin(ControlMode);
  const uint8_t level = (ControlMode & CM_WRITE_BIT) ? 1 : 0;
  const int result = Set_GPIO(device.WinUsbHandle, gpio, level);
  Close_USB_Device(device);
  return Pass_Fail(result);
}

RunResult Reset_Register_Switch(UsbDevice& device, uint8_t index) {
  uint32_t inRom = 0;
  if (!Find_Target_Device(device, index, 0, &inRom, 0)) {
    Close_USB_Device(device);
    return Pass_Fail(0);
  }
  const WINUSB_INTERFACE_HANDLE handle = device.WinUsbHandle;
  RunResult result = Pass_Fail(0);
  if ((ControlMode & CM_RESET_FUNCTION) == CM_RESET_FUNCTION) {
    const ChipEntry* chip = Chip_Entry(gPdRec[index].FoundPid);
    if (chip && !chip->ResetsToFirmware) {
      Console_Print("QMPDA_Not_Support_Reset_To_FW_Mode\n");
    } else {
      VDR_Reset(handle);  // the device may leave the bus before it answers
      result = Pass_Fail(1);
    }
  } else if ((ControlMode & CM_READ_REG_FUNCTION) == CM_READ_REG_FUNCTION) {
    // A failed read and a register that holds 0 both give 0; only the read tells them apart.
    if (RWRegEnable && Read_Reg(handle, gRegAddress, &gRegValue, 1)) result = Value(gRegValue);
    else result = Not_Read();
  } else if ((ControlMode & CM_WRITE_REG_FUNCTION) == CM_WRITE_REG_FUNCTION) {
    if (RWRegEnable) result = Pass_Fail(Write_Reg(handle, gRegAddress, gRegValue, 1));
  }
  Close_USB_Device(device);
  return result;
}

uint32_t Console_Main(int argc, char* argv[]) {
  // Every relative file name resolves against the program's folder: one that cannot be named or
  // entered ends the run, rather than leaving the files to whatever folder is current.
  const std::string toolPath = Tool_Path();
  if (toolPath.empty()) {
    Console_Print("    Get_Tool_Path_Fail\n");
    return Finish_Result(Pass_Fail(0), ResultMapConsole);
  }
  Console_Print("ToolPath   = %s\n", toolPath.c_str());
  const std::string workingDir = Working_Folder_Of(toolPath);
  Console_Print("WorkingDir = %s\n", workingDir.c_str());
  if (!SetCurrentDirectoryA(workingDir.c_str())) {
    Console_Print("    Illegal_Working_Path.\n");
    return Finish_Result(Pass_Fail(0), ResultMapConsole);
  }

  Clear_Tables();

  bool parsed = Get_Control_Mode_Input(argc, argv);
  // The working folder is known now (/PATH may have changed it): an earlier run's Result.txt
  // goes before anything that can fail or take time.
  Begin_Run_In_Folder();
  bool loaded = false;
  if (!parsed) {
    Console_Print("    Get_Control_Mode_Input_Fail\n");
  } else {
    ProgressSink.Window = ghWnd;
    loaded = Load_Settings();
  }
  Print_Banner(BuildLevel, CustomerId);
  if (!loaded) return Finish_Result(Loader_Failure_Result(parsed), ResultMapConsole);

  uint8_t index = static_cast<uint8_t>((ControlMode & CM_DEVICE_INDEX_BITS) >> 4);
  if (ControlMode != 0 && index == 0) {
    index = 1;
    Console_Print("    Control_Mode_Default_PD1\n");
  }

  if (Checklibusb) {
    const LegacyDriverFolder folder = Check_Legacy_Driver();
    if (folder != LegacyFolderKept) {
      // Result.txt belongs in the working folder: after that was lost no other folder takes it.
      if (folder == LegacyFolderLost) OutputResult = 0;
      return Finish_Result(Pass_Fail(0), ResultMapConsole);
    }
  }

  UsbDevice device;
  const RunResult result = Console_Job(device, index);
  Close_USB_Device(device);
  return Finish_Result(result, ResultMapConsole);
}

RunResult Console_Job(UsbDevice& device, uint8_t index) {
  if ((ControlMode & CM_CHECK_FW) == CM_CHECK_FW) return Check_FW_Update_Switch(device, index);
  if (ControlMode & CM_DEVICE_QUERY_GROUP) return Device_Query_Switch(device, index);
  if (ControlMode & CM_FILE_VERSION_GROUP) return File_Version_Switch(index);
  if (ControlMode & CM_INFO_AREA_GROUP) return Info_Area_Switch(device);
  if (ControlMode & CM_GPIO_GROUP) return Gpio_Switch(device);
  if (ControlMode & CM_RESET_REGISTER_GROUP) return Reset_Register_Switch(device, index);
  return Run_Flow(device, index, RunFlowOptions{});
}

bool RegRW_CMD(int argc, char* argv[]) {
  if (argc != 2) {
    Console_Print("RegRW_CMD_Error, Exit\n");
    return false;
  }
  // The parser upper-cases its first argument in place, so it gets copies it may change.
  char program[] = "tool.exe";
  char sw[] = "/WRREG";
  char reg[] = "2A16";
  char value[MAX_PATH] = {};
  std::snprintf(value, sizeof value, "%s", argv[1]);
  char* args[] = {program, sw, reg, value, nullptr};
  bool ok = Get_Control_Mode_Input(4, args) && Load_Settings();
  RWRegEnable = 1;
  return ok;
}
