/*
 * Tests the settings loader against real files in a temporary folder. Each case writes a [Config]
 * Setting.ini and sets ControlMode. It then runs Load_Settings, Dlg_Load_Settings or one of their
 * steps: Read_All_Settings, Clear_Switch_Special_Functions, Apply_Edition_Rules or
 * Check_Single_Special_Function. The loader reports through the print sink and keeps its results
 * in globals, so Fresh resets the process state and reinstalls the capturing sink before every
 * case. Each test compares the captured text exactly, along with the globals set: the
 * special-function flags, PD record 1's path, the progress total and the early function with its
 * result.
 */
#include "flows/settings_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/ini_file.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "protocol/build_constants.h"
#include "reference_crc.h"
#include "base/settings.h"
#include "temp_folder.h"

namespace {

// Everything the loader prints lands here; Load and the tests clear it just before the call they
// check.
std::string gOut;
// The sink appends exactly length bytes, so the text need not end in a null.
void Capture(void*, const char* text, size_t length) { gOut.append(text, length); }

// IDs that pass the configuration check.
const std::string kIds = "PD1VID=3A17\nPD1PID=103\nPD1RomVID=3A17\nPD1RomPID=100\n";
// Top and bottom frame of the bin-version banner.
const std::string kBar = "=========================================\n";

// A 32 KB PD image the file checks accept: first byte 2, zero header but the version, CRC-16.
std::string Pd_Image(uint32_t version) {
  std::string b(0x8000, '\x5A');
  b[0] = 0x02;
  // The 32 header bytes from 0x1003 are zeroed, then the first four take the version, most
  // significant byte first: 0x01020304 gives 01 02 03 04, printed later as 01.02.03.04.
  for (int i = 0; i < 32; ++i) b[0x1003 + i] = 0;
  for (int i = 0; i < 4; ++i) b[0x1003 + i] = static_cast<char>(version >> (24 - 8 * i));
  // The CRC covers every byte but the last two (0x7FFE bytes) and is stored low byte first in
  // those two.
  uint16_t crc = Crc16_Usb(reinterpret_cast<const uint8_t*>(b.data()), b.size() - 2);
  b[b.size() - 2] = static_cast<char>(crc);
  b[b.size() - 1] = static_cast<char>(crc >> 8);
  return b;
}

// The files written to dir_ are the ones the loaders read by bare name, as every test below relies
// on.
class SettingsLoader : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // Start values and the capturing sink (the reset puts the console sink back).
  static void Fresh() {
    Reset_Process_State();
    gOut.clear();
    Print_Set_Sink(Capture, nullptr);
  }
  // Resets again so the globals this test set don't reach later tests.
  void TearDown() override { Reset_Process_State(); }
  // Every file gets the [Config] header, so callers pass only key=value lines.
  void Settings(const std::string& lines) const { dir_.Write("Setting.ini", "[Config]\n" + lines); }
  // Writes the file and sets ControlMode, then clears gOut so the text compared is the load's
  // alone.
  bool Load(const std::string& lines, uint32_t controlMode = 0) {
    Settings(lines);
    ControlMode = controlMode;
    gOut.clear();
    return Load_Settings();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.Path / name); }
  TempFolder dir_;
};

// Every refusal, in the order the loader tests them; each prints exactly its line.
TEST_F(SettingsLoader, RefusalsPrintTheirLineAndStop) {
  // Cases of note: with switch 0x40010, signing is still refused although the switch clears
  // CreateECDSASignOnly. QCModeOnly and FuncTestOnly still clash because the switch keeps both.
  // PD1VID=10000, cut to its width, reads like a missing ID.
  struct Case {
    const char* name;
    std::string lines;
    uint32_t controlMode;
    std::string out;
  } cases[] = {
      {"signing below level F0", kIds + "CreateECDSASignOnly=1\n", 0, "\nProtection: Insufficient_Permission_S.\n"},
      {"signing gate comes before the switch clears it", kIds + "CreateECDSASignOnly=1\n", 0x40010,
       "\nProtection: Insufficient_Permission_S.\n"},
      {"two special functions", kIds + "BackUpOnly=1\nFuncTestOnly=1\n", 0,
       "\nProtection: Multi_Special_Function_Selected.\n"},
      {"two kept by a switch", kIds + "QCModeOnly=3\nFuncTestOnly=80\n", 0x40010,
       "\nProtection: Multi_Special_Function_Selected.\n"},
      {"bin version without PD1Bin", kIds + "ReadBinOnly=1\n", 0, "PD1_Bin_error\n"},
      {"set-bin-flag", kIds + "SetBinFlagOnly=100\n", 0, ""},
      {"same-ID count", kIds + "SameIDFWMode=5\n", 0, "SameID_Num_Error\n"},
      {"same-ID with an address", kIds + "SameIDFWMode=1\nUSBSetAddress=2\n", 0, "SameID_SetAdr_Error\n"},
      {"same-ID with a shared hub", kIds + "SameIDFWMode=1\nHubPDShareSPI=1\n", 0, "SameID_Share_Error\n"},
      {"same-ID with two hubs", kIds + "SameIDFWMode=1\nHub1Hub2ShareSPI=1\n", 0, "SameID_Share_Error\n"},
      {"same-ID with DP", kIds + "SameIDFWMode=1\nPDDPShareSPI=1\n", 0, "SameID_Share_Error\n"},
      {"same-ID with VMM6", kIds + "SameIDFWMode=1\nPDVMM6ShareSPI=1\n", 0, "SameID_Share_Error\n"},
      {"same-ID with two devices", kIds + "SameIDFWMode=2\nDeviceNum=2\n", 0, "SameID_Single_Error\n"},
      {"same-ID without a device", kIds + "SameIDFWMode=2\nDeviceNum=0\n", 0,
       "PD_Tool_Only_Support_1_Device_Number.\n"},
      {"two devices", kIds + "DeviceNum=2\n", 0, "PD_Tool_Only_Support_1_Device_Number.\n"},
      {"empty file", "", 0, "PD1_Config_Error\n"},
      {"no ROM PID", "PD1VID=3A17\nPD1PID=103\nPD1RomVID=3A17\n", 0, "PD1_Config_Error\n"},
      {"no firmware VID", "PD1PID=103\nPD1RomVID=3A17\nPD1RomPID=100\n", 0, "PD1_Config_Error\n"},
      {"VID dropped to its width", "PD1VID=10000\nPD1PID=103\nPD1RomVID=3A17\nPD1RomPID=100\n", 0,
       "PD1_Config_Error\n"},
      {"direct download, shared hub", kIds + "DirectDownload=1\nHubPDShareSPI=1\nPDVMM6ShareSPI=1\n", 0,
       "HubPDShare_Download_Protect_Error\n"},
      {"direct download, shared VMM6", kIds + "DirectDownload=1\nPDVMM6ShareSPI=1\n", 0,
       "VMM6_Download_Protect_Error\n"},
      {"location ID with an address", kIds + "MacLocationID=1\nUSBSetAddress=2\n", 0, "LocationID_Multi_Error\n"},
      {"location ID in same-ID mode", kIds + "MacLocationID=1\nSameIDFWMode=1\n", 0, "LocationID_Multi_Error\n"},
      {"no PD1Bin", kIds, 0, "PD1_Bin_Error\n"},
      {"PD1Bin that does not open", kIds + "PD1Bin=none.bin\n", 0, "Protection : FW_Open_Fail: none.bin\n"},
      {"PD1Bin naming a folder", kIds + "PD1Bin=folder.bin\n", 0, "Protection : FW_Open_Fail: folder.bin\n"},
      {"no Hub1Bin", kIds + "PD1Bin=pd.bin\nHubPDShareSPI=1\n", 0, "    PD1Bin:  \"pd.bin\"\nHub1_Bin_Error\n"},
      {"no VMM6Bin", kIds + "PD1Bin=pd.bin\nPDVMM6ShareSPI=1\n", 0, "    PD1Bin:  \"pd.bin\"\nVMM6_Bin_Error\n"},
      {"no DP1Bin", kIds + "PD1Bin=pd.bin\nPDDPShareSPI=1\nPDVMM6ShareSPI=1\nVMM6Bin=v.bin\n", 0,
       "    PD1Bin:  \"pd.bin\"\n    VMM6Bin: \"v.bin\"\nDP1_Bin_Error\n"},
  };
  // pd.bin holds one byte, enough for the refusals that only need it to open; folder.bin is a
  // directory, so a path naming a folder must fail to open like a missing file.
  dir_.Write("pd.bin", "x");
  std::filesystem::create_directory(dir_.Path / "folder.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Every case must be refused; the empty text for set-bin-flag means it ends the load without
    // printing.
    EXPECT_FALSE(Load(c.lines, c.controlMode));
    EXPECT_EQ(gOut, c.out);
    // Only the cases whose lines name SetBinFlagOnly or ReadBinOnly leave an early function
    // chosen, although the load is refused; every other refusal leaves none.
    EXPECT_EQ(gEarlyFunction, c.lines.find("SetBinFlagOnly") != std::string::npos ? EarlyFunctionBinFlag
                              : c.lines.find("ReadBinOnly") != std::string::npos ? EarlyFunctionBinVersion
                                                                                  : EarlyFunctionNone);
  }
}

// A key that selects a job is refused when its number does not fit its width (cut to it, it
// could read 0 and the run would update instead) or is negative (it wraps to another job),
// before anything else is printed or run; a value that fits loads as before, leading zeros and
// all. A switch clears eleven of the keys before they are used: those are not judged then, the
// others are.
TEST_F(SettingsLoader, JobKeyThatDoesNotFitIsRefused) {
  // Expected text of a load that needs no PD file, and of one that needs it and finds pd.bin.
  const std::string noFile = "    No_Need_To_Check_Bin_File\n", pdFile = "    PD1Bin:  \"pd.bin\"\n";
  // Values are hex: FlashDumpOnly=FF fits and loads, 100 does not, and ReadVerOnly and
  // SetBinFlagOnly refuse 100000000, nine hex digits. Negatives wrap modulo 2^32, so
  // QCModeOnly=-FFFFFFFD would become 3 and BackUpOnly=-FFFFFFFF would become 1, values that fit
  // and would select a job; both are refused.
  struct Case {
    std::string lines;
    uint32_t controlMode;
    bool loaded;
    std::string out;
  } cases[] = {
      {"FlashDumpOnly=100\n", 0, false, "FlashDumpOnly_Value_Range_Error\n"},
      {"FlashDumpOnly=200\n", 0, false, "FlashDumpOnly_Value_Range_Error\n"},
      {"FlashDumpOnly=1000\n", 0, false, "FlashDumpOnly_Value_Range_Error\n"},
      {"BackUpOnly=100\n", 0, false, "BackUpOnly_Value_Range_Error\n"},
      {"DbgMsg=1\nBackUpOnly=100\n", 0, false, "BackUpOnly_Value_Range_Error\n"},
      {"CleanFlashOnly=-100\n", 0, false, "CleanFlashOnly_Value_Range_Error\n"},
      {"ReadVerOnly=100000000\n", 0, false, "ReadVerOnly_Value_Range_Error\n"},
      {"SetBinFlagOnly=100000000\n", 0, false, "SetBinFlagOnly_Value_Range_Error\n"},
      {"QCModeOnly=103\n", 0, false, "QCModeOnly_Value_Range_Error\n"},
      {"2ndSPIUpdateOnly=100\n", 0, false, "2ndSPIUpdateOnly_Value_Range_Error\n"},
      {"CreatePDImgOnly=100\n", 0, false, "CreatePDImgOnly_Value_Range_Error\n"},
      {"FlashDumpOnly=xyz\n", 0, false, "FlashDumpOnly_Value_Range_Error\n"},
      {"BackUpOnly= -\n", 0, false, "BackUpOnly_Value_Range_Error\n"},
      // Negative numbers, also those that wrap to a number that fits.
      {"SetBinFlagOnly=-1\n", 0, false, "SetBinFlagOnly_Value_Range_Error\n"},
      {"SetBinFlagOnly= -0x1\n", 0, false, "SetBinFlagOnly_Value_Range_Error\n"},
      {"SetBinFlagOnly=-FFFFFFFF\n", 0, false, "SetBinFlagOnly_Value_Range_Error\n"},
      {"BackUpOnly=-FFFFFFFF\n", 0, false, "BackUpOnly_Value_Range_Error\n"},
      {"QCModeOnly=-FFFFFFFD\n", 0x40010, false, "QCModeOnly_Value_Range_Error\n"},
      // A switch: the keys it clears select nothing whatever they hold; the others are judged.
      {"QCModeOnly=103\n", 0x40010, false, "QCModeOnly_Value_Range_Error\n"},
      {"FuncTestOnly=xyz\n", 0x10000, false, "FuncTestOnly_Value_Range_Error\n"},
      {"BackUpOnly=1\nI2CTestOnly=100\n", 0x40010, false, "I2CTestOnly_Value_Range_Error\n"},
      {"BackUpOnly=100\n", 0x40010, true, noFile},
      {"FlashDumpOnly=100\n", 0x40010, true, noFile},
      {"BackUpOnly=off\nPD1Bin=pd.bin\n", 0x10000, true, pdFile},
      {"BackUpOnly=1\nPD1Bin=pd.bin\n", 0x10000, true, pdFile},
      {"SetBinFlagOnly=-1\nPD1Bin=pd.bin\n", 0x10000, true, pdFile},
      {"CleanFlashOnly=-100\nReadVerOnly=xyz\nCreatePDImgOnly=100\nPD1Bin=pd.bin\n", 0x10100, true, pdFile},
      // Left empty, a key selects no job, as it always did: the run is the update, here without its file.
      {"FlashDumpOnly=\n", 0, false, "PD1_Bin_Error\n"},
      {"BackUpOnly=  \n", 0, false, "PD1_Bin_Error\n"},
      {"SetBinFlagOnly=-0\n", 0, false, "PD1_Bin_Error\n"},
      {"FlashDumpOnly=FF\n", 0, true, noFile},
      {"BackUpOnly=0000000001\n", 0, true, noFile},
      {"ReadVerOnly=0x01\n", 0, true, noFile},
  };
  dir_.Write("pd.bin", "x");
  for (const Case& c : cases) {
    // Switch 0x40010 clears BackUpOnly and FlashDumpOnly, so 100 loads there. 0x10000 clears
    // BackUpOnly and SetBinFlagOnly, and 0x10100 also clears CleanFlashOnly, ReadVerOnly and
    // CreatePDImgOnly. FuncTestOnly, I2CTestOnly and QCModeOnly are still judged.
    SCOPED_TRACE(c.lines + " with switch " + std::to_string(c.controlMode));
    Fresh();
    EXPECT_EQ(Load(kIds + c.lines, c.controlMode), c.loaded);
    EXPECT_EQ(gOut, c.out);
    // What a switch clears holds 0 once loaded, whatever the file said.
    if (c.loaded && c.controlMode != 0) {
      EXPECT_EQ(BackUpOnly | FlashDumpOnly | CleanFlashOnly | ReadVerOnly | CreatePDImgOnly, 0u);
      EXPECT_EQ(SetBinFlagOnly, 0u);
    }
    // None of these cases selects an early function, loaded or not.
    EXPECT_EQ(gEarlyFunction, EarlyFunctionNone);
  }
}

// Accepted settings: what is printed, which paths were looked up, and the progress total.
TEST_F(SettingsLoader, AcceptedSettingsPrintTheirFilesAndSetTheTotal) {
  // Progress totals from the table: one PD file gives 100, PD with a hub 200, PD with VMM6 and DP
  // 300, and same-ID mode 3 also 300. A missing second-SPI file prints its error line, yet the
  // load succeeds.
  struct Case {
    const char* name;
    std::string lines;
    uint32_t controlMode;
    std::string out;
    uint32_t total;
    const char* pdPath;  // FwPath of PD record 1 afterwards ("" = not looked up)
  } cases[] = {
      {"plain run", kIds + "PD1Bin=pd.bin\n", 0, "    PD1Bin:  \"pd.bin\"\n", 100, "pd.bin"},
      {"shared chips in the order PD, VMM6, DP",
       kIds + "PD1Bin=pd.bin\nPDDPShareSPI=1\nPDVMM6ShareSPI=1\nDP1Bin=dp.bin\nVMM6Bin=v.bin\n", 0,
       "    PD1Bin:  \"pd.bin\"\n    VMM6Bin: \"v.bin\"\n    DP1Bin: \"dp.bin\"\n", 300, "pd.bin"},
      {"shared hub", kIds + "PD1Bin=pd.bin\nHubPDShareSPI=2\nHub1Bin=h.bin\n", 0,
       "    PD1Bin:  \"pd.bin\"\n    Hub1Bin: \"h.bin\"\n", 200, "pd.bin"},
      {"same-ID mode", kIds + "PD1Bin=pd.bin\nSameIDFWMode=3\n", 0, "    PD1Bin:  \"pd.bin\"\n", 300, "pd.bin"},
      {"backup needs no file", kIds + "BackUpOnly=1\n", 0, "    No_Need_To_Check_Bin_File\n", 100, ""},
      {"location ID is checked only when the file is needed", kIds + "BackUpOnly=1\nMacLocationID=1\nUSBSetAddress=2\n",
       0, "    No_Need_To_Check_Bin_File\n", 100, ""},
      {"whole-image download needs the file", kIds + "DownloadImageOnly=1\nPD1Bin=pd.bin\n", 0,
       "    PD1Bin:  \"pd.bin\"\n", 100, "pd.bin"},
      {"second SPI, PD file missing", kIds + "2ndSPIUpdateOnly=1\n2ndSPIForPD=1\n", 0,
       "    No_Need_To_Check_Bin_File\n2ndSPI_PD_Error\n", 100, ""},
      {"second SPI, all three",
       kIds + "2ndSPIUpdateOnly=1\n2ndSPIForPD=1\n2ndSPIForHub=1\n2ndSPIForVMM6=1\nPD2Bin=p2.bin\nVMM6Bin2=v2.bin\n", 0,
       "    No_Need_To_Check_Bin_File\n    2ndSPI_PD: \"p2.bin\"\n2ndSPI_Hub_Error\n    2ndSPI_VMM6: \"v2.bin\"\n", 100, ""},
      {"function test shows its paths", kIds + "FuncTestOnly=81\nPD1Bin=pd.bin\nHashFilePath=h.txt\n", 0,
       "    No_Need_To_Check_Bin_File\n    PD1Bin: \"pd.bin\"\n    Text_File_Path:  \"NA\"\n"
       "    Hash_File_Path:  \"h.txt\"\n    ScyImgFilePath:  \"NA\"\n",
       100, "pd.bin"},
      {"/F0 clears the backup, the function test stays", kIds + "BackUpOnly=1\nFuncTestOnly=1\n", 0x40010,
       "    No_Need_To_Check_Bin_File\n    PD1Bin: \"NA\"\n    Text_File_Path:  \"NA\"\n"
       "    Hash_File_Path:  \"NA\"\n    ScyImgFilePath:  \"NA\"\n",
       100, "NA"},
      {"/F0 alone", kIds, 0x40010, "    No_Need_To_Check_Bin_File\n", 100, ""},
      {"/B0 needs the file", kIds + "PD1Bin=pd.bin\nBackUpOnly=1\n", 0x80010, "    PD1Bin:  \"pd.bin\"\n", 100,
       "pd.bin"},
      {"/CKFW needs the file", kIds + "PD1Bin=pd.bin\n", 0x10100, "    PD1Bin:  \"pd.bin\"\n", 100, "pd.bin"},
      {"/WRSN shows the function-test paths", kIds + "PD1Bin=pd.bin\n", 0x100300,
       "    No_Need_To_Check_Bin_File\n    PD1Bin: \"pd.bin\"\n    Text_File_Path:  \"NA\"\n"
       "    Hash_File_Path:  \"NA\"\n    ScyImgFilePath:  \"NA\"\n",
       100, "pd.bin"},
      {"a switch clears set-bin-flag", kIds + "PD1Bin=pd.bin\nSetBinFlagOnly=1\n", 0x10000,
       "    PD1Bin:  \"pd.bin\"\n", 100, "pd.bin"},
  };
  // A one-byte pd.bin is enough for these loads: only its opening counts here.
  dir_.Write("pd.bin", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    EXPECT_TRUE(Load(c.lines, c.controlMode));
    EXPECT_EQ(gOut, c.out);
    EXPECT_EQ(ProgressSink.Total, c.total);
    EXPECT_STREQ(gPdRec[1].FwPath, c.pdPath);
    EXPECT_EQ(gEarlyFunction, EarlyFunctionNone);
  }
}

// With every special-function key set to 1 under switch 0x40010, the switch zeroes eleven of them,
// the ten byte flags of the first loop and SetBinFlagOnly.
TEST_F(SettingsLoader, SwitchClearsExactlyTheElevenSpecialFunctions) {
  std::string lines = kIds;
  for (const char* key : gSpecialFunctionKeys) lines += std::string(key) + "=1\n";
  Settings(lines);
  ControlMode = 0x40010;
  Read_All_Settings("Setting.ini");
  Clear_Switch_Special_Functions();
  // Ten remain counted: those of the second loop.
  EXPECT_EQ(Count_Special_Functions(), 10u);
  for (uint8_t v : {BackUpOnly, CleanFlashOnly, CreateCRC16Only, CreatePDImgOnly, CreateECDSASignOnly,
                    DownloadImageOnly, FlashDumpOnly, ReadBinOnly, ReadVerOnly, SCYUpdateOnly})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(SetBinFlagOnly, 0u);
  for (uint8_t v : {FuncTestOnly, I2CTestOnly, ReadSPIHubFWOnly, ReadSPIPDFWOnly, ReadSPIDPFWOnly, QCModeOnly,
                    SecondSPIReadVerOnly, SecondSPIBackUpOnly, SecondSPIDumpOnly, SecondSPIUpdateOnly})
    EXPECT_EQ(v, 1);
}

// The rules of the edition: the signing gate and the level-0 rules with the customer presets.
TEST_F(SettingsLoader, EditionRulesByLevelAndCustomer) {
  // dbg through scy are the values expected after a passing call. At level 0, customer 18 sets
  // SecondSPIForPD and SkipJumpRom, and SCYUpdateOnly too unless a switch is given; customer 3
  // brings no preset in these cases. Signing, as CreateECDSASignOnly or FuncTestOnly=84, needs
  // level F0, while FuncTestOnly=85 passes at level 10.
  struct Case {
    const char* name;
    uint8_t level;
    uint32_t customer;
    uint32_t controlMode;
    std::string lines;
    int result;
    std::string out;
    uint8_t dbg, secondUpdate, secondPd, skipJump, scy;
  } cases[] = {
      {"signing at level F0", 0xF0, 3, 0, "CreateECDSASignOnly=1\nDbgMsg=1\n", 1, "", 1, 0, 0, 0, 0},
      {"signing at level EF", 0xEF, 3, 0, "CreateECDSASignOnly=1\n", 0, "\nProtection: Insufficient_Permission_S.\n",
       0, 0, 0, 0, 0},
      {"function test 84 signs: refused at level EF", 0xEF, 3, 0, "FuncTestOnly=84\n", 0,
       "\nProtection: Insufficient_Permission_S.\n", 0, 0, 0, 0, 0},
      {"function test 84 at level F0", 0xF0, 3, 0, "FuncTestOnly=84\n", 1, "", 0, 0, 0, 0, 0},
      {"function test 85 at level 10", 0x10, 3, 0, "FuncTestOnly=85\n", 1, "", 0, 0, 0, 0, 0},
      {"level 0 refuses the function test", 0, 3, 0, "FuncTestOnly=1\n", 0,
       "\nProtection: Insufficient_Permission_1.\n", 0, 0, 0, 0, 0},
      {"level 0 refuses the bin-check skip", 0, 3, 0, "SkipCheckBin=1\n", 0,
       "\nProtection: Insufficient_Permission_1.\n", 0, 0, 0, 0, 0},
      {"level 0 refuses register access", 0, 3, 0, "RWRegEnable=1\n", 0, "\nProtection: Insufficient_Permission_1.\n",
       0, 0, 0, 0, 0},
      {"level 0 silences and drops the second-SPI update", 0, 3, 0, "DbgMsg=1\nLogFile=2\n2ndSPIUpdateOnly=1\n", 1,
       "", 0, 0, 0, 0, 0},
      {"level 0, customer 18, no switch", 0, 18, 0, "DbgMsg=1\n", 1, "", 0, 0, 1, 1, 1},
      {"level 0, customer 18, a switch", 0, 18, 0x40010, "", 1, "", 0, 0, 1, 1, 0},
      {"level 10 leaves everything", 0x10, 18, 0, "DbgMsg=1\nFuncTestOnly=1\n2ndSPIUpdateOnly=1\n", 1, "", 1, 1, 0, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Settings(c.lines);
    ControlMode = c.controlMode;
    // The keys are read first so the rules see them; gOut is cleared afterwards, leaving only the
    // rules' own text.
    Read_All_Settings("Setting.ini");
    gOut.clear();
    EXPECT_EQ(Apply_Edition_Rules(c.level, c.customer), c.result);
    EXPECT_EQ(gOut, c.out);
    // A refused call is checked only for its line.
    if (c.result != 1) continue;
    EXPECT_EQ(DbgMsg, c.dbg);
    EXPECT_EQ(SecondSPIUpdateOnly, c.secondUpdate);
    EXPECT_EQ(SecondSPIForPD, c.secondPd);
    EXPECT_EQ(SkipJumpRom, c.skipJump);
    EXPECT_EQ(SCYUpdateOnly, c.scy);
    // Level 0 also forces LogFile to 0, even from 2.
    if (c.level == 0) {
      EXPECT_EQ(LogFile, 0);
    }
  }
}

// Customer 18 at level 0 sets SCYUpdateOnly, so with BackUpOnly from the file two special
// functions are selected and the single-function check refuses; no PD file is needed then.
TEST_F(SettingsLoader, CustomerPresetCountsAsASpecialFunction) {
  Settings("BackUpOnly=1\n");
  Read_All_Settings("Setting.ini");
  ASSERT_EQ(Apply_Edition_Rules(0, 18), 1);
  gOut.clear();
  EXPECT_EQ(Check_Single_Special_Function(), 0);
  EXPECT_EQ(gOut, "\nProtection: Multi_Special_Function_Selected.\n");
  EXPECT_FALSE(PD_File_Needed(0));
}

// With DbgMsg the load prints every setting between the start and end lines in a fixed order,
// after the switch has acted: BackUpOnly=1 in the file prints 0 under 0x80010. Values show in hex,
// cut to their width: DP1PID=12345 prints 2345, and ControlMode prints 80010.
TEST_F(SettingsLoader, DumpPrintsEverySettingInItsOrder) {
  dir_.Write("pd.bin", "x");
  // A fixed window handle so that its hex line can be compared.
  ghWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234ABCD));
  // Makes the dump's IniFile line read Setting.ini.
  std::snprintf(gIniPath, sizeof gIniPath, "%s", "Setting.ini");
  ASSERT_TRUE(Load("DbgMsg=1\n" + kIds +
                       "PD1Bin=pd.bin\nDP1PID=12345\nWinMsg=465\nMacLocationID=ABCDEF12\nSPIFlashType=E\n"
                       "TargetVMMVer=1020304\nTargetPDVer=0\n2ndSPIForHub=1\n2ndSPIForVMM6=1\nBackUpOnly=1\n",
                   0x80010));
  const std::string expected =
      "----- Setting_From_Setting.ini, Start -----\n"
      "    LogFile=0\n    DeviceNum=1\n    PD1VID=3A17\n    PD1PID=103\n    PD1VID2=0\n    PD1PID2=0\n"
      "    PD1VID3=0\n    PD1PID3=0\n    PD1RomVID=3A17\n    PD1RomPID=100\n    Hub1VID=0\n    Hub1PID=0\n"
      "    DP1VID=0\n    DP1PID=2345\n    HubPDShareSPI=0\n    PDDPShareSPI=0\n    DPStrapping=1\n"
      "    Hub1Hub2ShareSPI=0\n    Hub12Strapping=0\n    PDVMM6ShareSPI=0\n    Checklibusb=0\n"
      "    DirectDownload=0\n    DisplayFormalVer=0\n    DisplayVPID=0\n    ForceGPIO1Low=0\n"
      "    ForceGPIO8Low=0\n    LEDFlicker=0\n    NeedMathChallenge=0\n    NeedUpdateMode=0\n    NoDowngrade=0\n"
      "    OutputProgress=0\n    OutputResult=0\n    ResetAfterUpdate=0\n    ReturnZeroAsOK=0\n    RWRegEnable=0\n"
      "    SameIDFWMode=0\n    SkipCheckBin=0\n    SkipGPIO8Ctl=0\n    SkipJumpRom=0\n    SPIFlashType=E\n"
      "    USBSetAddress=0\n    VolatileSRWrEn=0\n    WinLocationHub=0\n    WinLocationPort=0\n"
      "    MacLocationID=ABCDEF12\n"
      "    ghWnd=1234ABCD\n    gWinMsg=465\n    ControlMode=80010\n    IniFile=Setting.ini\n"
      "    BackUpOnly=0\n    CleanFlashOnly=0\n    CreateCRC16Only=0\n    CreatePDImgOnly=0\n"
      "    CreateECDSASignOnly=0\n    DownloadImageOnly=0\n    FlashDumpOnly=0\n    FuncTestOnly=0\n"
      "    I2CTestOnly=0\n    ReadBinOnly=0\n    ReadSPIHubFWOnly=0\n    ReadSPIPDFWOnly=0\n    ReadSPIDPFWOnly=0\n"
      "    ReadVerOnly=0\n    SCYUpdateOnly=0\n    SetBinFlagOnly=0\n    QCModeOnly=0\n    TargetHubVer=FF\n"
      "    TargetHub2Ver=FF\n    TargetPDVer=0\n    TargetDPVer=FF\n    TargetVMMer=1020304\n"
      "    2ndSPIForPD=0\n    2ndSPIForHub=1\n    2ndSPIBackUpOnly=0\n    2ndSPIDumpOnly=0\n"
      "    2ndSPIReadVerOnly=0\n    2ndSPIUpdateOnly=0\n"
      "----- Setting_From_Setting.ini, End   -----\n"
      "    PD1Bin:  \"pd.bin\"\n";
  EXPECT_EQ(gOut, expected);
}

// Without DbgMsg the dump is not printed at all.
TEST_F(SettingsLoader, QuietWithoutDbgMsg) {
  dir_.Write("pd.bin", "x");
  ASSERT_TRUE(Load(kIds + "PD1Bin=pd.bin\n"));
  EXPECT_EQ(gOut.find("Setting_From_Setting.ini"), std::string::npos);
}

// The special functions without a device end the load; their outcome is handed on apart.
TEST_F(SettingsLoader, EarlySpecialFunctionsAndTheirOutcome) {
  // function and result are the early function and its outcome, and written is the prefix of the
  // one file the function leaves. The bin-version result is the version, 0x01020304 from Pd_Image,
  // or 0 when pd.bin is missing. The PD image needs no IDs.
  struct Case {
    const char* name;
    std::string lines;
    bool pdFile, asicFile;
    uint8_t function;
    uint32_t result;
    std::string out;
    const char* written;  // file the function leaves ("" = none)
  } cases[] = {
      {"PD image written", kIds + "CreatePDImgOnly=1\nPD1Bin=pd.bin\n", true, false, EarlyFunctionPdImage, 1,
       "Generate_128K_Offset_Image_Only.\n    PD1_TotalByte = 0x8000\nCreate NewImage.Bin OK.\n", "NewPD1Image_"},
      {"PD image without its file", kIds + "CreatePDImgOnly=1\nPD1Bin=pd.bin\n", false, false, EarlyFunctionPdImage, 0,
       "Generate_128K_Offset_Image_Only.\nProtection : PD1_Bin_Open_Fail.\n", ""},
      {"PD image even without IDs", "CreatePDImgOnly=1\nPD1Bin=pd.bin\n", true, false, EarlyFunctionPdImage, 1,
       "Generate_128K_Offset_Image_Only.\n    PD1_TotalByte = 0x8000\nCreate NewImage.Bin OK.\n", "NewPD1Image_"},
      {"CRC-16 file written", kIds + "CreateCRC16Only=8\n", false, true, EarlyFunctionCrc16File, 1,
       "Create_CRC16_at_8K_Only.\n    ASIC_TotalByte = 0x1000\nGenerate ASIC_SPI_CRC_PD.Bin OK.\n",
       "ASIC_SPI_CRC.bin"},
      {"CRC-16 file without ASIC_SPI.bin", kIds + "CreateCRC16Only=8\n", false, false, EarlyFunctionCrc16File, 0,
       "Create_CRC16_at_8K_Only.\nProtection : ASIC_SPI.bin_Open_Fail.\n", ""},
      {"bin version", kIds + "ReadBinOnly=1\nPD1Bin=pd.bin\n", true, false, EarlyFunctionBinVersion, 0x01020304,
       kBar + "=    PD[1] Bin Version is 01.02.03.04   =\n" + kBar, ""},
      {"bin version of a missing file", kIds + "ReadBinOnly=1\nPD1Bin=pd.bin\n", false, false, EarlyFunctionBinVersion,
       0, kBar + "=    PD[1] Bin Version is 00.00.00.00   =\n" + kBar, ""},
      {"set-bin-flag", kIds + "SetBinFlagOnly=1\n", false, false, EarlyFunctionBinFlag, 0, "", ""},
      {"refused before it runs", kIds + "CreatePDImgOnly=1\nBackUpOnly=1\nPD1Bin=pd.bin\n", true, false,
       EarlyFunctionNone, 0, "\nProtection: Multi_Special_Function_Selected.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Empties the folder, so a file left by an earlier case can't be counted or opened.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path)) std::filesystem::remove(e.path());
    // A valid 32 KB image only when the case wants one; the CRC-16 input is 0x1000 bytes, matching
    // its printed ASIC_TotalByte = 0x1000.
    if (c.pdFile) dir_.Write("pd.bin", Pd_Image(0x01020304));
    if (c.asicFile) dir_.Write("ASIC_SPI.bin", std::string(0x1000, '\x11'));
    // Every early function ends the load with false, whatever its own result.
    EXPECT_FALSE(Load(c.lines));
    EXPECT_EQ(gOut, c.out);
    EXPECT_EQ(gEarlyFunction, c.function);
    EXPECT_EQ(gEarlyFunctionResult, c.result);
    size_t files = 0;
    bool found = false;
    // Counts the files other than the inputs; rfind(prefix, 0) == 0 tests that the name starts
    // with the prefix, and with exactly one such file expected, that file decides found.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path)) {
      std::string n = e.path().filename().string();
      if (n == "Setting.ini" || n == "pd.bin" || n == "ASIC_SPI.bin") continue;
      ++files;
      found = *c.written && n.rfind(c.written, 0) == 0;
    }
    EXPECT_EQ(files, *c.written ? 1u : 0u);
    if (*c.written) {
      EXPECT_TRUE(found);
    }
  }
}

// With DbgMsg, the dump, showing CreatePDImgOnly=1, is finished before the image is generated, and
// the function still succeeds after it.
TEST_F(SettingsLoader, DumpComesBeforeTheImage) {
  dir_.Write("pd.bin", Pd_Image(1));
  ASSERT_FALSE(Load("DbgMsg=1\nCreatePDImgOnly=1\nPD1Bin=pd.bin\n"));
  size_t end = gOut.find("----- Setting_From_Setting.ini, End   -----\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(gOut.find("    CreatePDImgOnly=1\n"), end);
  EXPECT_GT(gOut.find("Generate_128K_Offset_Image_Only.\n"), end);
  EXPECT_EQ(gEarlyFunctionResult, 1u);
}

// The settings file named by /INI is the one read.
TEST_F(SettingsLoader, ReadsTheFileOfGIniPath) {
  dir_.Write("pd.bin", "x");
  // Only other.ini sets NoDowngrade, and Load("") writes a Setting.ini holding only [Config], so
  // NoDowngrade=1 proves other.ini was read.
  dir_.Write("other.ini", "[Config]\n" + kIds + "PD1Bin=pd.bin\nNoDowngrade=1\n");
  std::snprintf(gIniPath, sizeof gIniPath, "%s", dir_.File("other.ini").c_str());
  EXPECT_TRUE(Load(""));
  EXPECT_EQ(NoDowngrade, 1);
  EXPECT_EQ(gOut, "    PD1Bin:  \"pd.bin\"\n");
}

// A settings file over the size limit is refused by both loaders before any key is taken, even
// when it starts with good settings (the rest sparse, so nothing large is written); one at the
// limit loads.
TEST_F(SettingsLoader, FileOverTheSizeLimitIsRefusedUnread) {
  struct Case {
    int64_t size;
    bool loaded;
    std::string printed;
  };
  const Case cases[] = {
      {IniFileLimit, true, "    PD1Bin:  \"pd.bin\"\n"},
      {IniFileLimit + 1, false, "Protection : Setting_File_Too_Large: Setting.ini\n"},
  };
  dir_.Write("pd.bin", "x");
  for (const Case& c : cases) {
    // Both loaders must keep the same limit.
    for (const bool dialog : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.size << (dialog ? " dialog" : " console"));
      Fresh();
      Settings(kIds + "PD1Bin=pd.bin\nNoDowngrade=1\n");
      // Growing the file fills it with zero bytes up to the case's size; the good settings stay at
      // its start.
      std::filesystem::resize_file(dir_.Path / "Setting.ini", static_cast<uintmax_t>(c.size));
      EXPECT_EQ(dialog ? Dlg_Load_Settings() : Load_Settings(), c.loaded);
      EXPECT_EQ(gOut, c.printed);
      // NoDowngrade stays 0 when refused: no key was taken from the file.
      EXPECT_EQ(NoDowngrade, c.loaded ? 1 : 0);
    }
  }
}

// The dialog's loader: the same steps, with the selected special function described in PD 1's
// path, success after the device-less functions, and the PD file left unopened.
TEST_F(SettingsLoader, DialogLoaderDescribesTheSpecialFunction) {
  // Text of a selected function that needs no PD file.
  const std::string noNeed = "    No_Need_To_Check_Bin_File\n";
  // path is PD record 1's FwPath afterwards: a description of the chosen function, the PD or
  // security image path, or empty. Unlike the console loader, this one returns true after the
  // device-less functions and after a missing PD1Bin for the bin version, and it doesn't open
  // PD1Bin, so none.bin loads.
  struct Case {
    const char* name;
    std::string lines;
    bool result;
    const char* path;
    std::string out;
  } cases[] = {
      {"CRC-16 file", kIds + "CreateCRC16Only=8\n", true, "Generate CRC16 Only",
       "Create_CRC16_at_8K_Only.\n    ASIC_TotalByte = 0x1000\nGenerate ASIC_SPI_CRC_PD.Bin OK.\n"},
      {"PD image", kIds + "CreatePDImgOnly=1\nPD1Bin=pd.bin\n", true, "Generate Image Only",
       "Generate_128K_Offset_Image_Only.\n    PD1_TotalByte = 0x8000\nCreate NewImage.Bin OK.\n"},
      {"bin version", kIds + "ReadBinOnly=1\nPD1Bin=pd.bin\n", true, "Read BinFile Version Only",
       kBar + "=    PD[1] Bin Version is 01.02.03.04   =\n" + kBar},
      {"bin version without PD1Bin", kIds + "ReadBinOnly=1\n", true, "Read BinFile Version Only", "PD1_Bin_error\n"},
      {"set-bin-flag", kIds + "SetBinFlagOnly=1\n", false, "", ""},
      {"signing", kIds + "CreateECDSASignOnly=1\n", false, "", "\nProtection: Insufficient_Permission_S.\n"},
      {"no settings file", "", false, "", "PD1_Config_Error\n"},
      {"plain update, file not opened", kIds + "PD1Bin=none.bin\n", true, "none.bin", "    PD1Bin:  \"none.bin\"\n"},
      {"version read", kIds + "ReadVerOnly=1\n", true, "Read Firmware Version Only", noNeed},
      {"backup", kIds + "BackUpOnly=1\n", true, "Backup Firmware Only", noNeed},
      {"dump", kIds + "FlashDumpOnly=1\n", true, "Dump SPI Flash Data Only", noNeed},
      {"clean", kIds + "CleanFlashOnly=1\n", true, "Clean SPI Flash Data Only", noNeed},
      {"QC speed", kIds + "QCModeOnly=1\n", true, "Check PD Speed Only ( Disabled )", noNeed},
      {"QC version", kIds + "QCModeOnly=3\n", true, "Check PD Version Only", noNeed},
      {"QC of another value", kIds + "QCModeOnly=4\n", true, "", noNeed},
      {"I2C test", kIds + "I2CTestOnly=1\n", true, "USB to I2C Test Only", noNeed},
      {"security update", kIds + "SCYUpdateOnly=1\nScyImgFilePath=signed.bin\n", true, "signed.bin", noNeed},
      {"function test shows the PD file", kIds + "FuncTestOnly=81\nPD1Bin=pd.bin\n", true, "pd.bin",
       noNeed + "    PD1Bin: \"pd.bin\"\n    Text_File_Path:  \"NA\"\n    Hash_File_Path:  \"NA\"\n"
                "    ScyImgFilePath:  \"NA\"\n"},
      {"function test without PD1Bin", kIds + "FuncTestOnly=81\n", true, "NA",
       noNeed + "    PD1Bin: \"NA\"\n    Text_File_Path:  \"NA\"\n    Hash_File_Path:  \"NA\"\n"
                "    ScyImgFilePath:  \"NA\"\n"},
      {"second SPI version", kIds + "2ndSPIReadVerOnly=1\n", true, "2nd SPI Read Version Only", noNeed},
      {"second SPI backup", kIds + "2ndSPIBackUpOnly=1\n", true, "2nd SPI Backup Only", noNeed},
      {"second SPI update", kIds + "2ndSPIUpdateOnly=1\n2ndSPIForPD=1\n", true, "2nd SPI Update Only",
       noNeed + "2ndSPI_PD_Error\n"},
      {"second SPI dump", kIds + "2ndSPIDumpOnly=1\n", true, "2nd SPI Dump Only", noNeed},
      {"hub flash version", kIds + "ReadSPIHubFWOnly=1\n", true, "", noNeed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path)) std::filesystem::remove(e.path());
    // Every case gets a valid pd.bin and a 0x1000-byte ASIC_SPI.bin, so only the settings decide
    // the outcome.
    dir_.Write("pd.bin", Pd_Image(0x01020304));
    dir_.Write("ASIC_SPI.bin", std::string(0x1000, '\x11'));
    // The no-file case writes nothing, so Setting.ini is absent after the folder was emptied and
    // the config check fails.
    if (!c.lines.empty()) Settings(c.lines);
    gOut.clear();
    EXPECT_EQ(Dlg_Load_Settings(), c.result);
    EXPECT_EQ(gOut, c.out);
    EXPECT_STREQ(gPdRec[1].FwPath, c.path);
  }
}

// The dialog has no command line: its file is Setting.ini whatever gIniPath names.
TEST_F(SettingsLoader, DialogLoaderReadsSettingIni) {
  dir_.Write("other.ini", "[Config]\nDbgMsg=1\n");
  Settings(kIds + "BackUpOnly=1\n");
  // gIniPath names other.ini, whose DbgMsg=1 would print the dump; the absent dump proves
  // Setting.ini was read.
  std::snprintf(gIniPath, sizeof gIniPath, "%s", "other.ini");
  EXPECT_TRUE(Dlg_Load_Settings());
  EXPECT_EQ(gOut, "    No_Need_To_Check_Bin_File\n");
  EXPECT_EQ(BackUpOnly, 1);
  Fresh();
  // Now Setting.ini itself asks for the dump, which names Setting.ini as the file, with
  // ControlMode 0.
  Settings(kIds + "DbgMsg=1\nBackUpOnly=1\n");
  EXPECT_TRUE(Dlg_Load_Settings());
  EXPECT_NE(gOut.find("    ControlMode=0\n    IniFile=Setting.ini\n"), std::string::npos);
}

// Signing, as the setting or as function test 0x84, needs the signing edition in both loaders.
TEST_F(SettingsLoader, BothLoadersRefuseSigningBelowLevelF0) {
  // At level F0 or above, signing is allowed and there is nothing to refuse.
  if (BuildLevel >= 0xF0) GTEST_SKIP() << "the signing edition takes both";
  for (const char* line : {"CreateECDSASignOnly=1\n", "FuncTestOnly=84\n"}) {
    for (bool dialog : {false, true}) {
      SCOPED_TRACE(std::string(line) + (dialog ? " dialog" : " console"));
      Fresh();
      Settings(kIds + line);
      gOut.clear();
      std::snprintf(gIniPath, sizeof gIniPath, "%s", "Setting.ini");
      // LoaderConsole selects the console loader; either loader's refusal must print only the
      // permission line.
      EXPECT_FALSE(dialog ? Dlg_Load_Settings() : Load_Settings(LoaderConsole));
      EXPECT_EQ(gOut, "\nProtection: Insufficient_Permission_S.\n");
    }
  }
}

}  // namespace
