/*
 * Loads the settings file into the setting table and decides whether a run may go on.
 * Load_Settings runs the steps in a fixed order inside one IniLoadScope: the size guard, reading
 * every setting, the key width check, the edition rules, clearing for a switch, the optional dump,
 * the single-function check and the early functions. After those come the device checks, then
 * either the needed-file or the unneeded-file branch. Each int step returns 1 to go on, or prints
 * a refusal and returns 0, which ends the load. gEarlyFunction and gEarlyFunctionResult are reset
 * at the start of each load, so they describe only that load.
 */
#include "flows/settings_loader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "protocol/build_constants.h"
#include "base/control_mode.h"
#include "base/host_file.h"
#include "base/ini_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"
#include "files/image_builder.h"

// Set by Run_Early_Special_Function; reset by each load and by Reset_Settings_Loader.
uint8_t gEarlyFunction = EarlyFunctionNone;
uint32_t gEarlyFunctionResult = 0;

namespace {

// Editions from this level on may sign images.
constexpr uint8_t kSigningLevel = 0xF0;
// A function test value that also counts as signing, so it is held to the signing level.
constexpr uint8_t kSigningFunctionTest = 0x84;
// SameIDFWMode must stay below this value: 1 to 4 pass, and 5 is refused.
constexpr uint8_t kSameIdMax = 5;

uint32_t Number_Of(const char* key) { return Setting_Get_Number(Setting_Find(key)); }

// Looks an on-demand path up into its variable; "NA" when the key is missing.
bool Lookup_Path(const char* key, const char* file) {
  // A key with no table entry, or with no variable to write into, is reported missing without
  // reading the file. Otherwise the read's own result decides.
  const SettingEntry* e = Setting_Find(key);
  if (!e || !e->Address) return false;
  return Ini_Get_String_Default(kSettingSection, key, static_cast<char*>(e->Address), kTextLookupSize, kTextDefault,
                                file);
}

void Print_Numbers(const char* const* keys, size_t count) {
  for (size_t i = 0; i < count; ++i) Console_Print("    %s=%X\n", keys[i], Number_Of(keys[i]));
}

// A shared chip's file: looked up, printed and counted in the progress total.
int Check_Shared_File(const char* key, const char* missing, const char* found, const char* path, const char* file) {
  if (!Lookup_Path(key, file)) {
    Console_Print("%s", missing);
    return 0;
  }
  Console_Print(found, path);
  // Each shared chip adds 100 to the total that Check_Needed_Files set just before: one device
  // sharing with both hub and DP gives 100 + 100 + 100 = 300.
  ProgressSink.Total += 100;
  return 1;
}

// A second-SPI file: a missing key is reported and the load goes on.
void Report_Second_Spi_File(const char* key, const char* found, const char* missing, const char* path,
                            const char* file) {
  if (Lookup_Path(key, file))
    Console_Print(found, path);
  else
    Console_Print("%s", missing);
}

}  // namespace

void Read_All_Settings(const char* file) {
  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& e = gSettingTable[i];
    // On-demand keys are skipped here; Lookup_Path reads them only when a flow needs them.
    if (e.Flags & SettingOnDemand) continue;
    Setting_Read(&e, file);
  }
}

int Check_Job_Key_Widths(const char* file) {
  for (const char* key : gSpecialFunctionKeys) {
    const SettingEntry* e = Setting_Find(key);
    char text[200];
    // A key absent from the table or from the file is not judged.
    if (!e || !Ini_Find_Value(file, kSettingSection, key, text, sizeof(text))) continue;
    // A switch clears these keys before any of them is used: whatever they hold selects nothing.
    if (ControlMode != 0 && (e->Flags & SettingCleared)) continue;
    uint32_t number = 0;
    bool beyond32 = false;
    // Cut to its width, or read as 0 when it holds no number, a value that selects a job would
    // select none, and the run would update. A value left empty selects none, as it always did.
    // No job number is negative: one wraps around (-1 to 0xFFFFFFFF, -FFFFFFFF to 1) into a job
    // nobody wrote.
    const bool blank = text[strspn(text, " \t\v\f")] == '\0';
    // beyond32 reports a value wider than 32 bits, which no width can hold.
    const bool read = Ini_Get_Hex_Wide(file, kSettingSection, key, &number, &beyond32);
    // The minus sign is judged on the raw text because the number has already wrapped; "-0" reads
    // as 0 and passes.
    const bool negative = text[strspn(text, " \t\n\v\f\r")] == '-' && number != 0;
    // Width is counted in bytes: a 1-byte key holds up to 0xFF, and 0x100 shifted right by 8 gives
    // 1, so it is refused. Widths of 4 or more skip the shift, which would be 32 bits or wider on
    // a 32-bit value.
    const bool fits =
        blank || (read && !beyond32 && !negative && (e->Width >= 4 || number >> (8 * e->Width) == 0));
    if (!fits) {
      Console_Print("%s_Value_Range_Error\n", key);
      // The first key out of range ends the load, and later keys are not checked.
      return 0;
    }
  }
  return 1;
}

int Apply_Edition_Rules(uint8_t level, uint32_t customer) {
  // Function test 0x84 signs an image too.
  if (level < kSigningLevel && (CreateECDSASignOnly != 0 || FuncTestOnly == kSigningFunctionTest)) {
    Console_Print("\nProtection: Insufficient_Permission_S.\n");
    return 0;
  }
  // Any non-zero level below the signing level passes with its settings untouched; only level 0
  // gets the restrictions below.
  if (level != 0) return 1;
  if (FuncTestOnly != 0 || SkipCheckBin != 0 || RWRegEnable != 0) {
    Console_Print("\nProtection: Insufficient_Permission_1.\n");
    return 0;
  }
  // Level 0 forces debug output, the log file and the second-SPI update off, whatever the file
  // said.
  DbgMsg = 0;
  LogFile = 0;
  SecondSPIUpdateOnly = 0;
  // For this customer, level 0 also turns on the second SPI for PD and skipping the ROM jump.
  // Without a switch, it also selects the security-zone update.
  if (customer == CUSTOMER_TESK) {
    SecondSPIForPD = 1;
    SkipJumpRom = 1;
    if (ControlMode == 0) SCYUpdateOnly = 1;
  }
  return 1;
}

void Clear_Switch_Special_Functions() {
  // Load_Settings calls this only when ControlMode is not 0; only entries flagged SettingCleared
  // are zeroed.
  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& e = gSettingTable[i];
    if (e.Flags & SettingCleared) Setting_Set_Number(&e, 0);
  }
}

void Print_Settings_Dump(const char* iniPath) {
  static const char* const kDevice[] = {
      "LogFile",        "DeviceNum",       "PD1VID",           "PD1PID",         "PD1VID2",       "PD1PID2",
      "PD1VID3",        "PD1PID3",         "PD1RomVID",        "PD1RomPID",      "Hub1VID",       "Hub1PID",
      "DP1VID",         "DP1PID",          "HubPDShareSPI",    "PDDPShareSPI",   "DPStrapping",   "Hub1Hub2ShareSPI",
      "Hub12Strapping", "PDVMM6ShareSPI",  "Checklibusb",      "DirectDownload", "DisplayFormalVer",
      "DisplayVPID",    "ForceGPIO1Low",   "ForceGPIO8Low",    "LEDFlicker",     "NeedMathChallenge",
      "NeedUpdateMode", "NoDowngrade",     "OutputProgress",   "OutputResult",   "ResetAfterUpdate",
      "ReturnZeroAsOK", "RWRegEnable",     "SameIDFWMode",     "SkipCheckBin",   "SkipGPIO8Ctl",
      "SkipJumpRom",    "SPIFlashType",    "USBSetAddress",    "VolatileSRWrEn", "WinLocationHub",
      "WinLocationPort", "MacLocationID",
  };
  static const char* const kSpecial[] = {
      "BackUpOnly",       "CleanFlashOnly",   "CreateCRC16Only",  "CreatePDImgOnly", "CreateECDSASignOnly",
      "DownloadImageOnly", "FlashDumpOnly",   "FuncTestOnly",     "I2CTestOnly",     "ReadBinOnly",
      "ReadSPIHubFWOnly", "ReadSPIPDFWOnly",  "ReadSPIDPFWOnly",  "ReadVerOnly",     "SCYUpdateOnly",
      "SetBinFlagOnly",   "QCModeOnly",       "TargetHubVer",     "TargetHub2Ver",   "TargetPDVer",
      "TargetDPVer",
  };
  static const char* const kSecondSpi[] = {
      "2ndSPIForPD",     "2ndSPIForHub",      "2ndSPIBackUpOnly",
      "2ndSPIDumpOnly",  "2ndSPIReadVerOnly", "2ndSPIUpdateOnly",
  };
  Console_Print("----- Setting_From_Setting.ini, Start -----\n");
  Print_Numbers(kDevice, sizeof kDevice / sizeof kDevice[0]);
  // The window handle is shown by its low 32 bits.
  Console_Print("    ghWnd=%X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ghWnd)));
  Console_Print("    gWinMsg=%X\n", gWinMsg);
  Console_Print("    ControlMode=%X\n", ControlMode);
  Console_Print("    IniFile=%s\n", iniPath);
  Print_Numbers(kSpecial, sizeof kSpecial / sizeof kSpecial[0]);
  Console_Print("    TargetVMMer=%X\n", TargetVMMVer);
  Print_Numbers(kSecondSpi, sizeof kSecondSpi / sizeof kSecondSpi[0]);
  Console_Print("----- Setting_From_Setting.ini, End   -----\n");
}

uint32_t Count_Special_Functions() {
  uint32_t count = 0;
  for (const char* key : gSpecialFunctionKeys) {
    // Counts by value, so a key set to any non-zero number counts once.
    if (Number_Of(key) != 0) ++count;
  }
  return count;
}

int Check_Single_Special_Function() {
  // Having no special function set passes; only two or more are refused.
  if (Count_Special_Functions() > 1) {
    Console_Print("\nProtection: Multi_Special_Function_Selected.\n");
    return 0;
  }
  return 1;
}

uint8_t Run_Early_Special_Function(const char* file) {
  gEarlyFunction = EarlyFunctionNone;
  gEarlyFunctionResult = 0;
  // Tried in this order, so the first one set wins. In Load_Settings,
  // Check_Single_Special_Function runs before this.
  if (CreatePDImgOnly != 0) {
    gEarlyFunction = EarlyFunctionPdImage;
    gEarlyFunctionResult = Create_PD_Image() == 1 ? 1 : 0;
  } else if (CreateCRC16Only != 0) {
    gEarlyFunction = EarlyFunctionCrc16File;
    // The CRC-16 setting's own value is passed to Create_CRC16_File, and the result is 1 only when
    // that call returns 1.
    gEarlyFunctionResult = Create_CRC16_File(CreateCRC16Only) == 1 ? 1 : 0;
  } else if (ReadBinOnly != 0) {
    gEarlyFunction = EarlyFunctionBinVersion;
    // The found mark is cleared first, so a missing PD1Bin leaves both the mark and the result at
    // 0.
    gPdRec[1].BinVersionFound = 0;
    if (Lookup_Path("PD1Bin", file))
      gEarlyFunctionResult = Get_PD_Bin_Version(1);
    else
      Console_Print("PD1_Bin_error\n");
  } else if (SetBinFlagOnly != 0) {
    // Only recorded: no work is done, and the result stays 0.
    gEarlyFunction = EarlyFunctionBinFlag;
  }
  return gEarlyFunction;
}

int Check_Device_Settings() {
  if (SameIDFWMode != 0) {
    // The same-ID checks come before the general device-number test, so DeviceNum 2 with
    // SameIDFWMode 2 prints SameID_Single_Error.
    if (SameIDFWMode >= kSameIdMax) {
      Console_Print("SameID_Num_Error\n");
      return 0;
    }
    if (USBSetAddress != 0) {
      Console_Print("SameID_SetAdr_Error\n");
      return 0;
    }
    if (HubPDShareSPI != 0 || PDDPShareSPI != 0 || Hub1Hub2ShareSPI != 0 || PDVMM6ShareSPI != 0) {
      Console_Print("SameID_Share_Error\n");
      return 0;
    }
    if (DeviceNum > 1) {
      Console_Print("SameID_Single_Error\n");
      return 0;
    }
  }
  // Every run needs exactly one device, so DeviceNum 0 is refused here too.
  if (DeviceNum != 1) {
    Console_Print("PD_Tool_Only_Support_1_Device_Number.\n");
    return 0;
  }
  const ChipRecord& pd = gPdRec[1];
  // All four IDs of PD record 1, firmware and ROM, must be set.
  if (pd.Vid == 0 || pd.Pid == 0 || pd.RomVid == 0 || pd.RomPid == 0) {
    Console_Print("PD1_Config_Error\n");
    return 0;
  }
  // Direct download is refused when the PD flash is shared with the hub or the VMM6.
  if (DirectDownload != 0) {
    if (HubPDShareSPI != 0) {
      Console_Print("HubPDShare_Download_Protect_Error\n");
      return 0;
    }
    if (PDVMM6ShareSPI != 0) {
      Console_Print("VMM6_Download_Protect_Error\n");
      return 0;
    }
  }
  return 1;
}

bool PD_File_Needed(uint32_t controlMode) {
  // The job flags are OR-ed, so any non-zero value among them makes the file unneeded, as does a
  // switch in the no-file groups.
  const uint32_t unneeded = ReadVerOnly | BackUpOnly | CleanFlashOnly | FlashDumpOnly | QCModeOnly | I2CTestOnly |
                            FuncTestOnly | CreateECDSASignOnly | ReadSPIHubFWOnly | ReadSPIPDFWOnly |
                            ReadSPIDPFWOnly | SCYUpdateOnly | SecondSPIReadVerOnly | SecondSPIBackUpOnly |
                            SecondSPIUpdateOnly | SecondSPIDumpOnly;
  return unneeded == 0 && (controlMode & CM_NO_FILE_GROUPS) == 0;
}

int Check_Needed_Files(const char* file, bool openPdFile) {
  // A location ID cannot be combined with same-ID mode or with set addresses.
  if (MacLocationID != 0 && (SameIDFWMode != 0 || USBSetAddress != 0)) {
    Console_Print("LocationID_Multi_Error\n");
    return 0;
  }
  const char* pdPath = gPdRec[1].FwPath;
  if (!Lookup_Path("PD1Bin", file)) {
    Console_Print("PD1_Bin_Error\n");
    return 0;
  }
  if (openPdFile) {
    // The file is opened only to prove that it opens; the handle is released at the end of this
    // block.
    HostFile f = Open_Input_File(pdPath);
    if (!f) {
      Console_Print("Protection : FW_Open_Fail: %s\n", pdPath);
      return 0;
    }
  }
  Console_Print("    PD1Bin:  \"%s\"\n", pdPath);
  // SameIDFWMode, when set, replaces the device count: SameIDFWMode 3 gives a total of 300. The
  // shared-chip checks then add to that total.
  if (DeviceNum != 0) ProgressSink.Total = DeviceNum * 100u;
  if (SameIDFWMode != 0) ProgressSink.Total = SameIDFWMode * 100u;
  if (HubPDShareSPI != 0 &&
      !Check_Shared_File("Hub1Bin", "Hub1_Bin_Error\n", "    Hub1Bin: \"%s\"\n", gHubRec[1].FwPath, file))
    return 0;
  if (PDVMM6ShareSPI != 0 &&
      !Check_Shared_File("VMM6Bin", "VMM6_Bin_Error\n", "    VMM6Bin: \"%s\"\n", gVmm6Rec[1].FwPath, file))
    return 0;
  if (PDDPShareSPI != 0 &&
      !Check_Shared_File("DP1Bin", "DP1_Bin_Error\n", "    DP1Bin: \"%s\"\n", gDpRec[1].FwPath, file))
    return 0;
  return 1;
}

int Report_Unneeded_Files(const char* file, bool functionTestPaths) {
  Console_Print("    No_Need_To_Check_Bin_File\n");
  if (functionTestPaths) {
    // The lookup's result is ignored; the path is printed whatever the lookup gave.
    Lookup_Path("PD1Bin", file);
    Console_Print("    PD1Bin: \"%s\"\n", gPdRec[1].FwPath);
    Console_Print("    Text_File_Path:  \"%s\"\n", TextFilePath);
    Console_Print("    Hash_File_Path:  \"%s\"\n", HashFilePath);
    Console_Print("    ScyImgFilePath:  \"%s\"\n", ScyImgFilePath);
  }
  // Second-SPI files are only reported: a missing one prints its error line but does not refuse.
  if (SecondSPIUpdateOnly != 0) {
    if (SecondSPIForPD != 0)
      Report_Second_Spi_File("PD2Bin", "    2ndSPI_PD: \"%s\"\n", "2ndSPI_PD_Error\n", gPdRec[2].FwPath, file);
    if (SecondSPIForHub != 0)
      Report_Second_Spi_File("Hub2Bin", "    2ndSPI_Hub: \"%s\"\n", "2ndSPI_Hub_Error\n", gHubRec[2].FwPath, file);
    if (SecondSPIForVMM6 != 0)
      Report_Second_Spi_File("VMM6Bin2", "    2ndSPI_VMM6: \"%s\"\n", "2ndSPI_VMM6_Error\n", gVmm6Rec[2].FwPath,
                             file);
  }
  return 1;
}

void Describe_Special_Function() {
  struct Description {
    uint32_t set;
    const char* text;
  };
  // The early functions first: after one ran, its text is the one shown.
  const Description kTexts[] = {
      {CreatePDImgOnly, "Generate Image Only"},
      {CreateCRC16Only, "Generate CRC16 Only"},
      {ReadBinOnly, "Read BinFile Version Only"},
      {ReadVerOnly, "Read Firmware Version Only"},
      {BackUpOnly, "Backup Firmware Only"},
      {FlashDumpOnly, "Dump SPI Flash Data Only"},
      {CleanFlashOnly, "Clean SPI Flash Data Only"},
      {QCModeOnly == 1, "Check PD Speed Only ( Disabled )"},
      {QCModeOnly == 3, "Check PD Version Only"},
      {I2CTestOnly, "USB to I2C Test Only"},
      {FuncTestOnly, "Functional Test Only"},
      {SCYUpdateOnly, ScyImgFilePath},
      {SecondSPIReadVerOnly, "2nd SPI Read Version Only"},
      {SecondSPIBackUpOnly, "2nd SPI Backup Only"},
      {SecondSPIUpdateOnly, "2nd SPI Update Only"},
      {SecondSPIDumpOnly, "2nd SPI Dump Only"},
  };
  // The first non-zero entry wins. The QC entries are comparisons, so only QCModeOnly 1 or 3 has a
  // text, and the security-zone entry shows the image path. With nothing set, FwPath is left as it
  // was.
  for (const Description& d : kTexts) {
    if (d.set == 0) continue;
    // snprintf cuts a text longer than FwPath to fit and always ends it with a terminator.
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", d.text);
    return;
  }
}

bool Dlg_Load_Settings() { return Load_Settings(LoaderDialog); }

bool Load_Settings(LoaderProgram program) {
  // Every key of the load comes from one reading of each file.
  const IniLoadScope oneReading;
  const bool dialog = program == LoaderDialog;
  // The dialog has no command line: its settings file is fixed.
  const char* file = dialog ? "Setting.ini" : gIniPath;
  // Cleared before the size guard, so a refused load never reports an earlier load's early
  // function.
  gEarlyFunction = EarlyFunctionNone;
  gEarlyFunctionResult = 0;
  // No real settings file is that large: refused before any of it is read.
  if (Ini_File_Too_Large(file)) {
    Console_Print("Protection : Setting_File_Too_Large: %s\n", file);
    return false;
  }
  Read_All_Settings(file);
  if (!Check_Job_Key_Widths(file)) return false;
  if (!Apply_Edition_Rules(BuildLevel, CustomerId)) return false;
  // With a switch, the cleared special functions are zeroed before they are dumped or counted, so
  // the dump and the count reflect what the run will use.
  if (ControlMode != 0) Clear_Switch_Special_Functions();
  if (DbgMsg != 0) Print_Settings_Dump(file);
  if (!Check_Single_Special_Function()) return false;
  // After an early function ran, the console always returns false. The dialog returns true except
  // for SetBinFlagOnly, which has no work behind it.
  if (Run_Early_Special_Function(file) != EarlyFunctionNone) {
    if (!dialog || gEarlyFunction == EarlyFunctionBinFlag) return false;
    Describe_Special_Function();
    return true;
  }
  if (!Check_Device_Settings()) return false;
  // The dialog leaves a PD file that does not open to the flow that uses it.
  if (PD_File_Needed(ControlMode)) return Check_Needed_Files(file, !dialog) == 1;
  // Reached only when no PD file is needed, so in the needed-file branch the dialog returns
  // without a description.
  if (dialog) Describe_Special_Function();
  // The write form of a switch shows its function-test paths.
  return Report_Unneeded_Files(file, FuncTestOnly != 0 || (ControlMode & CM_WRITE_BIT) != 0) == 1;
}

void Reset_Settings_Loader() {
  // Resets the same two values that each load resets at its start.
  gEarlyFunction = EarlyFunctionNone;
  gEarlyFunctionResult = 0;
}
