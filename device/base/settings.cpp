/*
 * Defines every setting variable, the chip records and tables, and the key table that ties each
 * key of Setting.ini to the storage it fills, with its width, default and flags. Setting_Find
 * locates an entry by key. Setting_Read looks that key up in the file and stores it, numbers
 * through Setting_Set_Number and texts directly. Setting_Get_Number reads a number back, widened
 * to 32 bits. Reset_Settings zeroes the records and tables, then writes each kept entry's default;
 * it runs once during static initialization and can be called again to restart from the same
 * values. Two entries point straight into the ProgressSink, so loading or resetting settings also
 * sets the progress outputs and the window message.
 */
#include "base/settings.h"

#include <cstring>

#include "base/ini_file.h"
#include "base/print.h"

// The key table fills only index 1 of each record table, plus index 2 of the PD, hub and VMM6
// firmware paths; every other field and index starts at zero after a reset.
ChipRecord gHubRec[kHubRecords];
ChipRecord gPdRec[kPdRecords];
ChipRecord gDpRec[kDpRecords];
ChipRecord gVmm6Rec[kVmm6Records];
// Each of the five entries has Product, Version and Path keys; SpiAddress and Length have no key
// and stay zero after a reset.
SignEntry gSignTable[5];
// Only entries 0 to 9 have keys, so entries 10 to 15 keep Length 0 after a reset, which marks them
// unused.
CopyEntry gCopyTable[16];

uint8_t DbgMsg;
uint8_t LogFile;
uint8_t DeviceNum;
uint8_t HubPDShareSPI;
uint8_t PDDPShareSPI;
uint8_t DPStrapping;
uint8_t Hub1Hub2ShareSPI;
uint8_t Hub12Strapping;
uint8_t PDVMM6ShareSPI;
uint8_t Checklibusb;
uint8_t DirectDownload;
uint8_t DisplayFormalVer;
uint8_t DisplayVPID;
uint8_t ForceGPIO1Low;
uint8_t ForceGPIO8Low;
uint8_t LEDFlicker;
uint8_t NeedMathChallenge;
uint8_t NeedUpdateMode;
uint8_t NoDowngrade;
// Bound during constant initialization to the progress sink's field, so it names that storage
// before any dynamic initializer runs; the OutputProgress key writes the same byte through its
// table entry.
constinit uint8_t& OutputProgress = ProgressSink.Outputs;
uint8_t OutputResult;
uint8_t ResetAfterUpdate;
uint8_t ReturnZeroAsOK;
uint8_t RWRegEnable;
uint8_t SameIDFWMode;
uint8_t SkipCheckBin;
uint8_t SkipGPIO8Ctl;
uint8_t SkipJumpRom;
uint8_t SPIFlashType;
uint8_t USBSetAddress;
uint8_t VolatileSRWrEn;
uint8_t WinLocationHub;
uint8_t WinLocationPort;
// Same storage as ProgressSink.Message, so the WinMsg value read from the file is the message
// number used for the progress window.
constinit uint32_t& gWinMsg = ProgressSink.Message;
uint32_t MacLocationID;
uint8_t BackUpOnly;
uint8_t CleanFlashOnly;
uint8_t CreateCRC16Only;
uint8_t CreatePDImgOnly;
uint8_t CreateECDSASignOnly;
uint8_t DownloadImageOnly;
uint8_t FlashDumpOnly;
uint8_t FuncTestOnly;
uint8_t I2CTestOnly;
uint8_t ReadBinOnly;
uint8_t ReadSPIHubFWOnly;
uint8_t ReadSPIPDFWOnly;
uint8_t ReadSPIDPFWOnly;
uint8_t ReadVerOnly;
uint8_t SCYUpdateOnly;
// Width 4 in the table, so a file value up to 0xFFFFFFFF is kept whole; every other special
// function keeps only the low byte.
uint32_t SetBinFlagOnly;
uint8_t QCModeOnly;
// Every target version defaults to 0xFF in the table, not 0.
uint32_t TargetHubVer;
uint32_t TargetHub2Ver;
uint32_t TargetPDVer;
uint32_t TargetDPVer;
uint32_t TargetVMMVer;
// Text settings hold kPathLength bytes; after a reset each holds "NA" followed by zeros.
char TextFilePath[kPathLength];
char HashFilePath[kPathLength];
char ScyImgFilePath[kPathLength];
char UnlockKeyFile[kPathLength];
char SigningKeyFile[kPathLength];
uint8_t SecondSPIForPD;
uint8_t SecondSPIForHub;
uint8_t SecondSPIForVMM6;
uint8_t SecondSPIBackUpOnly;
uint8_t SecondSPIDumpOnly;
uint8_t SecondSPIReadVerOnly;
uint8_t SecondSPIUpdateOnly;
uint8_t SignDeviceCnt;

// Special functions that the console loader also clears when a command-line switch is given; the
// other ten special keys carry SettingSpecial alone and keep their file value.
constexpr uint8_t kSpecialCleared = SettingSpecial | SettingCleared;

// The order here is the order in which the loader reads keys, and Setting_Find returns the first
// match, so a key listed twice would only ever reach its first entry. Width must match the
// variable's type, because Setting_Set_Number writes exactly Width bytes through Address.
const SettingEntry gSettingTable[] = {
    {"DbgMsg", &DbgMsg, SettingNumber, 1, 0, 0},
    {"LogFile", &LogFile, SettingNumber, 1, 0, 0},
    {"DeviceNum", &DeviceNum, SettingNumber, 1, 1, 0},
    {"PD1VID", &gPdRec[1].Vid, SettingNumber, 2, 0, 0},
    {"PD1PID", &gPdRec[1].Pid, SettingNumber, 2, 0, 0},
    {"PD1VID2", &gPdRec[1].Vid2, SettingNumber, 2, 0, 0},
    {"PD1PID2", &gPdRec[1].Pid2, SettingNumber, 2, 0, 0},
    {"PD1VID3", &gPdRec[1].Vid3, SettingNumber, 2, 0, 0},
    {"PD1PID3", &gPdRec[1].Pid3, SettingNumber, 2, 0, 0},
    {"PD1RomVID", &gPdRec[1].RomVid, SettingNumber, 2, 0, 0},
    {"PD1RomPID", &gPdRec[1].RomPid, SettingNumber, 2, 0, 0},
    {"Hub1VID", &gHubRec[1].Vid, SettingNumber, 2, 0, 0},
    {"Hub1PID", &gHubRec[1].Pid, SettingNumber, 2, 0, 0},
    {"DP1VID", &gDpRec[1].Vid, SettingNumber, 2, 0, 0},
    {"DP1PID", &gDpRec[1].Pid, SettingNumber, 2, 0, 0},
    {"HubPDShareSPI", &HubPDShareSPI, SettingNumber, 1, 0, 0},
    {"PDDPShareSPI", &PDDPShareSPI, SettingNumber, 1, 0, 0},
    {"DPStrapping", &DPStrapping, SettingNumber, 1, 1, 0},
    {"Hub1Hub2ShareSPI", &Hub1Hub2ShareSPI, SettingNumber, 1, 0, 0},
    {"Hub12Strapping", &Hub12Strapping, SettingNumber, 1, 0, 0},
    {"PDVMM6ShareSPI", &PDVMM6ShareSPI, SettingNumber, 1, 0, 0},
    {"Checklibusb", &Checklibusb, SettingNumber, 1, 0, 0},
    {"DirectDownload", &DirectDownload, SettingNumber, 1, 0, 0},
    {"DisplayFormalVer", &DisplayFormalVer, SettingNumber, 1, 0, 0},
    {"DisplayVPID", &DisplayVPID, SettingNumber, 1, 0, 0},
    {"ForceGPIO1Low", &ForceGPIO1Low, SettingNumber, 1, 0, 0},
    {"ForceGPIO8Low", &ForceGPIO8Low, SettingNumber, 1, 0, 0},
    {"LEDFlicker", &LEDFlicker, SettingNumber, 1, 0, 0},
    {"NeedMathChallenge", &NeedMathChallenge, SettingNumber, 1, 0, 0},
    {"NeedUpdateMode", &NeedUpdateMode, SettingNumber, 1, 0, 0},
    {"NoDowngrade", &NoDowngrade, SettingNumber, 1, 0, 0},
    {"OutputProgress", &ProgressSink.Outputs, SettingNumber, 1, 0, 0},
    {"OutputResult", &OutputResult, SettingNumber, 1, 0, 0},
    {"ResetAfterUpdate", &ResetAfterUpdate, SettingNumber, 1, 0, 0},
    {"ReturnZeroAsOK", &ReturnZeroAsOK, SettingNumber, 1, 0, 0},
    {"RWRegEnable", &RWRegEnable, SettingNumber, 1, 0, 0},
    {"SameIDFWMode", &SameIDFWMode, SettingNumber, 1, 0, 0},
    {"SkipCheckBin", &SkipCheckBin, SettingNumber, 1, 0, 0},
    {"SkipGPIO8Ctl", &SkipGPIO8Ctl, SettingNumber, 1, 0, 0},
    {"SkipJumpRom", &SkipJumpRom, SettingNumber, 1, 0, 0},
    {"SPIFlashType", &SPIFlashType, SettingNumber, 1, 0, 0},
    {"USBSetAddress", &USBSetAddress, SettingNumber, 1, 0, 0},
    {"VolatileSRWrEn", &VolatileSRWrEn, SettingNumber, 1, 0, 0},
    {"WinLocationHub", &WinLocationHub, SettingNumber, 1, 0, 0},
    {"WinLocationPort", &WinLocationPort, SettingNumber, 1, 0, 0},
    {"WinMsg", &ProgressSink.Message, SettingNumber, 4, 0x464, 0},
    {"MacLocationID", &MacLocationID, SettingNumber, 4, 0, 0},
    {"BackUpOnly", &BackUpOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"CleanFlashOnly", &CleanFlashOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"CreateCRC16Only", &CreateCRC16Only, SettingNumber, 1, 0, kSpecialCleared},
    {"CreatePDImgOnly", &CreatePDImgOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"CreateECDSASignOnly", &CreateECDSASignOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"DownloadImageOnly", &DownloadImageOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"FlashDumpOnly", &FlashDumpOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"FuncTestOnly", &FuncTestOnly, SettingNumber, 1, 0, SettingSpecial},
    {"I2CTestOnly", &I2CTestOnly, SettingNumber, 1, 0, SettingSpecial},
    {"ReadBinOnly", &ReadBinOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"ReadSPIHubFWOnly", &ReadSPIHubFWOnly, SettingNumber, 1, 0, SettingSpecial},
    {"ReadSPIPDFWOnly", &ReadSPIPDFWOnly, SettingNumber, 1, 0, SettingSpecial},
    {"ReadSPIDPFWOnly", &ReadSPIDPFWOnly, SettingNumber, 1, 0, SettingSpecial},
    {"ReadVerOnly", &ReadVerOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"SCYUpdateOnly", &SCYUpdateOnly, SettingNumber, 1, 0, kSpecialCleared},
    {"SetBinFlagOnly", &SetBinFlagOnly, SettingNumber, 4, 0, kSpecialCleared},
    {"QCModeOnly", &QCModeOnly, SettingNumber, 1, 0, SettingSpecial},
    {"TargetHubVer", &TargetHubVer, SettingNumber, 4, 0xFF, 0},
    {"TargetHub2Ver", &TargetHub2Ver, SettingNumber, 4, 0xFF, 0},
    {"TargetPDVer", &TargetPDVer, SettingNumber, 4, 0xFF, 0},
    {"TargetDPVer", &TargetDPVer, SettingNumber, 4, 0xFF, 0},
    {"TargetVMMVer", &TargetVMMVer, SettingNumber, 4, 0xFF, 0},
    {"TextFilePath", &TextFilePath, SettingText, kPathLength, 0, 0},
    {"HashFilePath", &HashFilePath, SettingText, kPathLength, 0, 0},
    {"ScyImgFilePath", &ScyImgFilePath, SettingText, kPathLength, 0, 0},
    {"UnlockKeyFile", &UnlockKeyFile, SettingText, kPathLength, 0, 0},
    {"SigningKeyFile", &SigningKeyFile, SettingText, kPathLength, 0, 0},
    {"2ndSPIForPD", &SecondSPIForPD, SettingNumber, 1, 0, 0},
    {"2ndSPIForHub", &SecondSPIForHub, SettingNumber, 1, 0, 0},
    {"2ndSPIForVMM6", &SecondSPIForVMM6, SettingNumber, 1, 0, 0},
    {"2ndSPIBackUpOnly", &SecondSPIBackUpOnly, SettingNumber, 1, 0, SettingSpecial},
    {"2ndSPIDumpOnly", &SecondSPIDumpOnly, SettingNumber, 1, 0, SettingSpecial},
    {"2ndSPIReadVerOnly", &SecondSPIReadVerOnly, SettingNumber, 1, 0, SettingSpecial},
    {"2ndSPIUpdateOnly", &SecondSPIUpdateOnly, SettingNumber, 1, 0, SettingSpecial},
    {"SignDeviceCnt", &SignDeviceCnt, SettingNumber, 1, 0, 0},
    {"Sign0Product", &gSignTable[0].Product, SettingNumber, 2, 0, 0},
    {"Sign0BinVersion", &gSignTable[0].Version, SettingNumber, 4, 0, 0},
    {"Sign0Bin", &gSignTable[0].Path, SettingText, kPathLength, 0, 0},
    {"Sign1Product", &gSignTable[1].Product, SettingNumber, 2, 0, 0},
    {"Sign1BinVersion", &gSignTable[1].Version, SettingNumber, 4, 0, 0},
    {"Sign1Bin", &gSignTable[1].Path, SettingText, kPathLength, 0, 0},
    {"Sign2Product", &gSignTable[2].Product, SettingNumber, 2, 0, 0},
    {"Sign2BinVersion", &gSignTable[2].Version, SettingNumber, 4, 0, 0},
    {"Sign2Bin", &gSignTable[2].Path, SettingText, kPathLength, 0, 0},
    {"Sign3Product", &gSignTable[3].Product, SettingNumber, 2, 0, 0},
    {"Sign3BinVersion", &gSignTable[3].Version, SettingNumber, 4, 0, 0},
    {"Sign3Bin", &gSignTable[3].Path, SettingText, kPathLength, 0, 0},
    {"Sign4Product", &gSignTable[4].Product, SettingNumber, 2, 0, 0},
    {"Sign4BinVersion", &gSignTable[4].Version, SettingNumber, 4, 0, 0},
    {"Sign4Bin", &gSignTable[4].Path, SettingText, kPathLength, 0, 0},
    {"Copy0From", &gCopyTable[0].From, SettingNumber, 4, 0, 0},
    {"Copy0To", &gCopyTable[0].To, SettingNumber, 4, 0, 0},
    {"Copy0Len", &gCopyTable[0].Length, SettingNumber, 4, 0, 0},
    {"Copy1From", &gCopyTable[1].From, SettingNumber, 4, 0, 0},
    {"Copy1To", &gCopyTable[1].To, SettingNumber, 4, 0, 0},
    {"Copy1Len", &gCopyTable[1].Length, SettingNumber, 4, 0, 0},
    {"Copy2From", &gCopyTable[2].From, SettingNumber, 4, 0, 0},
    {"Copy2To", &gCopyTable[2].To, SettingNumber, 4, 0, 0},
    {"Copy2Len", &gCopyTable[2].Length, SettingNumber, 4, 0, 0},
    {"Copy3From", &gCopyTable[3].From, SettingNumber, 4, 0, 0},
    {"Copy3To", &gCopyTable[3].To, SettingNumber, 4, 0, 0},
    {"Copy3Len", &gCopyTable[3].Length, SettingNumber, 4, 0, 0},
    {"Copy4From", &gCopyTable[4].From, SettingNumber, 4, 0, 0},
    {"Copy4To", &gCopyTable[4].To, SettingNumber, 4, 0, 0},
    {"Copy4Len", &gCopyTable[4].Length, SettingNumber, 4, 0, 0},
    {"Copy5From", &gCopyTable[5].From, SettingNumber, 4, 0, 0},
    {"Copy5To", &gCopyTable[5].To, SettingNumber, 4, 0, 0},
    {"Copy5Len", &gCopyTable[5].Length, SettingNumber, 4, 0, 0},
    {"Copy6From", &gCopyTable[6].From, SettingNumber, 4, 0, 0},
    {"Copy6To", &gCopyTable[6].To, SettingNumber, 4, 0, 0},
    {"Copy6Len", &gCopyTable[6].Length, SettingNumber, 4, 0, 0},
    {"Copy7From", &gCopyTable[7].From, SettingNumber, 4, 0, 0},
    {"Copy7To", &gCopyTable[7].To, SettingNumber, 4, 0, 0},
    {"Copy7Len", &gCopyTable[7].Length, SettingNumber, 4, 0, 0},
    {"Copy8From", &gCopyTable[8].From, SettingNumber, 4, 0, 0},
    {"Copy8To", &gCopyTable[8].To, SettingNumber, 4, 0, 0},
    {"Copy8Len", &gCopyTable[8].Length, SettingNumber, 4, 0, 0},
    {"Copy9From", &gCopyTable[9].From, SettingNumber, 4, 0, 0},
    {"Copy9To", &gCopyTable[9].To, SettingNumber, 4, 0, 0},
    {"Copy9Len", &gCopyTable[9].Length, SettingNumber, 4, 0, 0},
    {"PD1Bin", &gPdRec[1].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"Hub1Bin", &gHubRec[1].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"VMM6Bin", &gVmm6Rec[1].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"DP1Bin", &gDpRec[1].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"PD2Bin", &gPdRec[2].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"Hub2Bin", &gHubRec[2].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"VMM6Bin2", &gVmm6Rec[2].FwPath, SettingText, kPathLength, 0, SettingOnDemand},
    {"ImgProject", nullptr, SettingText, 0, 0, SettingOnDemand},
};
// Computed in this file because the header declares the table without a size, so other files
// cannot apply sizeof to it.
const size_t gSettingCount = sizeof(gSettingTable) / sizeof(gSettingTable[0]);

// Holds the same 21 keys that the table flags SettingSpecial, though the four 2ndSPI keys appear
// here in a different order than in the table.
const char* const gSpecialFunctionKeys[kSpecialFunctionCount] = {
    "BackUpOnly",       "CleanFlashOnly",  "CreateCRC16Only",   "CreatePDImgOnly",  "CreateECDSASignOnly",
    "DownloadImageOnly", "FlashDumpOnly",  "FuncTestOnly",      "I2CTestOnly",      "ReadBinOnly",
    "ReadSPIHubFWOnly", "ReadSPIPDFWOnly", "ReadSPIDPFWOnly",   "ReadVerOnly",      "SCYUpdateOnly",
    "SetBinFlagOnly",   "QCModeOnly",      "2ndSPIReadVerOnly", "2ndSPIBackUpOnly", "2ndSPIDumpOnly",
    "2ndSPIUpdateOnly",
};

// Linear, case-sensitive scan of the whole table; a null or unknown key gives null.
const SettingEntry* Setting_Find(const char* key) {
  if (!key) return nullptr;
  for (size_t i = 0; i < gSettingCount; ++i) {
    if (std::strcmp(gSettingTable[i].Key, key) == 0) return &gSettingTable[i];
  }
  return nullptr;
}

// Reads exactly Width bytes as an unsigned value, so a 1-byte setting gives 0 to 255. A null
// entry, a null address, a text entry or a width other than 1, 2 or 4 gives 0.
uint32_t Setting_Get_Number(const SettingEntry* entry) {
  if (!entry || !entry->Address || entry->Kind != SettingNumber) return 0;
  switch (entry->Width) {
    case 1: return *static_cast<const uint8_t*>(entry->Address);
    case 2: return *static_cast<const uint16_t*>(entry->Address);
    case 4: return *static_cast<const uint32_t*>(entry->Address);
    default: return 0;
  }
}

// Example: on the 1-byte DeviceNum, 0x1FF stores 0xFF; on a 2-byte VID, 0x12345 stores 0x2345.
// Entries that would read as 0 in Setting_Get_Number are left untouched.
void Setting_Set_Number(const SettingEntry* entry, uint32_t value) {
  if (!entry || !entry->Address || entry->Kind != SettingNumber) return;
  switch (entry->Width) {
    case 1: *static_cast<uint8_t*>(entry->Address) = static_cast<uint8_t>(value); break;
    case 2: *static_cast<uint16_t*>(entry->Address) = static_cast<uint16_t>(value); break;
    case 4: *static_cast<uint32_t*>(entry->Address) = value; break;
    default: break;
  }
}

// The null address of ImgProject returns here before the file is touched, so that key is never
// stored by this function.
void Setting_Read(const SettingEntry* entry, const char* file) {
  if (!entry || !entry->Address) return;
  if (entry->Kind == SettingNumber) {
    Setting_Set_Number(entry, Ini_Get_Hex_Default(kSettingSection, entry->Key, entry->Default, file));
  } else {
    // The buffer size given is kTextLookupSize (255), not Width (260).
    Ini_Get_String_Default(kSettingSection, entry->Key, static_cast<char*>(entry->Address), kTextLookupSize,
                           kTextDefault, file);
  }
}

void Reset_Settings() {
  // The whole records and tables are cleared before the loop, because the loop writes into some of
  // their fields (the Sign Path texts get "NA") and a later clear would wipe those values. This
  // clear is also what empties the on-demand firmware paths, which the loop skips.
  std::memset(gHubRec, 0, sizeof(gHubRec));
  std::memset(gPdRec, 0, sizeof(gPdRec));
  std::memset(gDpRec, 0, sizeof(gDpRec));
  std::memset(gVmm6Rec, 0, sizeof(gVmm6Rec));
  std::memset(gSignTable, 0, sizeof(gSignTable));
  std::memset(gCopyTable, 0, sizeof(gCopyTable));
  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& e = gSettingTable[i];
    if (!e.Address || (e.Flags & SettingOnDemand)) continue;
    if (e.Kind == SettingNumber) {
      Setting_Set_Number(&e, e.Default);
    } else {
      // All Width bytes are cleared before the two characters of "NA" are copied; since only
      // strlen bytes are copied and not the NUL, byte 2 stays 0 and ends the text.
      std::memset(e.Address, 0, e.Width);
      std::memcpy(e.Address, kTextDefault, std::strlen(kTextDefault));
    }
  }
}

namespace {
// The process starts with the same values that Reset_Settings gives.
const bool kStartValues = (Reset_Settings(), true);
}  // namespace
