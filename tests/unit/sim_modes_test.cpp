// The simulator's resets, boot rule, ROM code, PD version answer, GPIO pins and unlock state.
#include <algorithm>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "protocol/flash_map.h"
#include "transport_fixture.h"
#include "transport/vendor_request.h"
#include "win32/win_clock.h"

namespace {

using sim::Mode;
using sim::Outcome;
using sim::RequestKind;

const std::string kKeyFile = std::string(KESTRIVON_TEST_DATA) + "/test_unlock.key";

class SimModes : public TransportBench {
 public:
  void Device(const std::string& extra) {
    Restart("[Device1]\nVid=0x3A17\nPid=0x5001\nRomVid=0x3A17\nRomPid=0x5000\nAddress=9\nFlashSize=0x80000\n" + extra);
  }
  // A PD image of `size` bytes with its version at 0x1003 and its CRC-16 in the last two bytes.
  void Put_Image(uint32_t at, uint32_t size, uint8_t version, bool good = true, uint8_t first = 0x02) {
    std::vector<uint8_t> image(size, 0x5A);
    image[0] = first;
    const uint8_t v[4] = {0xA1, 0x02, version, 0x04};
    std::copy(v, v + 4, image.begin() + 0x1003);
    uint16_t crc = GetCrc16(image.data(), static_cast<int32_t>(size - 2));
    image[size - 2] = static_cast<uint8_t>(crc);
    image[size - 1] = static_cast<uint8_t>(crc >> 8);
    if (!good) image[0x10] ^= 1;
    std::copy(image.begin(), image.end(), FlashBytes().begin() + at);
  }
  int Command(uint8_t code) { return VDR_Write(H(), code, 0); }
  bool Reopen() {
    Close_USB_Device(dev_);
    return Open_USB_Device(0, dev_, nullptr) == S_OK;
  }
  std::string Version() {
    uint8_t v[4] = {};
    if (!Send_Vendor_Request(H(), 0xC0, 0xE2, 0x0001, 0, 4, v)) return "stall";
    char s[16];
    std::snprintf(s, sizeof s, "%02X.%02X.%02X.%02X", v[0], v[1], v[2], v[3]);
    return s;
  }
};

TEST_F(SimModes, ResetLeavesTheBusAndReturnsAfterItsTime) {
  Device("Chip=0x0108\nResetTime=250\n");
  Put_Image(FLASH_PD_COPY1_ADDR, 0x10000, 0x11);
  const uint32_t generation = Dev().Generation();
  EXPECT_EQ(Command(0xB0), 1);  // answered before it goes
  EXPECT_FALSE(Dev().Present());
  EXPECT_TRUE(Dev().Resetting());
  uint8_t v = 0;
  EXPECT_EQ(Read_Reg(H(), 0x0021, &v, 0), 0);
  Out();
  Sleep(200);  // each request costs its millisecond too
  EXPECT_FALSE(Reopen());
  Sleep(50);
  ASSERT_TRUE(Reopen());
  EXPECT_NE(Dev().Generation(), generation);
  EXPECT_EQ(Dev().Run_Mode(), Mode::Firmware);
  EXPECT_EQ(Dev().Current_Pid(), 0x5001);
  ASSERT_EQ(Read_Reg(H(), 0x0021, &v, 0), 1);
  EXPECT_EQ(v, 10);
  ASSERT_EQ(Read_Reg(H(), 0x00F7, &v, 0), 1);
  EXPECT_EQ(v, 0x80);
}

// After a plain reset the boot code takes the first copy that holds, else the second, else it
// stays in ROM code.
TEST_F(SimModes, BootRule) {
  struct Case {
    uint16_t chip;
    uint32_t size, copy2;
    int good1, good2;  // 1 valid image, 0 damaged, -1 an image of another length, -2 a CRC
                       // that holds after a first byte other than the image's
    int copy;          // 0: ROM code
  } cases[] = {
      {0x0108, 0x10000, 0x30000, 1, 1, 1},  {0x0108, 0x10000, 0x30000, 0, 1, 2},
      {0x0108, 0x10000, 0x30000, 0, 0, 0},  {0x0108, 0x10000, 0x30000, -1, 1, 2},
      {0x0108, 0x10000, 0x30000, -2, 1, 2},
      {0x0103, 0x8000, 0x28000, 1, 0, 1},   {0x0103, 0x8000, 0x28000, 0, 1, 2},
      {0x0107, 0xC800, 0x30000, 0, 1, 2},   {0x0100, 0x8000, 0x28000, 1, 1, 0},  // no image size known
  };
  for (const Case& c : cases) {
    char chip[32];
    std::snprintf(chip, sizeof chip, "Chip=0x%04X\nResetTime=0\n", c.chip);
    Device(chip);
    if (c.good1 == -1) Put_Image(FLASH_PD_COPY1_ADDR, c.size / 2, 0x01);
    else if (c.good1 == -2) Put_Image(FLASH_PD_COPY1_ADDR, c.size, 0x01, true, 0x12);
    else Put_Image(FLASH_PD_COPY1_ADDR, c.size, 0x01, c.good1 == 1);
    Put_Image(c.copy2, c.size, 0x02, c.good2 == 1);
    EXPECT_EQ(Dev().Boot_Copy(), c.copy) << chip;
    Command(0xB0);
    ASSERT_TRUE(Reopen()) << chip;
    EXPECT_EQ(Dev().Run_Mode(), c.copy ? Mode::Firmware : Mode::Rom) << chip;
    EXPECT_EQ(Dev().Running_Copy(), c.copy) << chip;
    EXPECT_EQ(Version(), c.copy ? (c.copy == 1 ? "A1.02.01.04" : "A1.02.02.04") : "00.00.00.00") << chip;
  }
}

// The chip-mode byte decides which device commands a chip knows.
TEST_F(SimModes, DeviceCommandsByChipMode) {
  struct Case {
    int chipMode;
    std::vector<uint8_t> commands;
    std::vector<int> results;
    Mode after;
  } cases[] = {
      {0x85, {0xC0}, {1}, Mode::Rom},           {0xA0, {0xC0}, {1}, Mode::Rom},
      {0x85, {0xA0, 0xB0}, {1, 1}, Mode::Firmware},  // 0xA0 changes nothing there
      {0x70, {0xA0, 0xB0}, {1, 1}, Mode::Rom},  {0xFF, {0xA0, 0xB0}, {1, 1}, Mode::Rom},
      {0x70, {0xC0}, {0}, Mode::Firmware},       // unknown to this chip: stalls, no reset
      {0x70, {0xB0}, {1}, Mode::Firmware},
  };
  for (const Case& c : cases) {
    Device("Chip=0x0108\nResetTime=0\nChipMode=" + std::to_string(c.chipMode) + "\n");
    Put_Image(FLASH_PD_COPY1_ADDR, 0x10000, 0x01);
    for (size_t i = 0; i < c.commands.size(); ++i) EXPECT_EQ(Command(c.commands[i]), c.results[i]) << c.chipMode;
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(Dev().Run_Mode(), c.after) << c.chipMode;
    EXPECT_EQ(Dev().Generation(), c.results[0] ? 1u : 0u) << c.chipMode;
  }
}

TEST_F(SimModes, ResetInRomCodeBootsTheFirmware) {
  Device("Chip=0x0108\nMode=rom\nResetTime=0\nRomPdVersion=0x01000203\n");
  EXPECT_EQ(Version(), "01.00.02.03");
  Put_Image(FLASH_PD_COPY2_ADDR, 0x10000, 0x07);
  Command(0xB0);
  ASSERT_TRUE(Reopen());
  EXPECT_EQ(Dev().Current_Pid(), 0x5001);
  EXPECT_EQ(Version(), "A1.02.07.04");
  // Once it runs, a flash write does not change what runs.
  Put_Image(FLASH_PD_COPY1_ADDR, 0x10000, 0x08);
  EXPECT_EQ(Version(), "A1.02.07.04");
}

TEST_F(SimModes, PdVersionInRomCode) {
  struct Case {
    const char* key;
    const char* answer;
  } cases[] = {{"", "00.00.00.00"}, {"RomPdVersion=0xB1020304\n", "B1.02.03.04"}, {"RomPdVersion=stall\n", "stall"}};
  for (const Case& c : cases) {
    Device(std::string("Mode=rom\n") + c.key);
    EXPECT_EQ(Version(), c.answer) << c.key;
  }
  EXPECT_EQ(Log(), "pd_version C0 E2 0001 0000 0004 STALL\n");
}

TEST_F(SimModes, UnlockHoldsAcrossResetsUntilThePowerGoes) {
  Device("Chip=0x0108\nResetTime=0\nUnlockClient=4\nUnlockKeyFile=" + kKeyFile + "\nLockedRefuses=reset\n");
  EXPECT_EQ(Command(0xA0), 0);  // locked: refused
  Out();
  Dev().Clear_Log();
  // The host's side of the exchange, by hand: the device answers the fallback set's function.
  uint8_t c[2];
  ASSERT_TRUE(Send_Vendor_Request(H(), 0xC0, 0xE0, 0x000D, 0, 2, c));
  uint16_t answer = sim::Unlock_Key_Answer({0x6F04, 0xD61B, 0x90FB, 0x23C5, 0x7B38}, static_cast<uint16_t>(c[0] << 8 | c[1]));
  uint8_t a[2] = {static_cast<uint8_t>(answer >> 8), static_cast<uint8_t>(answer)};
  ASSERT_TRUE(Send_Vendor_Request(H(), 0x40, 0xE0, 0x000E, 0, 2, a));
  EXPECT_EQ(Dev().Unlock_Counter(), 1);
  // A second answer to the same challenge is no answer: it must be read afresh.
  ASSERT_TRUE(Send_Vendor_Request(H(), 0x40, 0xE0, 0x000E, 0, 2, a));
  EXPECT_EQ(Dev().Unlock_Counter(), 1);

  EXPECT_EQ(Command(0xA0), 1);
  EXPECT_EQ(Command(0xB0), 1);
  ASSERT_TRUE(Reopen());
  EXPECT_EQ(Dev().Run_Mode(), Mode::Rom);
  EXPECT_EQ(Dev().Unlock_Counter(), 1);
  Dev().Power_Cut();
  Dev().Power_On();
  EXPECT_EQ(Dev().Unlock_Counter(), 0);
}

TEST_F(SimModes, ChallengesDifferAndAWrongAnswerLocks) {
  Device("UnlockClient=1\nUnlockKeyFile=" + kKeyFile + "\nUnlockCounter=7\n");
  std::vector<uint16_t> seen;
  for (int i = 0; i < 8; ++i) {
    uint8_t c[2];
    ASSERT_TRUE(Send_Vendor_Request(H(), 0xC0, 0xE0, 0x000D, 0, 2, c));
    seen.push_back(static_cast<uint16_t>(c[0] << 8 | c[1]));
  }
  const uint16_t last = seen.back();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  // The counter's value sent while a challenge is outstanding is a (wrong) answer, not a lock.
  ASSERT_NE(sim::Unlock_Key_Answer({0x52E7, 0x4D3D, 0xAD18, 0xCA27, 0x18B8}, last), 7);
  uint8_t wrong[2] = {0, 7};
  ASSERT_TRUE(Send_Vendor_Request(H(), 0x40, 0xE0, 0x000E, 0, 2, wrong));
  EXPECT_EQ(Dev().Unlock_Counter(), 0);
}

TEST_F(SimModes, GpioPinsFollowTheirRegisters) {
  Device("");
  Dev().Set_Reg(0x0003, 0x5A);  // GPIO1-4: 1 and 3 driven low; levels of 2 and 4 not driven
  Dev().Set_Reg(0x0002, 0xF0);
  Dev().Set_Reg(0x0009, 0x4C);
  const int want[11] = {-1, 0, -1, 0, -1, 0, 0, 0, 0, 1, -1};
  for (int pin = 0; pin <= 10; ++pin) EXPECT_EQ(Dev().Gpio_Level(pin), want[pin]) << pin;
  EXPECT_EQ(Dev().Gpio_Level(11), -1);
  // A reset lets every pin go.
  Restart(Device_Text("ResetTime=0\n"));
  Dev().Set_Reg(0x0002, 0xFF);
  Command(0xB0);
  ASSERT_TRUE(Reopen());
  EXPECT_EQ(Dev().Reg(0x0002), 0x00);
}

TEST_F(SimModes, BadKeysStopTheLoad) {
  const char* bad[] = {"ResetTime=soon\n", "ResetTime=600001\n", "RomPdVersion=0x100000000\n", "RomPdVersion=never\n",
                       "UnlockClient=128\n", "UnlockCounter=0x10000\n", "UnlockKeyFile=\n"};
  for (const char* extra : bad) {
    std::string error;
    EXPECT_FALSE(sim::Simulator::Load_Text(Device_Text(extra), "", &error)) << extra;
    EXPECT_EQ(error.substr(0, 7), "line 8:") << extra << error;
  }
}

}  // namespace
