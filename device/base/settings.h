// Process-wide settings of Setting.ini, the chip records and the signing tables.
//
// Every setting is a variable named after its key, or the field of a record that the key fills.
// Keys that begin with a digit cannot name a variable: the leading "2nd" becomes "Second"
// (2ndSPIForPD -> SecondSPIForPD); the key texts stay as written in the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/build_constants.h"

constexpr size_t kPathLength = 260;

struct ChipRecord {
  uint16_t Vid;               // configured firmware-mode IDs
  uint16_t Pid;
  uint16_t Vid2;
  uint16_t Pid2;
  uint16_t Vid3;
  uint16_t Pid3;
  uint16_t RomVid;            // IDs while the chip runs its ROM code
  uint16_t RomPid;
  uint16_t FoundVid;          // IDs of the device found (or of an accepted firmware header)
  uint16_t FoundPid;
  uint16_t BcdDevice;
  uint8_t FlipCable;
  uint8_t FwVersionFound;     // 1 when the last reader of FwVersion found a version (0 may be one)
  uint8_t FwNone;             // 1 when the last reader proved there is no firmware: ROM code, an area
                              // read whole on a ready flash that is blank or holds no header
  uint32_t FwVersion;         // version in the device or its flash, packed most significant first
  uint32_t FwFormalVersion;
  uint32_t BinVersion;        // version in the firmware file
  uint8_t BinVersionFound;    // 1 when the last reader of BinVersion found a version in the file
  uint32_t BinFormalVersion;
  uint32_t BinFlag;           // bit 31: the file is built for the unlock exchange
  uint32_t ProjectId;         // chip number in bits 16-31, version byte in bits 8-15
  char ChipName[kPathLength];
  char FwPath[kPathLength];
};

struct SignEntry {
  uint16_t Product;
  uint32_t SpiAddress;        // filled by the image creator
  uint32_t Length;            // filled by the image creator
  uint32_t Version;
  char Path[kPathLength];
};

struct CopyEntry {
  uint32_t From;
  uint32_t To;
  uint32_t Length;            // 0 marks an unused entry
};

// Index 0 of each chip table is never used; index 1 is the first device.
constexpr uint8_t kHubRecords = 5;
constexpr uint8_t kPdRecords = 5;
constexpr uint8_t kDpRecords = 3;
constexpr uint8_t kVmm6Records = 3;
extern ChipRecord gHubRec[kHubRecords];
extern ChipRecord gPdRec[kPdRecords];
extern ChipRecord gDpRec[kDpRecords];
extern ChipRecord gVmm6Rec[kVmm6Records];
extern SignEntry gSignTable[5];
extern CopyEntry gCopyTable[16];

extern uint8_t DbgMsg;
extern uint8_t LogFile;
extern uint8_t DeviceNum;
extern uint8_t HubPDShareSPI;
extern uint8_t PDDPShareSPI;
extern uint8_t DPStrapping;
extern uint8_t Hub1Hub2ShareSPI;
extern uint8_t Hub12Strapping;
extern uint8_t PDVMM6ShareSPI;
extern uint8_t Checklibusb;
extern uint8_t DirectDownload;
extern uint8_t DisplayFormalVer;
extern uint8_t DisplayVPID;
extern uint8_t ForceGPIO1Low;
extern uint8_t ForceGPIO8Low;
extern uint8_t LEDFlicker;
extern uint8_t NeedMathChallenge;
extern uint8_t NeedUpdateMode;
extern uint8_t NoDowngrade;
extern uint8_t& OutputProgress;   // the Outputs of the ProgressSink
extern uint8_t OutputResult;
extern uint8_t ResetAfterUpdate;
extern uint8_t ReturnZeroAsOK;
extern uint8_t RWRegEnable;
extern uint8_t SameIDFWMode;
extern uint8_t SkipCheckBin;
extern uint8_t SkipGPIO8Ctl;
extern uint8_t SkipJumpRom;
extern uint8_t SPIFlashType;
extern uint8_t USBSetAddress;
extern uint8_t VolatileSRWrEn;
extern uint8_t WinLocationHub;
extern uint8_t WinLocationPort;
extern uint32_t& gWinMsg;         // key WinMsg; the Message of the ProgressSink
extern uint32_t MacLocationID;
extern uint8_t BackUpOnly;
extern uint8_t CleanFlashOnly;
extern uint8_t CreateCRC16Only;
extern uint8_t CreatePDImgOnly;
extern uint8_t CreateECDSASignOnly;
extern uint8_t DownloadImageOnly;
extern uint8_t FlashDumpOnly;
extern uint8_t FuncTestOnly;
extern uint8_t I2CTestOnly;
extern uint8_t ReadBinOnly;
extern uint8_t ReadSPIHubFWOnly;
extern uint8_t ReadSPIPDFWOnly;
extern uint8_t ReadSPIDPFWOnly;
extern uint8_t ReadVerOnly;
extern uint8_t SCYUpdateOnly;
extern uint32_t SetBinFlagOnly;
extern uint8_t QCModeOnly;
extern uint32_t TargetHubVer;
extern uint32_t TargetHub2Ver;
extern uint32_t TargetPDVer;
extern uint32_t TargetDPVer;
extern uint32_t TargetVMMVer;
extern char TextFilePath[kPathLength];
extern char HashFilePath[kPathLength];
extern char ScyImgFilePath[kPathLength];
// Our own key: the file with the unlock exchange's constants, which are never built in.
extern char UnlockKeyFile[kPathLength];
// The key file of the two image-signing keys; read only when an image is signed.
extern char SigningKeyFile[kPathLength];
extern uint8_t SecondSPIForPD;
extern uint8_t SecondSPIForHub;
extern uint8_t SecondSPIForVMM6;
extern uint8_t SecondSPIBackUpOnly;
extern uint8_t SecondSPIDumpOnly;
extern uint8_t SecondSPIReadVerOnly;
extern uint8_t SecondSPIUpdateOnly;
extern uint8_t SignDeviceCnt;

// The key table: every key of section Config in the order the loader reads it.
constexpr const char* kSettingSection = "Config";
constexpr const char* kTextDefault = "NA";
// Texts are looked up into a buffer of this size (the variables hold kPathLength).
constexpr int32_t kTextLookupSize = 255;

enum SettingKind : uint8_t { SettingNumber = 0, SettingText = 1 };

enum SettingFlag : uint8_t {
  SettingSpecial = 1,   // one of the special functions, at most one of which may be set
  SettingCleared = 2,   // set to 0 by the console loader when a command-line switch was given
  SettingOnDemand = 4,  // not read with the rest: looked up only on the paths that need it
};

struct SettingEntry {
  const char* Key;
  void* Address;        // variable or record field; null for a key that is read but not kept
  uint8_t Kind;
  uint16_t Width;       // numbers: 1, 2 or 4 bytes; texts: size of the variable
  uint32_t Default;     // numbers only; texts default to kTextDefault
  uint8_t Flags;
};

extern const SettingEntry gSettingTable[];
extern const size_t gSettingCount;

// The special functions, in the order of their listing (the table marks them too).
constexpr size_t kSpecialFunctionCount = 21;
extern const char* const gSpecialFunctionKeys[kSpecialFunctionCount];

const SettingEntry* Setting_Find(const char* key);
// A numeric setting's value, widened to 32 bits; 0 for a text or a key not kept.
uint32_t Setting_Get_Number(const SettingEntry* entry);
// Stores a number into the setting's width: higher bits are dropped.
void Setting_Set_Number(const SettingEntry* entry, uint32_t value);
// Looks the key up in the settings file with its default and stores it (numbers in hexadecimal,
// texts "NA" when missing). Entries that are not kept are skipped.
void Setting_Read(const SettingEntry* entry, const char* file);

// Start values: every kept setting at its default (texts "NA"), the firmware paths looked up on
// demand empty, chip records and tables zero.
void Reset_Settings();
