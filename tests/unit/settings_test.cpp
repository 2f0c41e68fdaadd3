/*
 * Checks the settings key table against a separately written list, then checks how Setting.ini
 * values are read and how Reset_Process_State restores start values. The first test compares each
 * table row's key, address, kind, width, default and flags in read order, and checks the
 * special-function key list. The second test fills every setting with junk, reads a sample file,
 * and expects each number, text and default in turn. The third test changes globals that are and
 * are not settings, then expects one reset to restore them all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/print.h"
#include "flows/process_state.h"
#include "base/settings.h"
#include "temp_folder.h"

namespace {

// Short flag aliases keep the table rows to one line each; SC marks a key as both special and
// cleared.
constexpr uint8_t S = SettingSpecial;
constexpr uint8_t SC = SettingSpecial | SettingCleared;
constexpr uint8_t D = SettingOnDemand;

// Width comes from sizeof the variable itself, so changing a variable's type changes the width the
// library must report.
#define NUM(key, var, def, flags) {key, &(var), SettingNumber, sizeof(var), def, flags}
// Text entries carry no numeric default; their start value is checked separately below.
#define TXT(key, var, flags) {key, &(var), SettingText, sizeof(var), 0, flags}

// Every key of Setting.ini in read order, written out on its own so that the library's table is
// checked against it: key text, variable, width (from the variable itself), default, flags.
const SettingEntry kExpected[] = {
    NUM("DbgMsg", DbgMsg, 0, 0),
    NUM("LogFile", LogFile, 0, 0),
    NUM("DeviceNum", DeviceNum, 1, 0),
    NUM("PD1VID", gPdRec[1].Vid, 0, 0),
    NUM("PD1PID", gPdRec[1].Pid, 0, 0),
    NUM("PD1VID2", gPdRec[1].Vid2, 0, 0),
    NUM("PD1PID2", gPdRec[1].Pid2, 0, 0),
    NUM("PD1VID3", gPdRec[1].Vid3, 0, 0),
    NUM("PD1PID3", gPdRec[1].Pid3, 0, 0),
    NUM("PD1RomVID", gPdRec[1].RomVid, 0, 0),
    NUM("PD1RomPID", gPdRec[1].RomPid, 0, 0),
    NUM("Hub1VID", gHubRec[1].Vid, 0, 0),
    NUM("Hub1PID", gHubRec[1].Pid, 0, 0),
    NUM("DP1VID", gDpRec[1].Vid, 0, 0),
    NUM("DP1PID", gDpRec[1].Pid, 0, 0),
    NUM("HubPDShareSPI", HubPDShareSPI, 0, 0),
    NUM("PDDPShareSPI", PDDPShareSPI, 0, 0),
    NUM("DPStrapping", DPStrapping, 1, 0),
    NUM("Hub1Hub2ShareSPI", Hub1Hub2ShareSPI, 0, 0),
    NUM("Hub12Strapping", Hub12Strapping, 0, 0),
    NUM("PDVMM6ShareSPI", PDVMM6ShareSPI, 0, 0),
    NUM("Checklibusb", Checklibusb, 0, 0),
    NUM("DirectDownload", DirectDownload, 0, 0),
    NUM("DisplayFormalVer", DisplayFormalVer, 0, 0),
    NUM("DisplayVPID", DisplayVPID, 0, 0),
    NUM("ForceGPIO1Low", ForceGPIO1Low, 0, 0),
    NUM("ForceGPIO8Low", ForceGPIO8Low, 0, 0),
    NUM("LEDFlicker", LEDFlicker, 0, 0),
    NUM("NeedMathChallenge", NeedMathChallenge, 0, 0),
    NUM("NeedUpdateMode", NeedUpdateMode, 0, 0),
    NUM("NoDowngrade", NoDowngrade, 0, 0),
    NUM("OutputProgress", OutputProgress, 0, 0),
    NUM("OutputResult", OutputResult, 0, 0),
    NUM("ResetAfterUpdate", ResetAfterUpdate, 0, 0),
    NUM("ReturnZeroAsOK", ReturnZeroAsOK, 0, 0),
    NUM("RWRegEnable", RWRegEnable, 0, 0),
    NUM("SameIDFWMode", SameIDFWMode, 0, 0),
    NUM("SkipCheckBin", SkipCheckBin, 0, 0),
    NUM("SkipGPIO8Ctl", SkipGPIO8Ctl, 0, 0),
    NUM("SkipJumpRom", SkipJumpRom, 0, 0),
    NUM("SPIFlashType", SPIFlashType, 0, 0),
    NUM("USBSetAddress", USBSetAddress, 0, 0),
    NUM("VolatileSRWrEn", VolatileSRWrEn, 0, 0),
    NUM("WinLocationHub", WinLocationHub, 0, 0),
    NUM("WinLocationPort", WinLocationPort, 0, 0),
    NUM("WinMsg", gWinMsg, 0x464, 0),
    NUM("MacLocationID", MacLocationID, 0, 0),
    NUM("BackUpOnly", BackUpOnly, 0, SC),
    NUM("CleanFlashOnly", CleanFlashOnly, 0, SC),
    NUM("CreateCRC16Only", CreateCRC16Only, 0, SC),
    NUM("CreatePDImgOnly", CreatePDImgOnly, 0, SC),
    NUM("CreateECDSASignOnly", CreateECDSASignOnly, 0, SC),
    NUM("DownloadImageOnly", DownloadImageOnly, 0, SC),
    NUM("FlashDumpOnly", FlashDumpOnly, 0, SC),
    NUM("FuncTestOnly", FuncTestOnly, 0, S),
    NUM("I2CTestOnly", I2CTestOnly, 0, S),
    NUM("ReadBinOnly", ReadBinOnly, 0, SC),
    NUM("ReadSPIHubFWOnly", ReadSPIHubFWOnly, 0, S),
    NUM("ReadSPIPDFWOnly", ReadSPIPDFWOnly, 0, S),
    NUM("ReadSPIDPFWOnly", ReadSPIDPFWOnly, 0, S),
    NUM("ReadVerOnly", ReadVerOnly, 0, SC),
    NUM("SCYUpdateOnly", SCYUpdateOnly, 0, SC),
    NUM("SetBinFlagOnly", SetBinFlagOnly, 0, SC),
    NUM("QCModeOnly", QCModeOnly, 0, S),
    NUM("TargetHubVer", TargetHubVer, 0xFF, 0),
    NUM("TargetHub2Ver", TargetHub2Ver, 0xFF, 0),
    NUM("TargetPDVer", TargetPDVer, 0xFF, 0),
    NUM("TargetDPVer", TargetDPVer, 0xFF, 0),
    NUM("TargetVMMVer", TargetVMMVer, 0xFF, 0),
    TXT("TextFilePath", TextFilePath, 0),
    TXT("HashFilePath", HashFilePath, 0),
    TXT("ScyImgFilePath", ScyImgFilePath, 0),
    TXT("UnlockKeyFile", UnlockKeyFile, 0),
    TXT("SigningKeyFile", SigningKeyFile, 0),
    NUM("2ndSPIForPD", SecondSPIForPD, 0, 0),
    NUM("2ndSPIForHub", SecondSPIForHub, 0, 0),
    NUM("2ndSPIForVMM6", SecondSPIForVMM6, 0, 0),
    NUM("2ndSPIBackUpOnly", SecondSPIBackUpOnly, 0, S),
    NUM("2ndSPIDumpOnly", SecondSPIDumpOnly, 0, S),
    NUM("2ndSPIReadVerOnly", SecondSPIReadVerOnly, 0, S),
    NUM("2ndSPIUpdateOnly", SecondSPIUpdateOnly, 0, S),
    NUM("SignDeviceCnt", SignDeviceCnt, 0, 0),
#define SIGN(i) \
    NUM("Sign" #i "Product", gSignTable[i].Product, 0, 0), \
    NUM("Sign" #i "BinVersion", gSignTable[i].Version, 0, 0), \
    TXT("Sign" #i "Bin", gSignTable[i].Path, 0)
    SIGN(0), SIGN(1), SIGN(2), SIGN(3), SIGN(4),
#define COPY(i) \
    NUM("Copy" #i "From", gCopyTable[i].From, 0, 0), \
    NUM("Copy" #i "To", gCopyTable[i].To, 0, 0), \
    NUM("Copy" #i "Len", gCopyTable[i].Length, 0, 0)
    COPY(0), COPY(1), COPY(2), COPY(3), COPY(4), COPY(5), COPY(6), COPY(7), COPY(8), COPY(9),
    TXT("PD1Bin", gPdRec[1].FwPath, D),
    TXT("Hub1Bin", gHubRec[1].FwPath, D),
    TXT("VMM6Bin", gVmm6Rec[1].FwPath, D),
    TXT("DP1Bin", gDpRec[1].FwPath, D),
    TXT("PD2Bin", gPdRec[2].FwPath, D),
    TXT("Hub2Bin", gHubRec[2].FwPath, D),
    TXT("VMM6Bin2", gVmm6Rec[2].FwPath, D),
    {"ImgProject", nullptr, SettingText, 0, 0, D},
};

// Every test changes process-wide globals, so state is reset both before and after each one to
// keep the tests independent.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset_Process_State(); }
  void TearDown() override { Reset_Process_State(); }
};

TEST_F(SettingsTest, KeyTableHoldsEveryKeyInReadOrderWithWidthDefaultAndFlags) {
  // Sizes must match first, because the loop indexes kExpected with the library's count.
  ASSERT_EQ(gSettingCount, std::size(kExpected));
  size_t special = 0, cleared = 0;
  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& got = gSettingTable[i];
    const SettingEntry& want = kExpected[i];
    SCOPED_TRACE(want.Key);
    EXPECT_STREQ(got.Key, want.Key);
    EXPECT_EQ(got.Address, want.Address);
    EXPECT_EQ(got.Kind, want.Kind);
    EXPECT_EQ(got.Width, want.Width);
    EXPECT_EQ(got.Default, want.Default);
    EXPECT_EQ(got.Flags, want.Flags);
    // Each key must look up to its own row, so two rows sharing a key cannot both pass.
    EXPECT_EQ(Setting_Find(want.Key), &got);
    special += (got.Flags & SettingSpecial) != 0;
    cleared += (got.Flags & SettingCleared) != 0;
  }
  // From the table: 11 SC keys and 10 S keys give 21 special; only the SC keys count as cleared.
  EXPECT_EQ(special, 21u);
  EXPECT_EQ(cleared, 11u);

  std::set<std::string> listed;
  // A key listed twice would leave the set smaller than kSpecialFunctionCount at the check below.
  for (const char* key : gSpecialFunctionKeys) {
    SCOPED_TRACE(key);
    const SettingEntry* e = Setting_Find(key);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->Flags & SettingSpecial);
    listed.insert(key);
  }
  EXPECT_EQ(listed.size(), kSpecialFunctionCount);

  // Start values: every kept setting at its default, texts "NA", on-demand paths empty.
  for (const SettingEntry& e : kExpected) {
    SCOPED_TRACE(e.Key);
    // ImgProject has no variable behind it, so it has no start value to check.
    if (!e.Address) continue;
    if (e.Kind == SettingNumber) {
      EXPECT_EQ(Setting_Get_Number(&e), e.Default);
    } else {
      // On-demand paths start empty so that a flow can tell they were never looked up; other texts
      // start as "NA".
      EXPECT_STREQ(static_cast<const char*>(e.Address), (e.Flags & SettingOnDemand) ? "" : "NA");
    }
  }
  // The progress sink's message starts at 0x464, the same value as WinMsg's default in the table.
  EXPECT_EQ(ProgressSink.Message, 0x464u);
}

TEST_F(SettingsTest, ReadStoresIntoWidthAndKeepsDefaults) {
  TempFolder dir;
  dir.Write("Setting.ini",
            "[Config]\n"
            "PD1VID=12345\nDbgMsg=1FF\nSetBinFlagOnly=100\nWinMsg=464h\nDeviceNum=xyz\nOutputProgress=7\n"
            "TargetPDVer=0x01020304\nCopy3From=1000\nCopy3To=2000\nCopy3Len=0\nSign1Bin=s1.bin\n"
            "TextFilePath=text.txt\nPD1Bin=fw.bin\n");
  // Expected results, traced from the file: PD1VID=12345 is read as hex 0x12345 and cut to 0x2345
  // by the field's width; DbgMsg=1FF is cut to 0xFF; "464h" and "0x01020304" are both accepted as
  // hex; DeviceNum=xyz does not parse, so the default 1 is kept. Copy3Len=0 is left out because it
  // equals its default.
  const std::map<std::string, uint32_t> numbers = {
      {"PD1VID", 0x2345},       {"DbgMsg", 0xFF},   {"SetBinFlagOnly", 0x100},
      {"WinMsg", 0x464},        {"DeviceNum", 1},   {"OutputProgress", 7},
      {"TargetPDVer", 0x01020304}, {"Copy3From", 0x1000}, {"Copy3To", 0x2000},
  };
  // Sign1Bin and TextFilePath are the only non-on-demand texts in the file; every other text
  // should fall back to "NA".
  const std::map<std::string, std::string> texts = {{"Sign1Bin", "s1.bin"}, {"TextFilePath", "text.txt"}};

  // Junk first, so that a key that is not read would show.
  for (size_t i = 0; i < gSettingCount; ++i) Setting_Set_Number(&gSettingTable[i], 0xA5A5A5A5);
  // TextFilePath also gets junk text, so a missed read would not leave "NA" in place by chance.
  std::strcpy(TextFilePath, "junk");
  for (size_t i = 0; i < gSettingCount; ++i) {
    // On-demand keys are skipped here, as in a normal load, so their paths must stay empty.
    if (!(gSettingTable[i].Flags & SettingOnDemand)) Setting_Read(&gSettingTable[i], "Setting.ini");
  }

  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& e = gSettingTable[i];
    SCOPED_TRACE(e.Key);
    if (e.Flags & SettingOnDemand) continue;
    if (e.Kind == SettingNumber) {
      auto it = numbers.find(e.Key);
      EXPECT_EQ(Setting_Get_Number(&e), it != numbers.end() ? it->second : e.Default);
    } else {
      auto it = texts.find(e.Key);
      EXPECT_STREQ(static_cast<const char*>(e.Address), it != texts.end() ? it->second.c_str() : "NA");
    }
  }
  EXPECT_EQ(gPdRec[1].Vid, 0x2345);
  EXPECT_EQ(OutputProgress, 7);
  // Reading OutputProgress also feeds the progress sink's output setting.
  EXPECT_EQ(ProgressSink.Outputs, 7);
  EXPECT_STREQ(gPdRec[1].FwPath, "");  // looked up only where a flow needs it

  // An on-demand key is read only when asked for; a key missing from the file reads as "NA" rather
  // than staying empty.
  Setting_Read(Setting_Find("PD1Bin"), "Setting.ini");
  EXPECT_STREQ(gPdRec[1].FwPath, "fw.bin");
  Setting_Read(Setting_Find("Hub1Bin"), "Setting.ini");
  EXPECT_STREQ(gHubRec[1].FwPath, "NA");
}

TEST_F(SettingsTest, ResetProcessStateRestoresStartValues) {
  DbgMsg = 3;
  DeviceNum = 0;
  std::strcpy(gPdRec[1].FwPath, "fw.bin");
  gPdRec[1].FwVersion = 0x01020304;
  // Entry 15 is past the ten Copy rows in the key table, so this checks that reset clears the
  // whole copy table, not just keyed rows.
  gCopyTable[15].Length = 9;
  std::strcpy(HashFilePath, "hash.bin");
  // Every progress sink field is set away from its start value, so each can be checked after
  // reset.
  ProgressSink = {reinterpret_cast<HWND>(1), 5, 7, 300, 250, reinterpret_cast<HWND>(2)};
  Print_Set_Program(PrintProgramDialog);
  LogFile = 2;
  Reset_Process_State();
  EXPECT_EQ(DbgMsg, 0);
  EXPECT_EQ(DeviceNum, 1);
  EXPECT_STREQ(gPdRec[1].FwPath, "");
  EXPECT_EQ(gPdRec[1].FwVersion, 0u);
  EXPECT_EQ(gCopyTable[15].Length, 0u);
  EXPECT_STREQ(HashFilePath, "NA");
  EXPECT_EQ(ProgressSink.Window, nullptr);
  EXPECT_EQ(ProgressSink.Message, 0x464u);
  EXPECT_EQ(ProgressSink.Outputs, 0);
  EXPECT_EQ(ProgressSink.Total, 100u);
  EXPECT_EQ(ProgressSink.Done, 0u);
  EXPECT_EQ(ProgressSink.StepWindow, nullptr);
  // Reset sets LogFile back to its default, so it is set again here to check the log name that
  // depends on it.
  LogFile = 2;
  EXPECT_STREQ(Debug_Log_Name(), "pddebug2.log");  // console naming again
}

}  // namespace
