#include "flows/run_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>

#include "protocol/build_constants.h"
#include "protocol/chip_catalogue.h"
#include "protocol/register_map.h"
#include "win32/win_clock.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "security/ecdsa_image.h"
#include "target/device_control.h"
#include "target/device_search.h"
#include "target/device_version.h"
#include "target/hub_version.h"
#include "target/unlock.h"
#include "target/update_need.h"
#include "flows/function_test.h"
#include "flows/pd_backup.h"
#include "flows/pd_update.h"
#include "flows/same_id_mode.h"
#include "flows/second_spi.h"
#include "flows/security_zone.h"
#include "flows/whole_image.h"

namespace {

constexpr int kRomWaitAttempts = 5;
constexpr DWORD kRomWaitMs = 3000;
constexpr DWORD kGpio8SettleMs = 1000;
constexpr uint8_t kLastDeviceIndex = 4;
constexpr uint8_t kGpio8 = 8;
constexpr uint8_t kLevelLow = 0;

// One device's pass: its result, and whether the flow stops after it.
struct DeviceStep {
  RunResult Result;
  bool EndsFlow;
};

DeviceStep Ends(RunResult result) { return {result, true}; }
DeviceStep Ends(uint32_t value, ResultKind kind = ResultPassFail) { return {{value, kind}, true}; }

const char* Level_Line(uint8_t level) {
  if (level >= 0xF0) return "================ LEVEL-S ================\n";
  if (level >= 0x30) return "================ LEVEL-3 ================\n";
  if (level >= 0x20) return "================ LEVEL-2 ================\n";
  if (level >= 0x10) return "================ LEVEL-1 ================\n";
  return "================ LEVEL-0 ================\n";
}

const char* Customer_Line(uint32_t customer) {
  switch (customer) {
    case CUSTOMER_BRUX: return "================= BRUX ==================\n";
    case CUSTOMER_PAVINE: return "================ PAVINE =================\n";
    case CUSTOMER_MOLTA: return "================= MOLTA =================\n";
    case CUSTOMER_GORMANT: return "================ GORMANT ================\n";
    case CUSTOMER_TESK: return "================= TESK ==================\n";
    default: return nullptr;
  }
}

// QC mode: the versions against the targets (3) or the UFP status (4); the next device follows
// whatever either gave.
DeviceStep QC_Mode(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint32_t inRom) {
  Console_Print("\tQC_Mode:\n");
  if (QCModeOnly == 3) {
    // The search reads the shared chips' versions only for other jobs: read them for the check.
    Read_Shared_Chip_Versions(handle, inRom);
    uint32_t match = index < kPdRecords && Version_Matches(gPdRec[index], TargetPDVer) ? 1 : 0;
    if (PDDPShareSPI && !Version_Matches(gDpRec[1], TargetDPVer)) match = 0;
    if (PDVMM6ShareSPI && !Version_Matches(gVmm6Rec[1], TargetVMMVer)) match = 0;
    Console_Print("QC_Ver_Sts:%X\n", match);
    return {{match, ResultPassFail}, false};
  }
  if (QCModeOnly == 4) {
    Console_Print("QC_UFP_Sts:%X\n", gUfpStatus[index]);
    return {{gUfpStatus[index], ResultValue, gUfpStatusRead[index] != 0}, false};
  }
  Console_Print("QC_Unsupport\n");
  return Ends(0);
}

// Whether the search found every version it read for ReadVerOnly: the running PD firmware's
// (none in ROM code) and, on device 1, those of the chips that share the flash.
bool Versions_Read(uint8_t index) {
  if (index >= kPdRecords || !gPdRec[index].FwVersionFound) return false;
  if (index != 1) return true;
  if (PDVMM6ShareSPI && !gVmm6Rec[1].FwVersionFound) return false;
  return !PDDPShareSPI || gDpRec[1].FwVersionFound;
}

// A job on the second SPI port, on the device as the search found it.
DeviceStep Second_Spi_Job(WINUSB_INTERFACE_HANDLE handle) {
  Console_Print("QMPDB_2nd_SPI_Use_Index_2, ForPD=%d, ForHub=%d\n", SecondSPIForPD, SecondSPIForHub);
  const uint32_t chip = gPdRec[1].ProjectId >> 16;
  if (!Chip_Has_Second_Spi(static_cast<uint16_t>(chip))) {
    Console_Print("Not_Support, PID=%04X, FWVer=%08X\n", chip, gPdRec[1].FwVersion);
    return Ends(0);
  }
  if (SecondSPIReadVerOnly) {
    bool found = false;
    const uint32_t version = Second_SPI_GetVer(handle, SecondSPIReadVerOnly, &found);
    return Ends(RunResult{version, ResultValue, found});
  }
  if (SecondSPIBackUpOnly) return Ends(static_cast<uint32_t>(Second_SPI_BackUp(handle, SecondSPIBackUpOnly, 0)));
  if (SecondSPIUpdateOnly) return Ends(static_cast<uint32_t>(Second_SPI_Update(handle, SecondSPIUpdateOnly, 0)));
  return Ends(static_cast<uint32_t>(Second_SPI_Dump(handle, SecondSPIDumpOnly, 0)));
}

// Steps 3.1 to 3.14 for one device index; the device is closed by the caller.
DeviceStep Run_Device(UsbDevice& device, uint8_t index, const RunFlowOptions& options) {
  uint32_t inRom = 0;
  if (!Find_Target_Device(device, index, 0, &inRom, 0)) {
    Console_Print("Search_Fail\n");
    return Ends(0);
  }
  if (QCModeOnly) return QC_Mode(device.WinUsbHandle, index, inRom);
  if (FuncTestOnly >= 0x80) {
    Console_Print("Device_Function_Test_0x%02X\n", FuncTestOnly);
    return Ends(static_cast<uint32_t>(Function_Test(device.WinUsbHandle, FuncTestOnly)));
  }
  if (I2CTestOnly) return Ends(static_cast<uint32_t>(I2C_Test(device.WinUsbHandle, I2CTestOnly)));
  if (CreateECDSASignOnly)
    return Ends(static_cast<uint32_t>(SCYIC_Create_ECDSA_Image_From_FW(device.WinUsbHandle, CreateECDSASignOnly)));
  if (SCYUpdateOnly) return Ends(static_cast<uint32_t>(SCYIC_ECDSA_Update(device.WinUsbHandle, index, 0)));
  if (SecondSPIReadVerOnly || SecondSPIBackUpOnly || SecondSPIUpdateOnly || SecondSPIDumpOnly)
    return Second_Spi_Job(device.WinUsbHandle);

  if (!inRom && !ReadVerOnly) {
    // The search in ROM code records the ROM code's version answer; the no-downgrade check
    // compares with the firmware the device was found running.
    const uint32_t runningVersion = index < kPdRecords ? gPdRec[index].FwVersion : 0;
    const uint8_t runningFound = index < kPdRecords ? gPdRec[index].FwVersionFound : 0;
    const uint8_t runningUnread = index < kPdRecords ? gPdVersionUnread[index] : 0;
    if (!Switch_To_Rom_Code(device, index)) return Ends(0);
    if (index < kPdRecords) {
      gPdRec[index].FwVersion = runningVersion;
      gPdRec[index].FwVersionFound = runningFound;
      gPdVersionUnread[index] = runningUnread;
    }
  }
  WINUSB_INTERFACE_HANDLE handle = device.WinUsbHandle;

  if (ForceGPIO8Low) {
    Sleep(kGpio8SettleMs);
    Set_GPIO(handle, kGpio8, kLevelLow);
    Sleep(kGpio8SettleMs);
  }

  if (ReadSPIHubFWOnly) {
    Get_Hub_SPI_Version(handle, index, ReadSPIHubFWOnly, DbgMsg != 0);
    return Ends(index < kHubRecords ? Version_Of(gHubRec[index]) : Not_Read());
  }
  if (ReadSPIPDFWOnly) {
    Get_PD_SPI_Version(handle, index, ReadSPIPDFWOnly, DbgMsg != 0);
    return Ends(Version_Of(gPdRec[index]));
  }
  if (ReadSPIDPFWOnly) {
    Get_DP_SPI_Version(handle, index, ReadSPIDPFWOnly, DbgMsg != 0);
    return Ends(index < std::size(gDpRec) ? Version_Of(gDpRec[index]) : Not_Read());
  }

  // A device that still runs its firmware is unlocked around an operation that writes.
  bool exchange = false;
  if (NeedMathChallenge) {
    uint8_t runState = 0xFF;
    bool runsFirmware = !Read_Reg(handle, REG_RUN_STATE, &runState, 0) || (runState & RUN_STATE_FIRMWARE);
    exchange = runsFirmware && !ReadVerOnly && !BackUpOnly && !FlashDumpOnly;
    if (exchange && !Unlock_Check(handle, UnlockPlaceRunFlow)) return Ends(0);
  }

  RunResult result;
  if (ReadVerOnly) {
    // ROM code runs no firmware, so there is no running version to read; say so.
    if (index < kPdRecords && gRunState[index] == RunStateRomCode)
      Console_Print("    Device_In_Rom_Code, No_FW_Version.\n");
    result = {Versions_Read(index) ? 1u : 0u, ResultPassFail};  // the search read and printed them
  } else if (BackUpOnly) {
    result = {static_cast<uint32_t>(PD_FW_Backup(handle, index, 0)), ResultPassFail};
  } else if (CleanFlashOnly) {
    result = {static_cast<uint32_t>(PD_Clean_Flash(handle, index, CleanFlashOnly, 0, Asks_On_Console(options))),
              ResultPassFail};
  } else if (FlashDumpOnly) {
    result = {static_cast<uint32_t>(PD_Flash_Dump(handle, index, FlashDumpOnly, 0)), ResultPassFail};
  } else if (DownloadImageOnly) {
    result = {static_cast<uint32_t>(Download_Image(handle, index, DownloadImageOnly, 0)), ResultPassFail};
  } else if (DirectDownload) {
    result = {static_cast<uint32_t>(PD_FW_Download(handle, index, 0, options.Pd1Path)), ResultPassFail};
  } else {
    result = {static_cast<uint32_t>(PD_FW_Update(handle, index, 0, options.Pd1Path)), ResultPassFail};
  }

  if (exchange) Math_Challenge_Lock(handle);
  return {result, result.Value != 1};
}

}  // namespace

void Print_Banner(uint8_t level, uint32_t customer, const char* toolLine) {
  Console_Print("=========================================\n");
  Console_Print("%s", toolLine);
  Console_Print("=                                       =\n");
  Console_Print("=              Ardo Quenvil             =\n");
  Console_Print("=               2023.08.30              =\n");
  Console_Print("=========================================\n");
  Console_Print("%s", Level_Line(level));
  const char* customerLine = Customer_Line(customer);
  if (DbgMsg && customerLine) Console_Print("%s", customerLine);
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  Console_Print("==== LocalTime: %04d/%02d/%02d, %02d:%02d:%02d ====\n", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
}

namespace {

// Empties the regular file Result.txt (never a pipe or a device) and writes `text` into it; 1 when
// all of it is there.
int Rewrite_Result_In_Place(const char* text, size_t length) {
  const int fd = open(kResultFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0;
  size_t done = 0;
  while (ok && done < length) {
    const ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok ? 1 : 0;
}

}  // namespace

void Begin_Run_In_Folder() {
  if (unlink(kResultFile) != 0 && errno != ENOENT) Rewrite_Result_In_Place("", 0);
  Remove_Stale_Temporaries(".");
}

void Write_Result_File(uint32_t result) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "0x%08X", result);
  {
    ReplacingFile file(kResultFile);
    if (file.Commit(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n))) return;
  }
  // A folder that takes no new file, or will not let this run replace the Result.txt there (a
  // shared folder with the sticky bit, the file another user's), may still let it be written.
  if (Rewrite_Result_In_Place(text, static_cast<size_t>(n))) return;
  // A result file of an earlier run must not stand for this one: take it away, or empty it
  // where the folder lets nothing be removed.
  struct stat st {};
  if (unlink(kResultFile) == 0 || lstat(kResultFile, &st) != 0 || !S_ISREG(st.st_mode)) {
    Console_Print("    Write_Result_File_Fail, No_Result_File.\n");
    return;
  }
  if (Rewrite_Result_In_Place("", 0)) {
    Console_Print("    Write_Result_File_Fail, Result_File_Emptied.\n");
    return;
  }
  Console_Print("    Write_Result_File_Fail, Old_Result_File_Left.\n");
}

uint32_t Finish_Result(const RunResult& result, ResultMapping mapping) {
  uint32_t value = result.Value;
  // What a reader left behind a read that failed is no value: a value not read gives 0.
  if (result.Kind == ResultValue && !result.ValueRead) value = 0;
  if (ReturnZeroAsOK && result.Kind == ResultValue && !result.ValueRead) {
    // Nothing was read: a failure, never a value that could pass for the success code.
    Console_Print("Failed, ");
    if (mapping == ResultMapConsole) value = 1;
  } else if (ReturnZeroAsOK && result.Kind == ResultPassFail && value <= 1) {
    Console_Print(value == 1 ? "Success, " : "Failed, ");
    if (mapping == ResultMapConsole) value = value == 1 ? 0 : 1;
  }
  Console_Print("Return_Value = 0x%X\n", value);
  if (OutputResult) Write_Result_File(value);
  return value;
}

int Wait_ROM_Mode_Device(UsbDevice& device, uint8_t index, const DeviceLocation& at) {
  for (int attempt = 0; attempt < kRomWaitAttempts; ++attempt) {
    uint32_t inRom = 0;
    if (Find_Switched_Device(device, index, at, &inRom) && inRom) return 1;
    // Also a search that gave up on a flipped cable may hold the device.
    Close_USB_Device(device);
    Sleep(kRomWaitMs);
  }
  return 0;
}

int Switch_To_Rom_Code(UsbDevice& device, uint8_t index) {
  // The device that comes back is known by where it sits: its IDs change with the switch, and a
  // device of the same IDs may already run its ROM code elsewhere.
  DeviceLocation at;
  if (!Read_Device_Location(device, &at)) {
    Console_Print("    Registry_Location_Not_Found\n");
    Close_USB_Device(device);
    return 0;
  }
  // Its result is not used: a device that refused the switch does not come back in ROM code.
  Reset_To_Default_Mode(device.WinUsbHandle, 0);
  Close_USB_Device(device);
  return Wait_ROM_Mode_Device(device, index, at);
}

RunResult Run_Flow(UsbDevice& device, uint8_t index, const RunFlowOptions& options) {
  ProgressSink.StepWindow = options.StepWindow;
  // The host-side tests need no device.
  if (FuncTestOnly >= 1 && FuncTestOnly <= 0x7F) return {static_cast<uint32_t>(Function_Test(nullptr, FuncTestOnly))};
  if (SameIDFWMode) return Same_ID_Mode(device, options);

  uint8_t first = index ? index : 1;
  uint8_t last = index ? index : DeviceNum;
  if (last > kLastDeviceIndex) last = kLastDeviceIndex;
  RunResult result;
  for (uint8_t i = first; i <= last; ++i) {
    DeviceStep step = Run_Device(device, i, options);
    Close_USB_Device(device);
    result = step.Result;
    if (step.EndsFlow) break;
  }
  return result;
}
