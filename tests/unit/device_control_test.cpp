/*
 * Drives the device-control routines against a simulated USB device through TransportBench,
 * comparing the vendor requests the device logs and the lines printed. Set_GPIO is checked as a
 * read-modify-write of the one register a pin belongs to, and VDR_Reset as a single request.
 * Reset_To_Default_Mode is checked as a fixed prologue of register steps, a run-state read, and
 * then a chip-mode-dependent reset into ROM code, with the GPIO8 steps and the unlock check that
 * can come before it. Clock_Now_Us measures the waits on the virtual clock.
 */
#include "target/device_control.h"

#include <cstring>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "temp_folder.h"
#include "transport_fixture.h"
#include "target/unlock.h"
#include "transport/vendor_request.h"
#include "win32/win_clock.h"

namespace {

using sim::RequestKind;

// Key file from the test data folder, used both by the simulated device's unlock client and by the
// code under test.
const std::string kKeyFile = std::string(KESTRIVON_TEST_DATA) + "/test_unlock.key";

class DeviceControl : public TransportBench {
 public:
  // Chip 0x0103 (chip mode 0x70) in firmware mode unless extra says otherwise.
  void Device(const std::string& extra) {
    // The base configuration for every test; extra lines are appended to change the chip mode, run
    // mode or failure behaviour.
    Restart("[Device1]\nVid=0x3A17\nPid=0x5001\nRomVid=0x3A17\nRomPid=0x5000\nResetTime=1000\n" + extra);
  }
  // The device's answer to a fresh open: its IDs, address and run state.
  bool Reopen() {
    Close_USB_Device(dev_);
    // Success means S_OK from opening device 0 into dev_; the old handle is closed first so it is
    // not used again.
    return Open_USB_Device(0, dev_, nullptr) == S_OK;
  }
};

// ---- GPIO ----

struct GpioCase {
  // A level of 2 is driven low, as the GPIO5 row shows.
  uint8_t gpio, level;
  uint16_t reg;
  // The pin's register before and after the call.
  uint8_t before, after;
  const char* line;
  int pinLevel;  // what the pin then drives
};
// Each row sets the pin's enable bit and sets or clears its level bit, leaving the register's
// other bits as they were. Example: GPIO9 low on 0x0F sets 0x40 and clears 0x04, which gives 0x4B.
const GpioCase kGpio[] = {
    {8, 0, 0x0002, 0x8F, 0x87, "    GPIO8_Low\n", 0},   {3, 1, 0x0003, 0x00, 0x44, "    GPIO3_High\n", 1},
    {10, 1, 0x0009, 0x00, 0x88, "    GPIOA_High\n", 1}, {1, 1, 0x0003, 0x80, 0x91, "    GPIO1_High\n", 1},
    {4, 0, 0x0003, 0xFF, 0xF7, "    GPIO4_Low\n", 0},   {5, 2, 0x0002, 0x01, 0x10, "    GPIO5_Low\n", 0},
    {6, 1, 0x0002, 0x00, 0x22, "    GPIO6_High\n", 1},  {9, 0, 0x0009, 0x0F, 0x4B, "    GPIO9_Low\n", 0},
};

class Gpio : public DeviceControl, public ::testing::WithParamInterface<GpioCase> {};

TEST_P(Gpio, ReadModifyWriteOfTheGpioRegister) {
  const GpioCase& c = GetParam();
  Dev().Set_Reg(c.reg, c.before);
  EXPECT_EQ(Set_GPIO(H(), c.gpio, c.level), 1);
  EXPECT_EQ(Out(), c.line);
  char want[128];
  // Log fields: request type, request, value, index, length and the byte. The value holds the
  // register's low byte above 01 for a read or 02 for a write.
  std::snprintf(want, sizeof want, "read_reg C0 E0 %02X01 0000 0001 < %02X\nwrite_reg 40 E0 %02X02 0000 0001 > %02X\n",
                c.reg, c.before, c.reg, c.after);
  EXPECT_EQ(Log(), want);
  EXPECT_EQ(Dev().Gpio_Level(c.gpio), c.pinLevel);
}

INSTANTIATE_TEST_SUITE_P(Pins, Gpio, ::testing::ValuesIn(kGpio), [](const ::testing::TestParamInfo<GpioCase>& info) {
  std::string name = info.param.line;  // "    GPIO8_Low\n": the pin and the level
  // Drops the four leading spaces and the newline, so an instance is named like "GPIO8_Low"; the
  // lines differ between rows, so the names stay unique.
  return name.substr(4, name.size() - 5);
});

TEST_F(DeviceControl, GpioWithoutARegisterSendsNothing) {
  // Pins 0 and 11 still print their line, with 11 shown as B, but return 0 without sending a
  // request.
  EXPECT_EQ(Set_GPIO(H(), 0, 1), 0);
  EXPECT_EQ(Set_GPIO(H(), 11, 0), 0);
  EXPECT_EQ(Out(), "    GPIO0_High\n    GPIOB_Low\n");
  EXPECT_EQ(Log(), "");
}

// A failed read is a failed call: a write of a guessed value could change the register's
// other pins. With the read, the write decides.
TEST_F(DeviceControl, GpioFailedReadOrWriteFails) {
  Dev().Set_Reg(0x0003, 0xFF);
  // The first register read fails, so no write is sent and the register keeps 0xFF.
  Fail_Nth(RequestKind::ReadReg, 1);
  EXPECT_EQ(Set_GPIO(H(), 2, 0), 0);
  EXPECT_EQ(Out(), "    GPIO2_Low\nRead-Reg 0x0003 Fail\n");
  EXPECT_EQ(Count(RequestKind::WriteReg), 0u);
  EXPECT_EQ(Dev().Reg(0x0003), 0xFF);
  // Now the read passes and the write fails; the register is still unchanged.
  Fail_Nth(RequestKind::WriteReg, 1);
  EXPECT_EQ(Set_GPIO(H(), 2, 0), 0);
  EXPECT_EQ(Out(), "    GPIO2_Low\nWrite-Reg 0x0003  Fail\n");
  EXPECT_EQ(Dev().Reg(0x0003), 0xFF);
}

TEST_F(DeviceControl, ResetRequest) {
  // DbgMsg turns on the "VDR-Write" line; the reset itself is request B0 with no data.
  DbgMsg = 1;
  EXPECT_EQ(VDR_Reset(H()), 1);
  EXPECT_EQ(Log(), "reset 40 B0 0000 0000 0000\n");
  EXPECT_EQ(Out(), "    VDR-Write 0xB0\n");
}

// ---- Switch to ROM code ----

// The steps before the run state is looked at; GPIO6 is cleared in register 0x0002.
std::string Prologue(uint8_t gpio5_8) {
  // A read-modify-write of register 0x0002 with mask 0xDD clears the bits 0x22 that GPIO6 uses in
  // kGpio, so Prologue(0x77) writes 0x55. Three fixed writes to 0x0015, 0x0019 and 0x001C follow.
  char s[512];
  std::snprintf(s, sizeof s,
                "read_reg C0 E0 0201 0000 0001 < %02X\nwrite_reg 40 E0 0202 0000 0001 > %02X\n"
                "write_reg 40 E0 1502 0000 0001 > 7F\nwrite_reg 40 E0 1902 0000 0001 > 00\n"
                "write_reg 40 E0 1C02 0000 0001 > 02\n",
                gpio5_8, gpio5_8 & 0xDD);
  return s;
}

struct SwitchCase {
  int chipMode;
  const char* commands;
};
// Chip modes 0x85 and 0xA0 switch with one reset_to_rom request; 0x70 and 0xFF use select_rom
// followed by reset.
const SwitchCase kSwitch[] = {
    {0x85, "reset_to_rom 40 C0 0000 0000 0000\n"},
    {0xA0, "reset_to_rom 40 C0 0000 0000 0000\n"},
    {0x70, "select_rom 40 A0 0000 0000 0000\nreset 40 B0 0000 0000 0000\n"},
    {0xFF, "select_rom 40 A0 0000 0000 0000\nreset 40 B0 0000 0000 0000\n"},
};

class RomSwitch : public DeviceControl, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RomSwitch, ReenumeratesUnderTheRomIdsWithANewAddress) {
  const SwitchCase& c = GetParam();
  Device("ChipMode=" + std::to_string(c.chipMode) + "\nAddress=5\n");
  Dev().Set_Reg(0x0002, 0x77);
  // The switch waits at least three seconds on the virtual clock, so the wait is measured with
  // Clock_Now_Us and not with real time.
  const uint64_t start = Clock_Now_Us();
  EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 1);
  EXPECT_EQ(Out(), "    Reset_To_Default_Mode...\n");
  char mode[64];
  std::snprintf(mode, sizeof mode, "read_reg C0 E0 1801 0000 0001 < %02X\n", c.chipMode);
  // After the prologue, 0x00F7 reads 0x80 while the firmware runs, and 0x0018 then gives the chip
  // mode that picks the commands.
  EXPECT_EQ(Log(), Prologue(0x77) + "read_reg C0 E0 F701 0000 0001 < 80\n" + mode + c.commands);
  EXPECT_GE(Clock_Now_Us() - start, 3000000u);

  // The old handle is dead; the device answers a new open in ROM code, under its ROM IDs.
  uint8_t v = 0;
  // The handle from before the reset no longer works, so the read returns 0; the Out() call
  // discards the failure line it printed.
  EXPECT_EQ(Read_Reg(H(), 0x0021, &v, 0), 0);
  Out();
  ASSERT_TRUE(Reopen());
  uint8_t d[18];
  ULONG got = 0;
  ASSERT_TRUE(WinUsb_GetDescriptor(H(), 1, 0, 0, d, sizeof d, &got));
  // Bytes 10 and 11 of the device descriptor are idProduct, little-endian: here the ROM Pid
  // 0x5000.
  EXPECT_EQ(d[10] | d[11] << 8, 0x5000);
  ASSERT_EQ(Read_Reg(H(), 0x0021, &v, 0), 1);
  // Address 6, one above the Address=5 the device had before the switch.
  EXPECT_EQ(v, 6);
  ASSERT_EQ(Read_Reg(H(), 0x00F7, &v, 0), 1);
  // Bit 0x80 of 0x00F7 is clear in ROM code, the same reading that makes the routine leave a
  // device in ROM code alone.
  EXPECT_EQ(v & 0x80, 0);
}

INSTANTIATE_TEST_SUITE_P(ChipModes, RomSwitch, ::testing::ValuesIn(kSwitch),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           char name[16];
                           // Instance names such as Mode85, one for each chip mode.
                           std::snprintf(name, sizeof name, "Mode%02X", info.param.chipMode);
                           return std::string(name);
                         });

TEST_F(DeviceControl, AlreadyInRomCodeIsLeftThere) {
  Device("Mode=rom\n");
  NeedMathChallenge = 1;  // neither the GPIO8 steps nor the unlock check run
  PDVMM6ShareSPI = 1;
  ForceGPIO8Low = 1;
  EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 1);
  EXPECT_EQ(Out(), "");
  // 0x00F7 reads 0x00, so the routine stops after the prologue: no chip-mode read, no reset,
  // nothing printed, and it returns 1.
  EXPECT_EQ(Log(), Prologue(0x00) + "read_reg C0 E0 F701 0000 0001 < 00\n");
  Dev().Clear_Log();
  // With the second argument set to 1, each register step and the "Already_Rom_Code." line are
  // printed.
  EXPECT_EQ(Reset_To_Default_Mode(H(), 1), 1);
  EXPECT_EQ(Out(),
            "    Read-Reg 0x0002 = 0x00\n    Write-Reg 0x0002 = 0x00\n    Write-Reg 0x0015 = 0x7F\n"
            "    Write-Reg 0x0019 = 0x00\n    Write-Reg 0x001C = 0x02\n    Read-Reg 0x00F7 = 0x00\n"
            "    Already_Rom_Code.\n");
  EXPECT_TRUE(Dev().Present());
}

TEST_F(DeviceControl, UnreachableDevice) {
  // The fourth write is the one to 0x001C. The log holds the read and four writes, five entries,
  // and no reset request follows.
  Fail_Nth(RequestKind::WriteReg, 4);
  EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 0);
  EXPECT_EQ(Out(), "Write-Reg 0x001C  Fail\n    Can't_Access_Device\n");
  EXPECT_EQ(Dev().Log().size(), 5u);
  EXPECT_EQ(Count(RequestKind::Reset) + Count(RequestKind::SelectRom), 0u);
}

TEST_F(DeviceControl, UnreadableChipModeTakesTheTwoStepForm) {
  Device("ChipMode=0x85\n");
  Fail_Nth(RequestKind::ReadReg, 3);  // 0x0002, 0x00F7, then 0x0018
  // A failed chip-mode read falls back to select_rom followed by reset, even though mode 0x85
  // would otherwise take reset_to_rom.
  EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 1);
  EXPECT_EQ(Out(), "    Reset_To_Default_Mode...\nRead-Reg 0x0018 Fail\n");
  EXPECT_EQ(Count(RequestKind::SelectRom), 1u);
  EXPECT_EQ(Count(RequestKind::Reset), 1u);
  EXPECT_EQ(Count(RequestKind::ResetToRom), 0u);
}

TEST_F(DeviceControl, Gpio8StepsBeforeTheReset) {
  struct Case {
    // share, skip and force set PDVMM6ShareSPI, SkipGPIO8Ctl and ForceGPIO8Low. In these rows
    // sharing adds one step unless skip prints Skip_GPIO8_Low_1 instead, and force adds one step
    // in every case.
    uint8_t share, skip, force;
    const char* lines;
    int steps;
  } cases[] = {
      {0, 0, 0, "", 0},
      {1, 0, 0, "    GPIO8_Low\n", 1},
      {1, 1, 0, "    Skip_GPIO8_Low_1\n", 0},
      {0, 1, 1, "    GPIO8_Low\n", 1},
      {1, 0, 1, "    GPIO8_Low\n    GPIO8_Low\n", 2},
      {1, 1, 1, "    Skip_GPIO8_Low_1\n    GPIO8_Low\n", 1},
  };
  for (const Case& c : cases) {
    Device("");
    PDVMM6ShareSPI = c.share;
    SkipGPIO8Ctl = c.skip;
    ForceGPIO8Low = c.force;
    Dev().Set_Reg(0x0002, 0x6F);
    const uint64_t start = Clock_Now_Us();
    EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 1);
    EXPECT_EQ(Out(), std::string(c.lines) + "    Reset_To_Default_Mode...\n");
    std::string want = Prologue(0x6F) + "read_reg C0 E0 F701 0000 0001 < 80\n";
    for (int i = 0; i < c.steps; ++i)
      want += i == 0 ? "read_reg C0 E0 0201 0000 0001 < 4D\nwrite_reg 40 E0 0202 0000 0001 > C5\n"
                     : "read_reg C0 E0 0201 0000 0001 < C5\nwrite_reg 40 E0 0202 0000 0001 > C5\n";
    want += "read_reg C0 E0 1801 0000 0001 < 70\nselect_rom 40 A0 0000 0000 0000\nreset 40 B0 0000 0000 0000\n";
    EXPECT_EQ(Log(), want);
    // Each GPIO8 step adds at least one second to the three-second wait.
    EXPECT_GE(Clock_Now_Us() - start, 3000000u + 1000000u * c.steps);
  }
}

TEST_F(DeviceControl, UnlockCheckBeforeTheReset) {
  TempFolder tmp;
  // Two PD files of 0x1023 bytes each. flag.bin holds the bytes 80 00 00 00 followed by "FLAG" at
  // offset 0x101B, and the code prints that as 80000000; plain.bin is all zeros.
  std::string file(0x1003 + 32, '\0');
  file.replace(0x1003 + 24, 8, std::string("\x80\x00\x00\x00", 4) + "FLAG");
  tmp.Write("flag.bin", file);
  tmp.Write("plain.bin", std::string(0x1003 + 32, '\0'));
  // LockedRefuses=reset makes the simulated device refuse the reset while it is locked.
  const std::string device = "UnlockClient=1\nUnlockKeyFile=" + kKeyFile + "\nLockedRefuses=reset\n";

  // Refused: locked again, no reset, the device stays in its firmware.
  Device(device);
  std::strcpy(UnlockKeyFile, kKeyFile.c_str());
  std::strcpy(gPdRec[1].FwPath, tmp.File("plain.bin").c_str());
  gPdRec[1].FoundVid = CustomerVendorId;
  NeedMathChallenge = 1;
  // Without the flag the check fails: 0 is returned before any reset request is sent, and the
  // device is locked again.
  EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 0);
  EXPECT_EQ(Out(), "    PD_Bin_FLAG_Not_Found\n    Not_Math-Challenge-Bin_Or_VID_rst_0_3B29\n");
  EXPECT_EQ(Count(RequestKind::SelectRom) + Count(RequestKind::Reset), 0u);
  EXPECT_EQ(Dev().Unlock_Counter(), 0);
  EXPECT_EQ(Dev().Run_Mode(), sim::Mode::Firmware);

  // Passed: the device is unlocked, takes the reset and stays unlocked in its ROM code.
  std::strcpy(gPdRec[1].FwPath, tmp.File("flag.bin").c_str());
  // The same device, now with the flagged file: the check passes and the reset goes through.
  EXPECT_EQ(Reset_To_Default_Mode(H(), 0), 1);
  EXPECT_EQ(Out(), "    PD_Bin_FLAG = 80000000\n    Reset_To_Default_Mode...\n");
  ASSERT_TRUE(Reopen());
  EXPECT_EQ(Dev().Run_Mode(), sim::Mode::Rom);
  EXPECT_EQ(Dev().Unlock_Counter(), 2);  // the second unlock of this power-on
}

}  // namespace
