// The Setting.ini loaders, the console's and the dialog's, on a fuzzed file. Byte 0 of the input
// picks the loader (bit 2) and, for the console, the command-line switch it sees (bits 0-1); the
// rest is the file. What must hold, from the loading rules rather than from the loader's code:
// - every text setting and record path ends inside its variable;
// - a load that goes on has at most one special function, one device, the PD IDs, no same-ID
//   count above 4, no direct download onto a shared hub or VMM6 flash, and (console) a PD file
//   that opens when the run needs one; the dialog never opens it, so never says it does not open;
// - SetBinFlagOnly alone ends the load (both loaders) with nothing printed of its own: at most
//   the settings dump;
// - the other special functions that need no device end the console's load and let the
//   dialog's go on, with the description of the function in the path box;
// - any other stop is a refusal whose last line is one of the refusal texts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/control_mode.h"
#include "base/ini_file.h"
#include "base/settings.h"
#include "flows/settings_loader.h"
#include "fuzz_support.h"
#include "protocol/build_constants.h"

namespace {

// No switch, /U, /F0 and /WRSN: the run flow, a device query and a Billboard write.
constexpr uint32_t kModes[] = {0, CM_UPDATE, CM_QUERY_PD, CM_WRITE_SN};

// The loaders' refusals, each the whole last line it prints.
constexpr const char* kRefusals[] = {
    "\nProtection: Insufficient_Permission_S.\n", "\nProtection: Insufficient_Permission_1.\n",
    "\nProtection: Multi_Special_Function_Selected.\n", "PD1_Bin_error\n", "SameID_Num_Error\n",
    "SameID_SetAdr_Error\n", "SameID_Share_Error\n", "SameID_Single_Error\n",
    "PD_Tool_Only_Support_1_Device_Number.\n", "PD1_Config_Error\n", "HubPDShare_Download_Protect_Error\n",
    "VMM6_Download_Protect_Error\n", "LocationID_Multi_Error\n", "PD1_Bin_Error\n", "Hub1_Bin_Error\n",
    "VMM6_Bin_Error\n", "DP1_Bin_Error\n"};
constexpr const char* kDumpEnd = "----- Setting_From_Setting.ini, End   -----\n";

bool Ends_Inside(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }
bool Ends_With(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
// The last line, line end included.
std::string Last_Line(const std::string& text) {
  const size_t from = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
  return from == std::string::npos ? text : text.substr(from + 1);
}

bool Is_Refusal(const std::string& printed) {
  for (const char* r : kRefusals)
    if (Ends_With(printed, r)) return true;
  // A job key whose number does not fit names itself.
  if (Ends_With(printed, "_Value_Range_Error\n")) return true;
  return Last_Line(printed).rfind("Protection : FW_Open_Fail: ", 0) == 0;
}

void Check_Records(const ChipRecord* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    FUZZ_CHECK(Ends_Inside(table[i].FwPath, kPathLength));
    FUZZ_CHECK(Ends_Inside(table[i].ChipName, kPathLength));
  }
}

// The description the dialog's path box shows for the one special function set, or null when
// that function has none (then the box keeps what it held: empty at start-up, or PD1Bin).
const char* Description(const char* pd1Bin) {
  if (CreatePDImgOnly) return "Generate Image Only";
  if (CreateCRC16Only) return "Generate CRC16 Only";
  if (ReadBinOnly) return "Read BinFile Version Only";
  if (ReadVerOnly) return "Read Firmware Version Only";
  if (BackUpOnly) return "Backup Firmware Only";
  if (FlashDumpOnly) return "Dump SPI Flash Data Only";
  if (CleanFlashOnly) return "Clean SPI Flash Data Only";
  if (QCModeOnly == 1) return "Check PD Speed Only ( Disabled )";
  if (QCModeOnly == 3) return "Check PD Version Only";
  if (I2CTestOnly) return "USB to I2C Test Only";
  if (FuncTestOnly) return pd1Bin;  // replaced at once by the PD file's path, or "NA"
  if (SCYUpdateOnly) return ScyImgFilePath;
  if (SecondSPIReadVerOnly) return "2nd SPI Read Version Only";
  if (SecondSPIBackUpOnly) return "2nd SPI Backup Only";
  if (SecondSPIUpdateOnly) return "2nd SPI Update Only";
  if (SecondSPIDumpOnly) return "2nd SPI Dump Only";
  return nullptr;
}

// The loader's special functions write their files into the working folder: start each input
// with only the settings file there.
void Clear_Folder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Fuzz_Folder(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const bool dialog = data[0] & 4;
  Fuzz_Reset();
  Fuzz_Enter_Folder();
  Clear_Folder();
  Fuzz_Write("Setting.ini", data + 1, size - 1);
  ControlMode = dialog ? 0 : kModes[data[0] & 3];
  std::strcpy(gIniPath, "Setting.ini");

  const bool goesOn = dialog ? Dlg_Load_Settings() : Load_Settings();
  Fuzz_Enter_Folder();
  const std::string& printed = Fuzz_Printed();

  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& e = gSettingTable[i];
    if (e.Kind == SettingText && e.Address) FUZZ_CHECK(Ends_Inside(static_cast<const char*>(e.Address), e.Width));
  }
  Check_Records(gHubRec, sizeof gHubRec / sizeof gHubRec[0]);
  Check_Records(gPdRec, sizeof gPdRec / sizeof gPdRec[0]);
  Check_Records(gDpRec, sizeof gDpRec / sizeof gDpRec[0]);
  Check_Records(gVmm6Rec, sizeof gVmm6Rec / sizeof gVmm6Rec[0]);
  for (const SignEntry& s : gSignTable) FUZZ_CHECK(Ends_Inside(s.Path, kPathLength));
  if (dialog) FUZZ_CHECK(printed.find("FW_Open_Fail") == std::string::npos);

  // A job key out of its width is refused before any rule below is looked at.
  if (Ends_With(printed, "_Value_Range_Error\n")) {
    FUZZ_CHECK(!goesOn);
    return 0;
  }
  char pd1Bin[kPathLength];
  Ini_Get_String_Default("Config", "PD1Bin", pd1Bin, kTextLookupSize, "NA", "Setting.ini");
  const uint32_t specials = Count_Special_Functions();
  const bool signGate = BuildLevel < 0xF0 && CreateECDSASignOnly != 0;
  const bool early = CreatePDImgOnly || CreateCRC16Only || ReadBinOnly;

  if (!signGate && specials == 1 && SetBinFlagOnly != 0) {
    FUZZ_CHECK(!goesOn);
    FUZZ_CHECK(printed.empty() || (DbgMsg != 0 && Ends_With(printed, kDumpEnd)));
    return 0;
  }
  if (!signGate && specials == 1 && early) {
    FUZZ_CHECK(goesOn == dialog);
    if (ReadBinOnly && std::strcmp(pd1Bin, "NA") == 0) FUZZ_CHECK(Ends_With(printed, "PD1_Bin_error\n"));
    if (dialog) FUZZ_CHECK(std::strcmp(gPdRec[1].FwPath, Description(pd1Bin)) == 0);
    return 0;
  }
  if (!goesOn) {
    FUZZ_CHECK(Is_Refusal(printed));
    return 0;
  }
  FUZZ_CHECK(!signGate && specials <= 1);
  FUZZ_CHECK(DeviceNum == 1 && SameIDFWMode < 5);
  FUZZ_CHECK(!DirectDownload || (!HubPDShareSPI && !PDVMM6ShareSPI));
  const ChipRecord& pd = gPdRec[1];
  FUZZ_CHECK(pd.Vid != 0 && pd.Pid != 0 && pd.RomVid != 0 && pd.RomPid != 0);
  if (PD_File_Needed(ControlMode)) {
    FUZZ_CHECK(std::strcmp(pd.FwPath, pd1Bin) == 0);
    if (!dialog) {
      std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pd.FwPath, "rb"), std::fclose);
      FUZZ_CHECK(f != nullptr);
    }
  } else if (dialog) {
    const char* text = Description(pd1Bin);
    FUZZ_CHECK(std::strcmp(pd.FwPath, text ? text : "") == 0);
  }
  return 0;
}
