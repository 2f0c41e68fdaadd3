// kestrivon-console as a process on a simulated device: exit code, Result.txt, printed lines
// and the flash file afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console_run.h"

namespace {

const std::string kBanner =
    "=========================================\n"
    "=    QNT Kestrivon Console Tool v0.8e   =\n"
    "=                                       =\n"
    "=              Ardo Quenvil             =\n"
    "=               2023.08.30              =\n"
    "=========================================\n"
    "================ LEVEL-1 ================\n"
    "==== LocalTime: ";
const std::string kPass =
    "\n===========================\n"
    "=    PD_FW_Update_PASS.   =\n"
    "===========================\n";
const std::string kFail =
    "\n===========================\n"
    "=    PD_FW_Update_FAIL.   =\n"
    "===========================\n";

PdImageRecipe Version(uint8_t a, uint8_t b, uint8_t c, bool unlock = false) {
  PdImageRecipe recipe;
  recipe.Version[0] = a;
  recipe.Version[1] = b;
  recipe.Version[2] = c;
  recipe.UnlockFlag = unlock;
  return recipe;
}

bool Ends_With(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ConsoleE2E : public ::testing::Test {
 protected:
  // A device that runs the old firmware (both copies), and the new firmware in fw.bin.
  void Prepare(const std::string& mode, const std::string& settings, const PdImageRecipe& file = Version(1, 2, 4),
               const std::string& simExtra = "") {
    old_ = Make_PD_Image(Version(1, 2, 3));
    new_ = Make_PD_Image(file);
    folder_.Write_Flash(old_);
    folder_.Write_Sim(mode, simExtra);
    folder_.Write_Settings(settings);
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), new_));
  }

  bool Updated() const { return folder_.Copy_Holds(kCopy1, new_) && folder_.Copy_Holds(kCopy2, new_); }
  bool Untouched() const { return folder_.Copy_Holds(kCopy1, old_) && folder_.Copy_Holds(kCopy2, old_); }

  ConsoleFolder folder_;
  std::vector<uint8_t> old_, new_;
};

TEST_F(ConsoleE2E, UpdateFromFirmwareMode) {
  Prepare("firmware", "OutputResult=1\nOutputProgress=2\n");
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  // The program works in its own folder, whichever folder it was started from.
  const std::string start = "ToolPath   = " + folder_.Program + "\nWorkingDir = " + folder_.Path + "/\n" +
                            "    ControlMode=0\r\n";
  EXPECT_EQ(run.Out.substr(0, start.size()), start);
  EXPECT_TRUE(Contains(run.Out, kBanner)) << run.Out;
  EXPECT_FALSE(Contains(run.Out, "Control_Mode_Default_PD1"));
  EXPECT_TRUE(Contains(run.Out, "Progress = 100\n")) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(Updated());
}

// A station's script updates a 64 KB flash, the smallest that holds two 32 KB copies apart, run
// after run: from blank, a new version, the same again, another. Equal copies that fill the flash
// read like one copy on a flash of half the size, and every run still passes with both copies new.
TEST_F(ConsoleE2E, SmallestFlashUpdatedRunAfterRun) {
  char sim[400];
  std::snprintf(sim, sizeof sim,
                "[Device1]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=firmware\n"
                "Flash=device1.bin\nFlashSize=0x10000\nLocation=Port_#0001.Hub_#0001\n",
                kFwVid, kFwPid, kRomVid, kRomPid);
  folder_.Write("sim.ini", sim);
  folder_.Write_Settings("OutputResult=1\n");
  ASSERT_TRUE(Write_File(folder_.File("device1.bin"), std::vector<uint8_t>(0x10000, 0xFF)));
  for (uint8_t version : {3, 4, 4, 5}) {
    SCOPED_TRACE(version);
    const std::vector<uint8_t> image = Make_PD_Image(Version(1, 2, version));
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
    const ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
    // The flash answers 0x20000 and 0x28000 at 0 and 0x8000.
    std::vector<uint8_t> want(0x10000, 0xFF);
    std::copy(image.begin(), image.end(), want.begin());
    std::copy(image.begin(), image.end(), want.begin() + 0x8000);
    EXPECT_TRUE(folder_.Flash() == want);
  }
}

TEST_F(ConsoleE2E, UpdateFromRomCodeWithSwitch) {
  Prepare("rom", "OutputResult=1\n");
  ProcessRun run = folder_.Run({"/u"});
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  // The parser's line, the loader's, the banner, then the device index chosen for the switch.
  const size_t mode = run.Out.find("    ControlMode=10000\r\n    PD1Bin:  \"fw.bin\"\n" + kBanner);
  EXPECT_NE(mode, std::string::npos) << run.Out;
  EXPECT_GT(run.Out.find(" ====\n    Control_Mode_Default_PD1\n"), mode);
  EXPECT_FALSE(Contains(run.Out, "Reset_To_Default_Mode"));  // already in ROM code: no switch
  EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(Updated());
}

TEST_F(ConsoleE2E, UnlockExchange) {
  struct Case {
    const char* name;
    bool fileFlag;
    bool updated;
  };
  for (const Case& c : {Case{"flagged file", true, true}, Case{"file without the flag", false, false}}) {
    SCOPED_TRACE(c.name);
    // The device answers the exchange of client 1 with the test keys and refuses the reset into
    // its ROM code until it is unlocked.
    Prepare("firmware", "NeedMathChallenge=1\nOutputResult=1\n", Version(1, 2, 4, c.fileFlag),
            std::string("UnlockClient=1\nLockedRefuses=reset\nUnlockKeyFile=") + kKeyFileName + "\n");
    ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, c.updated ? 1 : 0) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), c.updated ? "0x00000001" : "0x00000000");
    if (c.updated) {
      EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
      EXPECT_TRUE(Updated());
    } else {
      EXPECT_TRUE(Contains(run.Out, "Not_Math-Challenge-Bin_Or_VID_rst_")) << run.Out;
      EXPECT_TRUE(Ends_With(run.Out, "Return_Value = 0x0\n")) << run.Out;
      EXPECT_TRUE(Untouched());
    }
  }
}

// ReturnZeroAsOK maps a pass or fail (and /CKFW's 1 and 0), leaves a value that was read as it
// is, and turns a value that could not be read into the failure code. The values 0 and 1 tell a
// mapped result from one left alone.
TEST_F(ConsoleE2E, ReturnZeroAsOk) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> args;
    std::string settings;  // besides ReturnZeroAsOK and OutputResult
    std::string sim;       // keys of the device in sim.ini
    PdImageRecipe file;
    bool goodFile;
    bool device;  // false: only a device of another maker is present
    int exitCode;
    std::string tail;
    bool foreignFile = false;  // fw.bin has a header of no accepted vendor: no file version
  };
  const PdImageRecipe newer = Version(1, 2, 4), same = Version(1, 2, 3);
  const Case cases[] = {
      {"update passes", "rom", {}, "", "", newer, true, true, 0, kPass + "Success, Return_Value = 0x0\n"},
      {"update fails", "rom", {}, "", "", newer, false, true, 1, kFail + "Failed, Return_Value = 0x1\n"},
      {"update, no device", "rom", {}, "", "", newer, true, false, 1, "Search_Fail\nFailed, Return_Value = 0x1\n"},
      {"/CKFW update needed", "firmware", {"/CKFW"}, "", "", newer, true, true, 0,
       "Bin Version is 09.01.02.04   =\n=========================================\nSuccess, Return_Value = 0x0\n"},
      {"/CKFW not needed", "firmware", {"/CKFW"}, "", "", same, true, true, 3,
       "Bin Version is 09.01.02.03   =\n=========================================\nReturn_Value = 0x3\n"},
      {"/CKFW no device", "firmware", {"/CKFW"}, "", "", newer, true, false, 1,
       "    DeviceNotFound\nFailed, Return_Value = 0x1\n"},
      {"/F0 version request refused", "rom", {"/F0"}, "", "RomPdVersion=stall\n", newer, true, true, 1,
       "Failed, Return_Value = 0x1\n"},
      {"/F0 no device", "rom", {"/F0"}, "", "", newer, true, false, 1,
       "    DeviceNotFound\nFailed, Return_Value = 0x1\n"},
      {"/FD without a DP chip", "rom", {"/FD"}, "", "", newer, true, true, 1, "Failed, Return_Value = 0x1\n"},
      {"/RDREG reads 1", "rom", {"/RDREG", "2CF2"}, "RWRegEnable=1\n", "UfpStatus=0x0001\n", newer, true, true, 1,
       "    Read-Reg 0x2CF2 = 0x01\nReturn_Value = 0x1\n"},
      {"/RDREG reads 0", "rom", {"/RDREG", "2CF2"}, "RWRegEnable=1\n", "UfpStatus=0\n", newer, true, true, 0,
       "    Read-Reg 0x2CF2 = 0x00\nReturn_Value = 0x0\n"},
      {"/RDREG not enabled", "rom", {"/RDREG", "2CF2"}, "", "UfpStatus=0\n", newer, true, true, 1,
       "Failed, Return_Value = 0x1\n"},
      {"/B0 file of another vendor", "rom", {"/B0"}, "", "", newer, true, true, 1, "Failed, Return_Value = 0x1\n",
       true},
      {"/B2 reads nothing", "rom", {"/B2"}, "", "", newer, true, true, 1, "Failed, Return_Value = 0x1\n"},
      {"ReadBinOnly, file of another vendor", "rom", {}, "ReadBinOnly=1\n", "", newer, true, true, 1,
       "Failed, Return_Value = 0x1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.mode, c.settings + "ReturnZeroAsOK=1\nOutputResult=1\n", c.file, c.sim);
    if (!c.goodFile) {
      new_.back() ^= 0xFF;  // spoils the CRC-16
      Write_File(folder_.File("fw.bin"), new_);
    }
    if (!c.device) folder_.Write("sim.ini", "[Other]\nVid=0x1234\nPid=0x5678\n");
    if (c.foreignFile) {
      std::vector<uint8_t> counting(0x8000);
      for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
      Write_File(folder_.File("fw.bin"), counting);
    }
    ProcessRun run = folder_.Run(c.args);
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out;
    EXPECT_TRUE(Ends_With(run.Out, c.tail)) << run.Out;
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(c.exitCode));
    EXPECT_EQ(folder_.Read("Result.txt"), result);
    const bool updated = c.args.empty() && c.settings.empty() && c.goodFile && c.device;
    EXPECT_EQ(updated ? Updated() : Untouched(), true);
  }
}

// A read that found nothing, or that failed, is no value: with ReturnZeroAsOK it is "Failed, "
// and 1, without it the result stays as the readers left it. A file version is read only when
// its header was; ROM code runs no firmware, so it has no running version, nor has a device whose
// run state could not be read; ReadVerOnly passes only when every version it reads was found, and
// /CKFW answers only from versions it read.
TEST_F(ConsoleE2E, NothingReadIsNoValue) {
  constexpr long kGoodFile = -1;
  constexpr long kNoFile = -2;
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> args;
    std::string settings;  // besides OutputResult
    std::string sim;       // keys of the device in sim.ini
    long pdFile;           // bytes of the new image kept in fw.bin, or kGoodFile
    long dpFile;           // the same for dp.bin, or kNoFile
    int exitCode;
    const char* result;  // Result.txt
    std::string tail;
  };
  const std::string zero = "ReturnZeroAsOK=1\n";
  const std::string dp = "PDDPShareSPI=1\nDP1Bin=dp.bin\n";
  const std::string readVer = "ReadVerOnly=1\n";
  const std::string romVersion = "=  QMPDx:3B29/0101, Version:00.00.00.00 =\n=========================================\n"
                                 "    Get_USB_Set_Address = 0x02\n";
  const std::string binVersion = "=========================================\n"
                                 "=    PD[1] Bin Version is 00.00.00.00   =\n"
                                 "=========================================\n";
  const std::string dpBinVersion = "=========================================\n"
                                   "=    DP[1] Bin Version is 00.00.00.00   =\n"
                                   "=========================================\n";
  const std::string runStateFails = "RomPdVersion=0x09010203\nFailRequest=read_reg,3\n";
  const std::string runStateTail = "=  QMPDx:3B29/0101, Version:09.01.02.03 =\n=========================================\n"
                                   "    Get_USB_Set_Address = 0x02\nRead-Reg 0x00F7 Fail\n";
  const std::string notRead = "    Need_FW_Update_Mode_Fail, Version_Not_Read.\n";
  const std::string busy = "  Wait_Cnt = 200, Sts = 3\n";
  const Case cases[] = {
      {"/F0 in ROM code", "rom", {"/F0"}, zero, "RomPdVersion=0\n", kGoodFile, kNoFile, 1, "0x00000001",
       romVersion + "Failed, Return_Value = 0x1\n"},
      {"/F0 in ROM code answering 1", "rom", {"/F0"}, zero, "RomPdVersion=1\n", kGoodFile, kNoFile, 1, "0x00000001",
       "Version:00.00.00.01 =\n=========================================\n    Get_USB_Set_Address = 0x02\n"
       "Failed, Return_Value = 0x1\n"},
      {"/F0 in ROM code, no ReturnZeroAsOK", "rom", {"/F0"}, "", "RomPdVersion=0\n", kGoodFile, kNoFile, 0,
       "0x00000000", romVersion + "Return_Value = 0x0\n"},
      {"/F0 running firmware", "firmware", {"/F0"}, zero, "", kGoodFile, kNoFile, 3, "0x09010203",
       "Version:09.01.02.03 =\n=========================================\n    Get_USB_Set_Address = 0x02\n"
       "Return_Value = 0x9010203\n"},
      {"/B0 empty file", "rom", {"/B0"}, zero, "", 0, kNoFile, 1, "0x00000001",
       binVersion + "Failed, Return_Value = 0x1\n"},
      {"/B0 10-byte file", "rom", {"/B0"}, zero, "", 10, kNoFile, 1, "0x00000001",
       binVersion + "Failed, Return_Value = 0x1\n"},
      {"/B0 100-byte file", "rom", {"/B0"}, zero, "", 100, kNoFile, 1, "0x00000001",
       binVersion + "Failed, Return_Value = 0x1\n"},
      {"/B0 2 KB file", "rom", {"/B0"}, zero, "", 0x800, kNoFile, 1, "0x00000001",
       binVersion + "Failed, Return_Value = 0x1\n"},
      {"/B0 file ending inside its header", "rom", {"/B0"}, zero, "", 0x1010, kNoFile, 1, "0x00000001",
       "Failed, Return_Value = 0x1\n"},
      {"/B0 whole file", "rom", {"/B0"}, zero, "", kGoodFile, kNoFile, 4, "0x09010204",
       "=    PD[1] Bin Version is 09.01.02.04   =\n=========================================\n"
       "Return_Value = 0x9010204\n"},
      {"ReadBinOnly, empty file", "rom", {}, zero + "ReadBinOnly=1\n", "", 0, kNoFile, 1, "0x00000001",
       " ====\nFailed, Return_Value = 0x1\n"},
      {"/BD missing file", "rom", {"/BD"}, zero + dp, "", kGoodFile, kNoFile, 1, "0x00000001",
       dpBinVersion + "Failed, Return_Value = 0x1\n"},
      {"/BD empty file", "rom", {"/BD"}, zero + dp, "", kGoodFile, 0, 1, "0x00000001",
       dpBinVersion + "Failed, Return_Value = 0x1\n"},
      {"/BD 100-byte file", "rom", {"/BD"}, zero + dp, "", kGoodFile, 100, 1, "0x00000001",
       dpBinVersion + "Failed, Return_Value = 0x1\n"},
      {"/BD whole file", "rom", {"/BD"}, zero + dp, "", kGoodFile, kGoodFile, 4, "0x09010204",
       "=    DP[1] Bin Version is 09.01.02.04   =\n=========================================\n"
       "Return_Value = 0x9010204\n"},
      {"ReadVerOnly, all read", "firmware", {}, zero + readVer, "", kGoodFile, kNoFile, 0, "0x00000000",
       "Version:09.01.02.03 =\n=========================================\n    Get_USB_Set_Address = 0x02\n"
       "Success, Return_Value = 0x0\n"},
      {"ReadVerOnly, ROM code", "rom", {}, zero + readVer, "", kGoodFile, kNoFile, 1, "0x00000001",
       romVersion + "    Device_In_Rom_Code, No_FW_Version.\nFailed, Return_Value = 0x1\n"},
      // The run state (the third register read) fails: what answered the version request may
      // be ROM code, so nothing was read, however plausible the answer.
      {"/F0, run state not read", "rom", {"/F0"}, zero, runStateFails, kGoodFile, kNoFile, 1, "0x00000001",
       runStateTail + "Failed, Return_Value = 0x1\n"},
      {"/F0, run state not read, no ReturnZeroAsOK", "rom", {"/F0"}, "", runStateFails, kGoodFile, kNoFile, 0,
       "0x00000000", runStateTail + "Return_Value = 0x0\n"},
      {"ReadVerOnly, run state not read", "rom", {}, zero + readVer, runStateFails, kGoodFile, kNoFile, 1,
       "0x00000001", runStateTail + "Failed, Return_Value = 0x1\n"},
      // /CKFW answers only from versions it read: the device's and the file's.
      {"/CKFW, device version not read", "firmware", {"/CKFW"}, zero, "FailRequest=pd_version,1\n", kGoodFile,
       kNoFile, 1, "0x00000001", notRead + "Failed, Return_Value = 0x1\n"},
      {"/CKFW, device gone at its version request", "firmware", {"/CKFW"}, zero, "FailRequest=pd_version,1,gone\n",
       kGoodFile, kNoFile, 1, "0x00000001", notRead + "Failed, Return_Value = 0x1\n"},
      {"/CKFW, empty PD1Bin", "firmware", {"/CKFW"}, zero, "", 0, kNoFile, 1, "0x00000001",
       binVersion + notRead + "Failed, Return_Value = 0x1\n"},
      {"/CKFW, PD1Bin cut short", "firmware", {"/CKFW"}, zero, "", 0x1010, kNoFile, 1, "0x00000001",
       notRead + "Failed, Return_Value = 0x1\n"},
      {"/CKFW, empty PD1Bin, no ReturnZeroAsOK", "firmware", {"/CKFW"}, "", "", 0, kNoFile, 0, "0x00000000",
       binVersion + notRead + "Return_Value = 0x0\n"},
      {"ReadVerOnly, no valid VMM6 bank", "firmware", {}, zero + readVer + "PDVMM6ShareSPI=1\n", "", kGoodFile,
       kNoFile, 1, "0x00000001", "\t Error, Bank_Judge_Error_0_0\nGet_VMM_FW_Version_FAIL.\nFailed, Return_Value = 0x1\n"},
      {"ReadVerOnly, no valid VMM6 bank, no ReturnZeroAsOK", "firmware", {}, readVer + "PDVMM6ShareSPI=1\n", "",
       kGoodFile, kNoFile, 0, "0x00000000", "Get_VMM_FW_Version_FAIL.\nReturn_Value = 0x0\n"},
      // The device drops off the bus at the first register read of the DP header.
      {"ReadVerOnly, DP read fails", "firmware", {}, zero + readVer + "PDDPShareSPI=1\n",
       "FailRequest=read_reg,8,gone\n", kGoodFile, kNoFile, 1, "0x00000001",
       "DP firmware not found.\nFailed, Return_Value = 0x1\n"},
      // An erased DP header is no firmware, a flash that stays busy no read: neither is a version.
      {"/FD, blank DP area", "firmware", {"/FD"}, "PDDPShareSPI=1\n", "", kGoodFile, kNoFile, 0, "0x00000000",
       "DP firmware not found.\nReturn_Value = 0x0\n"},
      {"/FD, busy flash", "firmware", {"/FD"}, zero + "PDDPShareSPI=1\n", "StuckBusy=1\n", kGoodFile, kNoFile, 1,
       "0x00000001", busy + "DP firmware not found.\nFailed, Return_Value = 0x1\n"},
      {"ReadVerOnly, busy flash", "firmware", {}, zero + readVer + "PDDPShareSPI=1\n", "StuckBusy=1\n", kGoodFile,
       kNoFile, 1, "0x00000001", busy + "DP firmware not found.\nFailed, Return_Value = 0x1\n"},
      // A device in ROM code runs no firmware: it needs the update (1, "Success, " 0 with
      // ReturnZeroAsOK).
      {"/CKFW in ROM code", "rom", {"/CKFW"}, zero, "", kGoodFile, kNoFile, 0, "0x00000000",
       "=    PD[1] Bin Version is 09.01.02.04   =\n=========================================\n"
       "Success, Return_Value = 0x0\n"},
      {"/CKFW in ROM code, no ReturnZeroAsOK", "rom", {"/CKFW"}, "", "", kGoodFile, kNoFile, 1, "0x00000001",
       "=    PD[1] Bin Version is 09.01.02.04   =\n=========================================\n"
       "Return_Value = 0x1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.mode, c.settings + "OutputResult=1\n", Version(1, 2, 4), c.sim);
    const auto keep = [this](long bytes) {
      return bytes == kGoodFile ? new_ : std::vector<uint8_t>(new_.begin(), new_.begin() + bytes);
    };
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), keep(c.pdFile)));
    std::remove(folder_.File("dp.bin").c_str());
    if (c.dpFile != kNoFile) {
      ASSERT_TRUE(Write_File(folder_.File("dp.bin"), keep(c.dpFile)));
    }
    ProcessRun run = folder_.Run(c.args);
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out;
    EXPECT_TRUE(Ends_With(run.Out, c.tail)) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), c.result);
    EXPECT_TRUE(Untouched());
  }
}

// Under NoDowngrade the device's version decides; one that was not read lets no file pass: the
// exit code, Result.txt and the flash say so as for a version that was read and is newer.
TEST_F(ConsoleE2E, NoDowngradeWithTheVersionNotRead) {
  struct Case {
    const char* name;
    std::string sim;
    std::string line;
  };
  const Case cases[] = {
      {"version read", "", "No_Downgrade, Bin=09010102, Dev=09010203\n"},
      {"version request stalls", "FailRequest=pd_version,1\n", "No_Downgrade, Bin=09010102, Dev=Not_Read\n"},
      {"version request times out", "FailRequest=pd_version,1,timeout\n",
       "No_Downgrade, Bin=09010102, Dev=Not_Read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare("firmware", "NoDowngrade=1\nOutputResult=1\n", Version(1, 1, 2), c.sim);
    ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_TRUE(Contains(run.Out, c.line)) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "=    PD_FW_Update_FAIL.   =\n")) << run.Out;
    EXPECT_TRUE(Ends_With(run.Out, "Return_Value = 0x0\n")) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
    EXPECT_TRUE(Untouched());
  }
}

// A job key whose number does not fit its width, or is negative, stops the run at the loader:
// its line, no request to the device, the flash as it was; a value that fits runs its job. A
// switch clears eleven of the keys first: what they hold then stops nothing, and the switch runs.
TEST_F(ConsoleE2E, JobKeyThatDoesNotFitSendsNothing) {
  const std::string refused = "Setting File Error, Exit\nReturn_Value = 0x0\n";
  struct Case {
    const char* setting;
    std::vector<std::string> args;
    int exitCode;
    std::string tail;
    bool updated;
  } cases[] = {
      {"FlashDumpOnly=100\n", {}, 0, refused, false},
      {"FlashDumpOnly=200\n", {}, 0, refused, false},
      {"FlashDumpOnly=1000\n", {}, 0, refused, false},
      {"BackUpOnly=100\n", {}, 0, refused, false},
      {"SetBinFlagOnly=-1\n", {}, 0, refused, false},
      {"QCModeOnly=103\n", {"/U"}, 0, refused, false},
      {"BackUpOnly=1\n", {}, 1, "PD_FW_Backup_PASS.   =\n===========================\nReturn_Value = 0x1\n", false},
      {"BackUpOnly=off\n", {"/U"}, 1, kPass + "Return_Value = 0x1\n", true},
      {"FlashDumpOnly=100\n", {"/U"}, 1, kPass + "Return_Value = 0x1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.args.empty() ? "" : " with " + c.args[0]));
    Prepare("firmware", std::string(c.setting) + "OutputResult=1\n", Version(1, 2, 4), "RequestLog=requests.log\n");
    std::remove(folder_.File("requests.log").c_str());
    ProcessRun run = folder_.Run(c.args);
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out;
    EXPECT_TRUE(Ends_With(run.Out, c.tail)) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), c.exitCode ? "0x00000001" : "0x00000000");
    EXPECT_TRUE(c.updated ? Updated() : Untouched());
    if (c.exitCode == 0) {
      const std::string key(c.setting, std::strchr(c.setting, '='));
      const std::string mode = c.args.empty() ? "    ControlMode=0\r\n" : "    ControlMode=10000\r\n";
      EXPECT_TRUE(Contains(run.Out, mode + key + "_Value_Range_Error\n" + kBanner)) << run.Out;
      const std::string log = folder_.Read("requests.log");
      EXPECT_TRUE(log.empty() || log == "<missing>") << log;
    } else {
      EXPECT_FALSE(folder_.Read("requests.log").empty());
    }
  }
}

TEST_F(ConsoleE2E, RefusedFileLeavesTheFlash) {
  Prepare("firmware", "OutputResult=1\n");
  new_.back() ^= 0xFF;
  Write_File(folder_.File("fw.bin"), new_);
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Contains(run.Out, "Protection: Bin_CRC16=")) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, kFail + "Return_Value = 0x0\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
  EXPECT_TRUE(Untouched());
}

// A failed run after a successful one writes its own result: a folder under the name that
// temporary files once had ("Result.txt.part") neither blocks it nor is touched.
TEST_F(ConsoleE2E, FailedRunAfterAPassWritesItsOwnResult) {
  Prepare("rom", "OutputResult=1\n");
  ASSERT_EQ(folder_.Run().ExitCode, 1);
  ASSERT_EQ(folder_.Read("Result.txt"), "0x00000001");
  ASSERT_TRUE(std::filesystem::create_directory(folder_.File("Result.txt.part")));
  new_.back() ^= 0xFF;
  Write_File(folder_.File("fw.bin"), new_);
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Ends_With(run.Out, kFail + "Return_Value = 0x0\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("Result.txt.part")));
}

// Names of the replacing writer's temporary files in a folder.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(".kestrivon-") != std::string::npos) names.push_back(e.path().filename());
  return names;
}

// A station script reads Result.txt after each run: a run that ends before it writes its own
// (a refused command line, settings that cannot be read, a kill in the middle of a job) must not
// leave the earlier run's 0x00000001 there. A killed job's temporary files go with the next run.
TEST_F(ConsoleE2E, ResultFileShowsThisRunOrNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string settings;   // appended to OutputResult=1
    std::string simExtra;   // a stop in the middle of the job
    int signal;             // sent at the stop; 0: the run ends by itself
    void (*prepare)(const ConsoleFolder&);
  };
  const auto none = [](const ConsoleFolder&) {};
  const Case cases[] = {
      {"register number too short", {"/RDREG", "18"}, "", "", 0, none},
      {"tab in a serial number", {"/WRSN", "SN\t7"}, "", "", 0, none},
      {"non-ASCII serial number", {"/CKSN", "SN-7\xC3\xA9"}, "", "", 0, none},
      {"Setting.ini missing", {}, "", "", 0, [](const ConsoleFolder& f) { std::remove(f.File("Setting.ini").c_str()); }},
      {"/INI of a missing file", {"/INI", "missing.ini"}, "", "", 0, none},
      {"Setting.ini of binary garbage", {}, "", "", 0,
       [](const ConsoleFolder& f) { f.Write("Setting.ini", std::string("\x00\xFF\x01[\x80\n\x00", 7)); }},
      {"named pipe as Setting.ini", {}, "", "", 0,
       [](const ConsoleFolder& f) {
         std::remove(f.File("Setting.ini").c_str());
         mkfifo(f.File("Setting.ini").c_str(), 0666);
       }},
      {"SIGKILL during an update", {}, "", "FailRequest=spi_page_program,20,stop\n", SIGKILL, none},
      {"SIGTERM during an update", {}, "", "FailRequest=spi_page_program,20,stop\n", SIGTERM, none},
      {"SIGINT during an update", {}, "", "FailRequest=spi_page_program,20,stop\n", SIGINT, none},
      {"SIGKILL during a backup", {}, "BackUpOnly=1\n", "FailRequest=spi_read,300,stop\n", SIGKILL, none},
      {"SIGKILL during a dump", {}, "FlashDumpOnly=10\n", "FailRequest=spi_read,300,stop\n", SIGKILL, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare("firmware", "OutputResult=1\n" + c.settings, Version(1, 2, 4), c.simExtra);
    folder_.Write("Result.txt", "0x00000001");
    c.prepare(folder_);
    const ProcessRun run = c.signal ? folder_.Run_Stopped(c.signal, c.args) : folder_.Run(c.args);
    if (c.signal) {
      EXPECT_TRUE(run.Stopped) << run.Out;
      EXPECT_EQ(run.Signal, c.signal) << run.Out;
    } else {
      EXPECT_EQ(run.ExitCode, 0) << run.Out;
      EXPECT_TRUE(Ends_With(run.Out, "Setting File Error, Exit\nReturn_Value = 0x0\n")) << run.Out;
    }
    EXPECT_EQ(folder_.Read("Result.txt"), "<missing>");
    // The next run in the folder (here one that is refused at once) cleans away what was left.
    folder_.Run({"/RDREG", "18"});
    EXPECT_EQ(Temporaries(folder_.Path), std::vector<std::string>{});
    std::filesystem::remove(folder_.File("Setting.ini"));
  }
}

// /PATH names the run's folder: its Result.txt is the one taken away, not the program's own.
TEST_F(ConsoleE2E, PathFolderLosesItsEarlierResult) {
  Prepare("firmware", "OutputResult=1\n");
  const std::string station = folder_.File("station");
  ASSERT_EQ(mkdir(station.c_str(), 0700), 0);
  Write_File(station + "/Result.txt", {'0', 'x', '0', '0', '0', '0', '0', '0', '0', '1'});
  folder_.Write("Result.txt", "0x00000001");
  const ProcessRun run = folder_.Run({"/PATH", station});  // no Setting.ini there
  EXPECT_TRUE(Ends_With(run.Out, "Setting File Error, Exit\nReturn_Value = 0x0\n")) << run.Out;
  EXPECT_FALSE(std::filesystem::exists(station + "/Result.txt"));
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
}

// Output read by "| head -c N": the pipe closes while the update still prints. The update runs
// to its end all the same, and the exit code and Result.txt tell how it ended.
TEST_F(ConsoleE2E, ClosedOutputPipeEndsNoJob) {
  struct Case {
    const char* name;
    size_t kept;  // bytes read before the pipe is closed
    bool goodFile;
  };
  const Case cases[] = {
      {"closed at once", 0, true},
      {"closed after 2000 bytes", 2000, true},
      {"closed after 500 bytes, refused file", 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare("firmware", "OutputResult=1\nOutputProgress=2\n");
    if (!c.goodFile) {
      new_.back() ^= 0xFF;  // spoils the CRC-16
      Write_File(folder_.File("fw.bin"), new_);
    }
    std::remove(folder_.File("Result.txt").c_str());
    ProcessRun run = folder_.Run({}, "", c.kept);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.ExitCode, c.goodFile ? 1 : 0);
    EXPECT_EQ(run.Out.size(), c.kept);
    EXPECT_EQ(folder_.Read("Result.txt"), c.goodFile ? "0x00000001" : "0x00000000");
    EXPECT_TRUE(c.goodFile ? Updated() : Untouched());
  }
}

// The debug log and the progress marker files are named pipes that nobody reads: the run neither
// waits on them nor writes into them, and ends as the same run with plain files does (the same
// printed text, digits aside, the same exit code, Result.txt and flash).
TEST_F(ConsoleE2E, OutputsThatAreNamedPipesAreSkipped) {
  const auto digits_as_nines = [](std::string text) {
    for (char& c : text)
      if (c >= '0' && c <= '9') c = '9';
    return text;
  };
  const std::vector<std::string> outputs = [] {
    std::vector<std::string> names{"pddebug.log"};
    char name[16];
    for (int percent = 0; percent <= 100; ++percent) names.push_back((std::snprintf(name, sizeof name, "%03d.txt", percent), name));
    return names;
  }();
  for (const char* job : {"", "/F0"}) {
    SCOPED_TRACE(job);
    const std::vector<std::string> args = *job ? std::vector<std::string>{job} : std::vector<std::string>{};
    Prepare("firmware", "OutputResult=1\nOutputProgress=3\nLogFile=1\n");
    const ProcessRun plain = folder_.Run(args);
    ASSERT_EQ(plain.ExitCode, *job ? 0x03 : 1) << plain.Out;
    ASSERT_NE(folder_.Read("pddebug.log"), "<missing>");
    const std::vector<uint8_t> after = folder_.Flash();

    Prepare("firmware", "OutputResult=1\nOutputProgress=3\nLogFile=1\n");
    for (const std::string& name : outputs) {
      std::remove(folder_.File(name).c_str());
      ASSERT_EQ(mkfifo(folder_.File(name).c_str(), 0666), 0) << name;
    }
    std::remove(folder_.File("Result.txt").c_str());
    const ProcessRun piped = folder_.Run(args);
    EXPECT_FALSE(piped.TimedOut);
    EXPECT_EQ(piped.ExitCode, plain.ExitCode) << piped.Out;
    EXPECT_EQ(digits_as_nines(piped.Out), digits_as_nines(plain.Out));
    EXPECT_EQ(folder_.Read("Result.txt"), *job ? "0x09010203" : "0x00000001");
    EXPECT_TRUE(folder_.Flash() == after) << "the flash differs from the plain run's";
    for (const std::string& name : outputs) {
      struct stat st {};
      EXPECT_TRUE(stat(folder_.File(name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << name;
      std::remove(folder_.File(name).c_str());
    }
  }
}

// A Setting.ini far larger than any real one (8 GiB, sparse) is refused before it is read, as a
// settings error: nothing is loaded, no device is touched.
TEST_F(ConsoleE2E, HugeSettingsFileIsASettingsError) {
  Prepare("firmware", "OutputResult=1\n");
  std::filesystem::resize_file(folder_.File("Setting.ini"), uintmax_t{8} << 30);
  std::remove(folder_.File("Result.txt").c_str());
  const ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Contains(run.Out, "\r\nProtection : Setting_File_Too_Large: Setting.ini\n" + kBanner)) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, " ====\nSetting File Error, Exit\nReturn_Value = 0x0\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "<missing>");
  EXPECT_TRUE(Untouched());
}

// Another program holds the simulated device (it holds the lock on its flash file, as the
// simulator does while its interface is claimed): the console finds no device it can take and
// leaves the flash alone; once the device is free, the same run passes.
TEST_F(ConsoleE2E, DeviceHeldByAnotherProgram) {
  Prepare("firmware", "OutputResult=1\n");
  const int held = open(folder_.File("device1.bin").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ProcessRun busy = folder_.Run();
  close(held);
  EXPECT_EQ(busy.ExitCode, 0) << busy.Out;
  EXPECT_TRUE(Ends_With(busy.Out, "Search_Fail\nReturn_Value = 0x0\n")) << busy.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
  EXPECT_TRUE(Untouched());

  ProcessRun free = folder_.Run();
  EXPECT_EQ(free.ExitCode, 1) << free.Out;
  EXPECT_TRUE(Ends_With(free.Out, kPass + "Return_Value = 0x1\n")) << free.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(Updated());
}

TEST_F(ConsoleE2E, MissingDevice) {
  Prepare("firmware", "OutputResult=1\n");
  // Only a device of another maker is present.
  folder_.Write("sim.ini", "[Other]\nVid=0x1234\nPid=0x5678\n");
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Ends_With(run.Out, "Search_Fail\nReturn_Value = 0x0\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");

  ProcessRun check = folder_.Run({"/CKFW"});
  EXPECT_EQ(check.ExitCode, 0);
  EXPECT_FALSE(Contains(check.Out, "Need_FW_Update_Mode"));
  EXPECT_TRUE(Ends_With(check.Out, "Return_Value = 0x0\n")) << check.Out;
}

TEST_F(ConsoleE2E, CheckFwUpdate) {
  struct Case {
    const char* policy;
    PdImageRecipe file;
    int exitCode;  // 1 update needed, 3 not needed
  };
  const Case cases[] = {
      {"", Version(1, 2, 4), 1},
      {"", Version(1, 2, 3), 3},
      {"", Version(1, 2, 2), 3},
      {"NeedUpdateMode=1\n", Version(1, 2, 3), 1},
      {"NeedUpdateMode=2\n", Version(1, 2, 2), 1},
      {"NeedUpdateMode=3\n", Version(1, 2, 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + std::to_string(c.file.Version[2]));
    Prepare("firmware", std::string(c.policy) + "OutputResult=1\n", c.file);
    ProcessRun run = folder_.Run({"/ckfw"});
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out;
    char line[80];
    std::snprintf(line, sizeof line, "Need_FW_Update_Mode(%c)? Need(1), No_Need(3)\n",
                  c.policy[0] ? c.policy[15] : '0');
    EXPECT_TRUE(Contains(run.Out, line)) << run.Out;
    char tail[40];
    std::snprintf(tail, sizeof tail, "Return_Value = 0x%X\n", c.exitCode);
    EXPECT_TRUE(Ends_With(run.Out, tail)) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), std::string("0x0000000") + char('0' + c.exitCode));
    EXPECT_TRUE(Untouched());  // nothing changes on the device
  }
}

TEST_F(ConsoleE2E, RefusedCommandLine) {
  Prepare("firmware", "OutputResult=1\n");
  ProcessRun run = folder_.Run({"/NOPE"});
  EXPECT_EQ(run.ExitCode, 0);
  const std::string tail = "    Illegal_Parameter. ( Use_Capital )\n    Get_Control_Mode_Input_Fail\n" + kBanner;
  EXPECT_TRUE(Contains(run.Out, tail)) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, " ====\nSetting File Error, Exit\nReturn_Value = 0x0\n")) << run.Out;
  // The settings were never read, so OutputResult did not take effect.
  EXPECT_EQ(folder_.Read("Result.txt"), "<missing>");
}

TEST_F(ConsoleE2E, ExitCodeIsTheLowByte) {
  // A version does not fit in an exit status: Result.txt carries all of it.
  Prepare("firmware", "OutputResult=1\n", Version(0x12, 0x34, 0x56));
  ProcessRun run = folder_.Run({"/B0"});
  EXPECT_EQ(run.ExitCode, 0x56) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, "Return_Value = 0x9123456\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x09123456");

  ProcessRun version = folder_.Run({"/F0"});
  EXPECT_EQ(version.ExitCode, 0x03) << version.Out;
  EXPECT_TRUE(Ends_With(version.Out, "Return_Value = 0x9010203\n")) << version.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x09010203");
}

// The program changes to its own folder first; relative simulator and clock files still mean
// the folder the user started it in.
TEST_F(ConsoleE2E, RelativeSimulatorAndClockFile) {
  Prepare("firmware", "OutputResult=1\n");
  const std::string parent = folder_.Path.substr(0, folder_.Path.rfind('/'));
  const std::string name = folder_.Path.substr(parent.size() + 1);
  ProcessRun run = Run_Process({folder_.Program, "/F0"},
                               {"KESTRIVON_SIM=" + name + "/sim.ini", "KESTRIVON_CLOCK=",
                                "KESTRIVON_CLOCK_FILE=" + name + "/clock"},
                               parent);
  EXPECT_EQ(run.ExitCode, 0x03) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, "Return_Value = 0x9010203\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x09010203");
  EXPECT_EQ(folder_.Read("clock").size(), 8u);  // the shared virtual time lives there
}

// A station's folder holds Setting.ini and the files; the program lives elsewhere (installed)
// and is given the folder with /PATH: a bare /PATH runs the update there.
TEST_F(ConsoleE2E, ProgramElsewhereWorksInThePathFolder) {
  Prepare("firmware", "OutputResult=1\n");
  const std::string bin = folder_.File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(rename(folder_.Program.c_str(), (bin + "/kestrivon-console").c_str()), 0);
  ProcessRun run = Run_Process({bin + "/kestrivon-console", "/PATH", folder_.Path},
                               {"KESTRIVON_SIM=" + folder_.File("sim.ini"), "KESTRIVON_CLOCK="}, "/");
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "    New_Path: " + folder_.Path + "\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, kPass)) << run.Out;
  EXPECT_TRUE(Updated());
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
}

// The function tests and the I2C test as selected in Setting.ini: their lines end the run, their
// result is the exit code, and the flash is left as it was.
TEST_F(ConsoleE2E, FunctionTestWithoutADevice) {
  struct Case {
    const char* settings;
    std::string tail;
    int exitCode;
  };
  const Case cases[] = {
      {"FuncTestOnly=3\n",
       "Function_Test_0x03\n---------- IPV4_Test ----------\n    Test_a: 0x598F\n    Test_b: 0x598F\n\n"
       "Return_Value = 0x1\n",
       1},
      {"FuncTestOnly=1\nTextFilePath=text.txt\n",
       "Function_Test_0x01\n    Text File To Base64 Encode:\n    Text File Path:  \"text.txt\"\n"
       "    Length = 3\nYWJj\n    Length = 2\nYWI=\n    Final_Output_Length = 8\nReturn_Value = 0x1\n",
       1},
      {"FuncTestOnly=2\nTextFilePath=missing.txt\n",
       "Function_Test_0x02\n    Base64 File To Text Decode:\n    Text File Path:  \"missing.txt\"\n"
       "  Text File Open Error!\nReturn_Value = 0x0\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Prepare("firmware", std::string(c.settings) + "OutputResult=1\n");
    folder_.Write("sim.ini", "[Other]\nVid=0x1234\nPid=0x5678\n");  // no device of ours
    folder_.Write("text.txt", "abc\nab\n");
    ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out;
    EXPECT_TRUE(Ends_With(run.Out, c.tail)) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "Search_Fail"));
    EXPECT_EQ(folder_.Read("Result.txt"), "0x0000000" + std::to_string(c.exitCode));
  }
}

TEST_F(ConsoleE2E, FunctionTestWithTheDevice) {
  Prepare("firmware", "FuncTestOnly=82\nOutputResult=1\n");
  char header[80];
  std::snprintf(header, sizeof header, "\t Read_Addr_0x021003 = %02X,%02X,%02X,%02X\n", old_[0x1003], old_[0x1004],
                old_[0x1005], old_[0x1006]);
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, "Device_Function_Test_0x82\nFunction_Test_0x82\n"
                                 "    SCYIC_2nd_SPI_Test, Function: 0x82\n"
                                 "\t Read_Addr_0x000000 = FF,FF,FF,FF\n\t Read_Addr_0x002111 = FF,FF,FF,FF\n" +
                                     std::string(header) + "Return_Value = 0x1\n"))
      << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(Untouched());

  folder_.Write("sim.ini", "[Other]\nVid=0x1234\nPid=0x5678\n");
  ProcessRun missing = folder_.Run();
  EXPECT_EQ(missing.ExitCode, 0);
  EXPECT_TRUE(Ends_With(missing.Out, "Search_Fail\nReturn_Value = 0x0\n")) << missing.Out;
  EXPECT_FALSE(Contains(missing.Out, "Function_Test_0x82"));
}

TEST_F(ConsoleE2E, I2cTest) {
  const std::string passes =
      "    I2C_Test_Mode 0x1\nSet Low for 3 seconds.\nSet High for 3 seconds.\nSet Low for 3 seconds.\n"
      "Set High for 3 seconds.\nSet Low for 3 seconds.\nSet High for 3 seconds.\n";
  Prepare("firmware", "I2CTestOnly=1\nOutputResult=1\n");
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, passes + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_TRUE(Untouched());

  // The device refuses every I2C write: each of the twelve prints its line.
  std::string faults = "FailRequest=";
  for (int n = 1; n <= 12; ++n) faults += " i2c_write," + std::to_string(n);
  Prepare("firmware", "I2CTestOnly=1\nOutputResult=1\n", Version(1, 2, 4), faults + "\n");
  ProcessRun refused = folder_.Run();
  EXPECT_EQ(refused.ExitCode, 0) << refused.Out;
  std::string failing = "    I2C_Test_Mode 0x1\n";
  for (int pass = 0; pass < 6; ++pass)
    failing += std::string(pass & 1 ? "Set High" : "Set Low") + " for 3 seconds.\nI2C-WriteCmd B2 Fail\nI2C-WriteCmd B2 Fail\n";
  EXPECT_TRUE(Ends_With(refused.Out, failing + "Return_Value = 0x0\n")) << refused.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
}

// The power goes at a sample of the flash operations of an update; the next run must finish
// it, and both copies hold the new firmware.
TEST_F(ConsoleE2E, PowerCutSweep) {
  // 32 KB copies: 8 sector erases and 512 page programs each.
  const int cuts[] = {1, 2, 8, 9, 10, 150, 519, 520, 521, 522, 528, 529, 700, 1038, 1039, 1040};
  for (int cut : cuts) {
    SCOPED_TRACE("cut at flash operation " + std::to_string(cut));
    Prepare("firmware", "OutputResult=1\n", Version(1, 2, 4), "PowerCutAt=" + std::to_string(cut) + "\n");
    ProcessRun first = folder_.Run();
    EXPECT_EQ(first.ExitCode, 0) << first.Out;
    // Powered again, without the fault.
    folder_.Write_Sim("firmware");
    ProcessRun second = folder_.Run();
    EXPECT_EQ(second.ExitCode, 1) << second.Out;
    EXPECT_TRUE(Ends_With(second.Out, kPass + "Return_Value = 0x1\n")) << second.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
    EXPECT_TRUE(Updated());
  }
}

#ifdef KESTRIVON_USB_BRIDGE
// The same runs over the libusb path: the devices of the simulator file on a umockdev testbed,
// reached through usbfs as real devices are. The result, the printed lines and the flash must be
// those of the simulator backend. The device comes back from a reset at once (ResetTime=0): the
// bridge puts it back on the bus before the reset request completes, so the program's wait after
// it, which takes no real time, always ends with the device there.
class ConsoleOverLibusb : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = Make_PD_Image(Version(1, 2, 3));
    new_ = Make_PD_Image(Version(1, 2, 4));
    for (ConsoleFolder* f : {&direct_, &bridged_}) {
      f->Write_Flash(old_);
      f->Write_Settings("OutputResult=1\n");
      f->Write_Sim("firmware", "ResetTime=0\n");
      ASSERT_TRUE(Write_File(f->File("fw.bin"), new_));
    }
  }

  ProcessRun Over_Bridge(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{KESTRIVON_USB_BRIDGE, bridged_.File("sim.ini"), bridged_.Program};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run_Process(argv, {"KESTRIVON_SIM=", "KESTRIVON_CLOCK=", "KESTRIVON_CLOCK_FILE="}, bridged_.Path);
  }

  // Both runs of args: same exit code and Result.txt as expected, same lines but the folder and
  // the times of day (local time and the length of the update, which starts from the wall
  // clock's second), same flash afterwards.
  void Same_Run(const std::vector<std::string>& args, int exitCode, const std::string& result, ProcessRun* out) {
    SCOPED_TRACE(args.empty() ? "update" : args[0]);
    ProcessRun a = direct_.Run(args);
    ProcessRun b = Over_Bridge(args);
    EXPECT_EQ(a.ExitCode, exitCode) << a.Out;
    EXPECT_EQ(b.ExitCode, exitCode) << b.Out;
    EXPECT_EQ(direct_.Read("Result.txt"), result);
    EXPECT_EQ(bridged_.Read("Result.txt"), result);
    EXPECT_EQ(Comparable(a.Out, direct_.Path), Comparable(b.Out, bridged_.Path));
    EXPECT_TRUE(direct_.Flash() == bridged_.Flash());
    *out = b;
  }

  static std::string Comparable(std::string text, const std::string& folder) {
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
      text.replace(at, folder.size(), "<folder>");
    for (const std::string mark : {"==== LocalTime: ", "    Use_Time = "})
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        text.erase(at + mark.size(), text.find('\n', at) - at - mark.size());
    return text;
  }

  ConsoleFolder direct_, bridged_;
  std::vector<uint8_t> old_, new_;
};

TEST_F(ConsoleOverLibusb, VersionAndFirmwareCheck) {
  ProcessRun run;
  Same_Run({"/F0"}, 0x03, "0x09010203", &run);
  Same_Run({"/CKFW"}, 1, "0x00000001", &run);
  EXPECT_TRUE(bridged_.Copy_Holds(kCopy1, old_) && bridged_.Copy_Holds(kCopy2, old_));
}

// Switch to ROM code, the device back under its ROM IDs at the next address, both copies
// written, and the reset into the new firmware.
TEST_F(ConsoleOverLibusb, PdUpdate) {
  ProcessRun run;
  Same_Run({}, 1, "0x00000001", &run);
  EXPECT_TRUE(Contains(run.Out, "    Get_USB_Set_Address = 0x02\n    Reset_To_Default_Mode...\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "    Get_USB_Set_Address = 0x03\n")) << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_TRUE(bridged_.Copy_Holds(kCopy1, new_) && bridged_.Copy_Holds(kCopy2, new_));
  // Afterwards the new firmware answers over the same path.
  Same_Run({"/F0"}, 0x04, "0x09010204", &run);
}

// Same-ID mode over usbfs: two identical devices sent to ROM code, counted by the addresses the
// bus gave them on their return, and updated one after the other.
TEST_F(ConsoleOverLibusb, SameIdModeWithTwoDevices) {
  for (ConsoleFolder* f : {&direct_, &bridged_}) {
    f->Write_Sim_Devices(2, "firmware", "ResetTime=0\n");
    f->Write_Flash(old_, "device2.bin");
    f->Write_Settings("OutputResult=1\nOutputProgress=2\nSameIDFWMode=2\n");
  }
  ProcessRun run;
  Same_Run({}, 1, "0x00000001", &run);
  EXPECT_TRUE(Contains(run.Out, "Same_IDFW_Check_Rom\n    Found Target Device: \n    Get_USB_Set_Address = 0x04\n"
                                "    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"))
      << run.Out;
  // The progress counts over both updates: half way after the first, 100 at the end of the second.
  EXPECT_LT(run.Out.find("Progress = 050\n"), run.Out.find(kPass));
  EXPECT_EQ(run.Out.rfind("Progress = "), run.Out.find("Progress = 100\n"));
  EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
  for (const char* name : {"device1.bin", "device2.bin"}) {
    EXPECT_TRUE(bridged_.Copy_Holds(kCopy1, new_, name) && bridged_.Copy_Holds(kCopy2, new_, name)) << name;
    EXPECT_TRUE(direct_.Flash(name) == bridged_.Flash(name)) << name;
  }
}

// Two hubs on bus 1, at root ports 2 and 3, each with a device at its port 1: both have the
// location "Port_#0001.Hub_#0001". The update is for the one at 1-3.1 (USBSetAddress); the one at
// 1-2.1 already runs its ROM code and comes first in every search. After the switch only the
// device's whole path is its own: the other is passed over, and the switched one is updated.
TEST_F(ConsoleOverLibusb, SwitchedDeviceOnTwoHubsOfOneBus) {
  char text[1000];
  std::snprintf(text, sizeof text,
                "[Other]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=rom\n"
                "Flash=device1.bin\nFlashSize=0x%X\nPortPath=1-2.1\nAddress=2\nResetTime=0\n"
                "[Target]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=firmware\n"
                "Flash=device2.bin\nFlashSize=0x%X\nPortPath=1-3.1\nAddress=3\nResetTime=0\n",
                kFwVid, kFwPid, kRomVid, kRomPid, kFlashSize, kFwVid, kFwPid, kRomVid, kRomPid, kFlashSize);
  for (ConsoleFolder* f : {&direct_, &bridged_}) {
    f->Write("sim.ini", text);
    f->Write_Flash(old_, "device1.bin");
    f->Write_Flash(old_, "device2.bin");
    f->Write_Settings("OutputResult=1\nUSBSetAddress=3\n");
  }
  const std::vector<uint8_t> other = bridged_.Flash("device1.bin");
  ProcessRun run;
  Same_Run({}, 1, "0x00000001", &run);
  EXPECT_TRUE(Contains(run.Out, "    Get_USB_Set_Address = 0x02\n    Not_Target_USB_Address \n    Found Target Device: \n"))
      << run.Out;
  EXPECT_TRUE(Contains(run.Out, "    Reset_To_Default_Mode...\n    Not_Target_Location_Info\n    Found Target Device: \n"))
      << run.Out;
  EXPECT_TRUE(Ends_With(run.Out, kPass + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_TRUE(bridged_.Copy_Holds(kCopy1, new_, "device2.bin") && bridged_.Copy_Holds(kCopy2, new_, "device2.bin"));
  EXPECT_TRUE(direct_.Flash("device2.bin") == bridged_.Flash("device2.bin"));
  EXPECT_TRUE(bridged_.Flash("device1.bin") == other);
  EXPECT_TRUE(direct_.Flash("device1.bin") == other);
}
#endif

}  // namespace
