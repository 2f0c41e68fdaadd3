// The console's device switches in process on a simulated device: the information block, GPIO,
// reset and register access, as the command line selects them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/settings.h"
#include "command_line.h"
#include "console_args.h"
#include "console_main.h"
#include "flash_flow_fixture.h"
#include "pd_image.h"
#include "protocol/build_constants.h"
#include "protocol/gpio_table.h"

namespace {

constexpr uint16_t kFwPid = 0x0101;
constexpr uint16_t kRomPid = 0x0103;  // the chip that cannot be reset into its firmware
constexpr uint32_t kSector = 0x3F000;

class ConsoleSwitch : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // One device under the customer's vendor ID in both modes.
  void Start(const std::string& mode, const std::string& extra = "") {
    Stop();
    char text[200];
    std::snprintf(text, sizeof text,
                  "[D]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=%s\n"
                  "FlashSize=0x200000\n",
                  CustomerVendorId, kFwPid, CustomerVendorId, kRomPid, mode.c_str());
    bench_.Open(text + extra, "");
    Close_USB_Device(bench_.Usb);  // the switches search for the device themselves
    gPdRec[1].Vid = CustomerVendorId;
    gPdRec[1].Pid = kFwPid;
    gPdRec[1].RomVid = CustomerVendorId;
    gPdRec[1].RomPid = kRomPid;
    bench_.Dev->Clear_Log();
    bench_.Out.clear();
  }
  void Stop() {
    Close_USB_Device(device_);
    bench_.Close();
  }
  // The command line as the program gets it.
  void Parse(const std::vector<std::string>& args) {
    ASSERT_TRUE(Parse_Console_Args(args));
    bench_.Out.clear();
  }
  uint32_t Count(sim::RequestKind kind) const { return bench_.Dev->Request_Count(kind); }
  uint32_t Resets() const {
    return Count(sim::RequestKind::Reset) + Count(sim::RequestKind::ResetToRom) + Count(sim::RequestKind::SelectRom);
  }

  SimBench bench_;
  UsbDevice device_;
};

// GPIO n is driven in its register; no switch to ROM code. 0 and 11 have no register.
TEST_F(ConsoleSwitch, GpioLevels) {
  struct Case {
    const char* sw;
    int gpio;
    int level;  // afterwards, -1: nothing driven
    uint32_t result;
  };
  const Case cases[] = {
      {"/GPIO5L", 5, 0, 1}, {"/GPIO1H", 1, 1, 1}, {"/GPIOAH", 10, 1, 1},
      {"/GPIO8L", 8, 0, 1}, {"/GPIO0H", 0, -1, 0}, {"/GPIOBL", 11, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    Start("firmware");
    Parse({c.sw});
    const RunResult r = Gpio_Switch(device_);
    EXPECT_EQ(r.Value, c.result);
    EXPECT_EQ(r.Kind, ResultPassFail);
    if (c.gpio >= GPIO_FIRST && c.gpio <= GPIO_LAST) {
      EXPECT_EQ(bench_.Dev->Gpio_Level(c.gpio), c.level);
      // Only that pin's bits changed in its register.
      const GpioPin& pin = GpioTable[c.gpio];
      EXPECT_EQ(bench_.Dev->Reg(pin.Reg), pin.EnableBit | (c.level ? pin.LevelBit : 0));
    } else {
      EXPECT_EQ(Count(sim::RequestKind::WriteReg), 0u);
    }
    EXPECT_EQ(Resets(), 0u);
    EXPECT_EQ(bench_.Dev->Run_Mode(), sim::Mode::Firmware);
    EXPECT_FALSE(device_.IsOpen);
  }
}

TEST_F(ConsoleSwitch, RegisterWriteAndRead) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint8_t enable;
    uint8_t holds;    // register 0x2A16 before
    uint8_t after;    // and afterwards
    RunResult result;
  };
  const Case cases[] = {
      {"write", {"/WRREG", "2A16", "01"}, 1, 0x00, 0x01, {1, ResultPassFail}},
      {"write not enabled", {"/WRREG", "2A16", "01"}, 0, 0x00, 0x00, {0, ResultPassFail}},
      {"read", {"/RDREG", "2A16"}, 1, 0x5C, 0x5C, {0x5C, ResultValue}},
      {"read of a 1 looks like a pass", {"/RDREG", "2A16"}, 1, 0x01, 0x01, {1, ResultValue}},
      {"read not enabled", {"/RDREG", "2A16"}, 0, 0x5C, 0x5C, {0, ResultValue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("firmware");
    bench_.Dev->Set_Reg(0x2A16, c.holds);
    Parse(c.args);
    RWRegEnable = c.enable;
    const RunResult r = Reset_Register_Switch(device_, 1);
    EXPECT_EQ(r.Value, c.result.Value);
    EXPECT_EQ(r.Kind, c.result.Kind);
    EXPECT_EQ(bench_.Dev->Reg(0x2A16), c.after);
    bool touched = false;
    for (const sim::LogEntry& e : bench_.Dev->Log())
      touched = touched || ((e.Kind == sim::RequestKind::ReadReg || e.Kind == sim::RequestKind::WriteReg) &&
                            e.Setup.Index == 0x2A && (e.Setup.Value >> 8) == 0x16);
    EXPECT_EQ(touched, c.enable == 1);
    if (!c.enable) {
      EXPECT_EQ(bench_.Out.find("Reg 0x2A16"), std::string::npos) << bench_.Out;
    }
    EXPECT_FALSE(device_.IsOpen);
  }
}

// A register read that fails gives 0, like a register that holds 0.
TEST_F(ConsoleSwitch, FailedRegisterReadGivesZero) {
  Start("firmware");
  Parse({"/RDREG", "2A16"});
  RWRegEnable = 1;
  ASSERT_EQ(Reset_Register_Switch(device_, 1).Value, 0u);  // holds 0
  const uint32_t reads = Count(sim::RequestKind::ReadReg);  // the last one is the register's
  Start("firmware", "FailRequest=read_reg," + std::to_string(reads) + "\n");
  bench_.Dev->Set_Reg(0x2A16, 0x77);
  Parse({"/RDREG", "2A16"});
  RWRegEnable = 1;
  const RunResult r = Reset_Register_Switch(device_, 1);
  EXPECT_EQ(r.Value, 0u);
  EXPECT_TRUE(bench_.Out.ends_with("Read-Reg 0x2A16 Fail\n")) << bench_.Out;
}

TEST_F(ConsoleSwitch, ResetIntoFirmware) {
  struct Case {
    const char* name;
    std::string mode;
    std::string faults;
    uint32_t result;
    uint32_t resets;
  };
  const Case cases[] = {
      {"firmware", "firmware", "", 1, 1},
      {"the reset request fails", "firmware", "FailRequest=reset,1\n", 1, 1},
      {"ROM code of chip 0x0103", "rom", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.mode, "ResetTime=0\n" + c.faults);
    Parse({"/RESET0"});
    const uint32_t generation = bench_.Dev->Generation();
    EXPECT_EQ(Reset_Register_Switch(device_, 1).Value, c.result);
    EXPECT_EQ(Count(sim::RequestKind::Reset), c.resets);
    EXPECT_EQ(Count(sim::RequestKind::SelectRom) + Count(sim::RequestKind::ResetToRom), 0u);
    const bool restarted = c.resets == 1 && c.faults.empty();
    EXPECT_EQ(bench_.Dev->Generation() != generation, restarted);
    EXPECT_EQ(bench_.Out.find("QMPDA_Not_Support_Reset_To_FW_Mode\n") != std::string::npos, c.result == 0)
        << bench_.Out;
  }
}

// An information write on a device that runs its firmware: to ROM code, the exchange and the
// vendor check there, the write, and no lock step after it.
TEST_F(ConsoleSwitch, InformationWriteFromFirmware) {
  struct Case {
    const char* name;
    uint16_t romVid;
    bool written;
  };
  TempFolder folder(false);
  for (const Case& c : {Case{"customer's vendor ID", CustomerVendorId, true}, Case{"maker's", MakerVendorId, false}}) {
    SCOPED_TRACE(c.name);
    char ids[80];
    std::snprintf(ids, sizeof ids, "RomVid=0x%04X\n", c.romVid);
    Stop();
    char text[300];
    std::snprintf(text, sizeof text,
                  "[D]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\n%sRomPid=0x%04X\nMode=firmware\nFlashSize=0x200000\n"
                  "ResetTime=0\nUnlockClient=1\nUnlockKeyFile=%s/test_unlock.key\n",
                  CustomerVendorId, kFwPid, ids, kRomPid, KESTRIVON_TEST_DATA);
    bench_.Open(text, "");
    Close_USB_Device(bench_.Usb);
    gPdRec[1].Vid = CustomerVendorId;
    gPdRec[1].Pid = kFwPid;
    gPdRec[1].RomVid = c.romVid;
    gPdRec[1].RomPid = kRomPid;
    std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s/test_unlock.key", KESTRIVON_TEST_DATA);
    NeedMathChallenge = 1;
    // The switch to ROM code checks the PD file's flag before its reset request.
    PdImageRecipe recipe;
    recipe.UnlockFlag = true;
    ASSERT_TRUE(Write_File(folder.File("fw.bin"), Make_PD_Image(recipe)));
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", folder.File("fw.bin").c_str());
    const std::vector<uint8_t> before = bench_.Flash();
    Parse({"/WRSN", "AB12"});
    const RunResult r = Info_Area_Switch(device_);
    EXPECT_EQ(r.Value, c.written ? 1u : 0u) << bench_.Out;
    EXPECT_EQ(bench_.Dev->Run_Mode(), sim::Mode::Rom);
    int reset = -1, firstChallenge = -1, lastChallenge = -1, firstWrite = -1, i = 0;
    for (const sim::LogEntry& e : bench_.Dev->Log()) {
      const bool challenge = e.Kind == sim::RequestKind::MathChlgRead || e.Kind == sim::RequestKind::MathChlgExam;
      if (e.Kind == sim::RequestKind::Reset) reset = i;
      if (challenge && reset >= 0 && firstChallenge < 0) firstChallenge = i;
      if (challenge) lastChallenge = i;
      if (e.Kind == sim::RequestKind::SpiPageProgram && firstWrite < 0) firstWrite = i;
      ++i;
    }
    ASSERT_GE(reset, 0);
    ASSERT_GT(firstChallenge, reset);  // the exchange in ROM code
    if (c.written) {
      EXPECT_GT(firstWrite, firstChallenge);
      EXPECT_LT(lastChallenge, firstWrite);  // no lock step after the write
      EXPECT_NE(bench_.Dev->Unlock_Counter(), 0u);
      EXPECT_TRUE(Flash_Holds(bench_.Flash(), kSector + 0x10, {0x41, 0, 0x42, 0, 0x31, 0, 0x32, 0, 0, 0}));
    } else {
      char refusal[80];
      std::snprintf(refusal, sizeof refusal, "\t Not_Math-Challenge-Bin_Or_VID_wsn_80000000_%X\n", MakerVendorId);
      EXPECT_NE(bench_.Out.find(refusal), std::string::npos) << bench_.Out;
      EXPECT_EQ(firstWrite, -1);
      EXPECT_EQ(bench_.Dev->Unlock_Counter(), 0u);  // locked again
      EXPECT_TRUE(bench_.Flash() == before);
    }
    EXPECT_FALSE(device_.IsOpen);
  }
}

TEST_F(ConsoleSwitch, InformationCheckInRomCodeNeedsNoSwitch) {
  Start("rom");
  Parse({"/CKSN"});
  EXPECT_EQ(Info_Area_Switch(device_).Value, 1u);
  EXPECT_EQ(Resets(), 0u);
  EXPECT_TRUE(bench_.Out.ends_with("    Check_PD[1]_Info_Exe (4)\n=========================================\n"
                                   "=   Information_in_flash:\n=========================================\n"))
      << bench_.Out;
}

// A device that never comes back in its ROM code: five searches, 0, nothing written.
TEST_F(ConsoleSwitch, InformationWriteWithoutRomCode) {
  Start("firmware", "ResetTime=0\n");
  gPdRec[1].RomPid = 0x0F0F;  // what the device does not answer with
  Parse({"/WRSN", "AB"});
  EXPECT_EQ(Info_Area_Switch(device_).Value, 0u);
  EXPECT_EQ(Count(sim::RequestKind::SpiSectorErase) + Count(sim::RequestKind::SpiPageProgram), 0u);
  EXPECT_EQ(Count(sim::RequestKind::GetDescriptor), 6u);  // the first search and five in the wait
  EXPECT_FALSE(device_.IsOpen);
}

}  // namespace
