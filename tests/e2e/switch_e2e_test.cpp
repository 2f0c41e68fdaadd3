// Every device and file switch of kestrivon-console as a process on a simulated device: the
// printed lines before the result, the exit code, Result.txt, BBInfo.Txt and the flash file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_run.h"

namespace {

constexpr uint32_t kSector = 0x3F000;
const std::string kFrame = "=========================================\n";
// What the sector write shows while it writes and reads back.
const std::string kWriting = "\r    Writing...100%\r                    \r\r    Checking...100%\r                    \r";

// The information block the device starts with: SerialNumber AB12, iProduct Kestrel,
// iSerialNumber S-0042, iVersion 1.0, bcdDevice 0013; noise in the rest of the sector.
std::vector<uint8_t> Start_Flash(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> flash(kFlashSize, 0xFF);
  for (uint32_t at : {kCopy1, kCopy2}) std::copy(image.begin(), image.end(), flash.begin() + at);
  uint32_t x = 99;
  for (uint32_t i = 0; i < 0x1000; ++i) {
    x = x * 1103515245u + 12345u;
    flash[kSector + i] = static_cast<uint8_t>(x >> 16);
  }
  auto text = [&](uint32_t offset, uint32_t width, const std::string& s) {
    for (uint32_t i = 0; i < width; ++i) flash[kSector + offset + i] = 0;
    for (size_t i = 0; i < s.size(); ++i) flash[kSector + offset + 2 * i] = static_cast<uint8_t>(s[i]);
  };
  text(0x10, 46, "AB12");
  text(0x40, 46, "Kestrel");
  text(0x80, 62, "S-0042");
  text(0xC0, 46, "1.0");
  flash[kSector + 0xFE] = 0x00;
  flash[kSector + 0xFF] = 0x13;
  return flash;
}

std::vector<uint8_t> Utf16(const std::string& s, size_t width) {
  std::vector<uint8_t> bytes(width, 0);
  for (size_t i = 0; i < s.size() && 2 * i < width; ++i) bytes[2 * i] = static_cast<uint8_t>(s[i]);
  return bytes;
}

const std::string kBbInfo =
    "[Billboard]\nSerialNumber=AB12\niProduct=Kestrel\niSerialNumber=S-0042\niVersion=1.0\nbcdDevice=0013\n";

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  std::string settings;  // beyond OutputResult=1
  std::string mode;      // the device's mode at power-on
  uint32_t result;       // Result.txt; the exit code is its low byte
  std::string tail;      // the lines right before "Return_Value = ..."
  uint32_t offset = 0;   // the information block's bytes from here on ...
  std::vector<uint8_t> bytes = {};  // ... are these afterwards; none: the flash is unchanged
  std::string bbInfo = "<missing>";
  bool resultFile = true;  // false: the command line was refused, the settings never read
};

class ConsoleSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ConsoleSwitches, ResultLinesAndFlash) {
  const SwitchCase& c = GetParam();
  ConsoleFolder folder;
  PdImageRecipe running;  // 1.2.3 on the device, 1.2.4 in the file
  PdImageRecipe file;
  file.Version[2] = 0x04;
  const std::vector<uint8_t> flash = Start_Flash(Make_PD_Image(running));
  ASSERT_TRUE(Write_File(folder.File("device1.bin"), flash));
  ASSERT_TRUE(Write_File(folder.File("fw.bin"), Make_PD_Image(file)));
  folder.Write_Sim(c.mode, "BcdDevice=0x0212\nResetTime=0\n");
  folder.Write_Settings("OutputResult=1\n" + c.settings);

  const ProcessRun run = folder.Run(c.args);
  EXPECT_EQ(run.ExitCode, static_cast<int>(c.result & 0xFF)) << run.Out;
  char end[40];
  std::snprintf(end, sizeof end, "Return_Value = 0x%X\n", c.result);
  const std::string tail = c.tail + end;
  EXPECT_TRUE(run.Out.size() >= tail.size() && run.Out.compare(run.Out.size() - tail.size(), tail.size(), tail) == 0)
      << "expected the end\n" << tail << "in\n" << run.Out;
  char resultText[11];
  std::snprintf(resultText, sizeof resultText, "0x%08X", c.result);
  EXPECT_EQ(folder.Read("Result.txt"), c.resultFile ? std::string(resultText) : "<missing>");
  EXPECT_EQ(folder.Read("BBInfo.Txt"), c.bbInfo);

  std::vector<uint8_t> expected = flash;
  std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + kSector + c.offset);
  EXPECT_TRUE(folder.Flash() == expected);
}

std::string Shown(const char* label, const std::string& item) {
  return kFrame + "=   Information_in_" + label + ":" + item + "\n" + kFrame;
}

const SwitchCase kCases[] = {
    {"CheckFw", {"/CKFW"}, "", "firmware", 1,
     "Need_FW_Update_Mode(0)? Need(1), No_Need(3)\n" + kFrame + "=    PD[1] Bin Version is 09.01.02.04   =\n" + kFrame},
    {"F0", {"/F0"}, "", "firmware", 0x09010203, ""},
    {"FD", {"/FD"}, "", "firmware", 0, ""},
    {"FV", {"/FV"}, "", "firmware", 0, ""},
    {"F2", {"/F2"}, "", "firmware", 0, ""},
    {"F3", {"/F3"}, "", "firmware", 0, ""},
    {"BcdDev", {"/BCDDEV"}, "", "rom", 0x0212, ""},
    {"B0", {"/B0"}, "", "firmware", 0x09010204, ""},
    {"B1WithoutFile", {"/B1"}, "", "firmware", 0, ""},
    {"BdWithoutFile", {"/BD"}, "", "firmware", 0, ""},
    {"BvWithoutFile", {"/BV"}, "", "firmware", 0, ""},
    {"B2", {"/B2"}, "", "firmware", 0, " ====\n    Control_Mode_Default_PD1\n"},
    {"B3", {"/B3"}, "", "firmware", 0, " ====\n    Control_Mode_Default_PD1\n"},
    {"WriteSn", {"/WRSN", "XY9"}, "", "rom", 1, "    Write_PD[1]_Info_Exe (3)\n" + kWriting, 0x10, Utf16("XY9", 46)},
    {"WriteSnFromFirmware", {"/wrsn", "XY9"}, "", "firmware", 1, "", 0x10, Utf16("XY9", 46)},
    {"WriteProduct", {"/WRIPR", "Kestrivon Dock 40 characters long text!!"}, "", "rom", 1, "", 0x40,
     Utf16("Kestrivon Dock 40 characters long text!!", 46)},
    {"WriteSerial", {"/WRISN", "SER-0000000000-1111111111-2222222222"}, "", "rom", 1, "", 0x80,
     Utf16("SER-0000000000-1111111111-2222222222", 62)},
    {"WriteVersion", {"/WRIVR", "2.1"}, "", "rom", 1, "", 0xC0, Utf16("2.1", 46)},
    {"WriteBcd", {"/WRBCD", "0123"}, "", "rom", 1, "", 0xFE, {0x01, 0x23}},
    // An empty value is the number 0.
    {"WriteBcdEmpty", {"/WRBCD", ""}, "", "rom", 1, "    Write_PD[1]_Info_Exe (B)\n" + kWriting, 0xFE, {0x00, 0x00}},
    {"Clear", {"/CLEAR"}, "", "rom", 1, "    Write_PD[1]_Info_Exe (F)\n" + kWriting, 0x40, std::vector<uint8_t>(0xC0, 0xFF)},
    {"WriteWithoutValue", {"/WRSN"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {}, "<missing>", false},
    // Values the item cannot hold as given: refused on the command line, nothing written.
    {"WriteSnNotAscii", {"/WRSN", "\xC3\x84" "BC"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {},
     "<missing>", false},
    {"WriteBcdNotHex", {"/WRBCD", "GHIJ"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {}, "<missing>",
     false},
    {"WriteCheckSkipped", {"/WRSN", "XY9"}, "NeedMathChallenge=0x81\n", "rom", 1,
     "    Skip_Check_Math-Challenge-Bin_wsn\n    Write_PD[1]_Info_Exe (3)\n" + kWriting, 0x10, Utf16("XY9", 46)},
    // In ROM code the device answers under the maker's vendor ID, not the customer's.
    {"WriteRefusedByVendor", {"/WRSN", "XY9"}, "NeedMathChallenge=1\n", "rom", 0,
     "\t Not_Math-Challenge-Bin_Or_VID_wsn_80000000_3A17\n"},
    {"CheckSnEqual", {"/CKSN", "AB12"}, "", "rom", 1, Shown("Flash", "AB12") + "    Compare Match.\n", 0, {}, kBbInfo},
    {"CheckSnDiffers", {"/CKSN", "AB13"}, "", "rom", 0, Shown("Flash", "AB12") + "Compare Error.\n", 0, {}, kBbInfo},
    {"CheckSnShown", {"/CKSN"}, "", "rom", 1, Shown("flash", "AB12")},
    // An empty value gives nothing to compare with: the item is shown, no file written.
    {"CheckSnEmptyShown", {"/CKSN", ""}, "", "rom", 1, Shown("flash", "AB12")},
    {"CheckBcdEmptyShown", {"/CKBCD", ""}, "", "rom", 1, Shown("flash", "0013")},
    {"CheckProduct", {"/CKIPR", "Kestrel"}, "", "rom", 1, Shown("Flash", "Kestrel") + "    Compare Match.\n", 0, {},
     kBbInfo},
    {"CheckSerial", {"/CKISN", "S-0042"}, "", "firmware", 1, Shown("Flash", "S-0042") + "    Compare Match.\n", 0,
     {}, kBbInfo},
    {"CheckVersion", {"/CKIVR", "1.1"}, "", "rom", 0, Shown("Flash", "1.0") + "Compare Error.\n", 0, {}, kBbInfo},
    {"CheckBcdLeadingZero", {"/CKBCD", "0012"}, "", "rom", 0, Shown("Flash", "0013") + "Compare Error.\n", 0, {},
     kBbInfo},
    {"CheckBcdEqual", {"/CKBCD", "0013"}, "", "rom", 1, Shown("Flash", "0013") + "    Compare Match.\n", 0, {},
     kBbInfo},
    // Check values the item cannot hold: refused on the command line, before any request. Cut
    // to what the item can hold, each would report "Compare Match".
    {"CheckSnNotAscii", {"/CKSN", "AB12\xC3\x84"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {},
     "<missing>", false},
    {"CheckProductNotAscii", {"/CKIPR", "Kestrel\t"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {},
     "<missing>", false},
    {"CheckSerialNotAscii", {"/CKISN", "S-0042\x7F"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {},
     "<missing>", false},
    {"CheckVersionNotAscii", {"/CKIVR", "1.0\x01"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {},
     "<missing>", false},
    {"CheckBcdNotHex", {"/CKBCD", "13G4"}, "", "rom", 0, " ====\nSetting File Error, Exit\n", 0, {}, "<missing>",
     false},
    {"Gpio5Low", {"/GPIO5L"}, "", "firmware", 1, "    GPIO5_Low\n"},
    {"GpioAHigh", {"/GPIOAH"}, "", "firmware", 1, "    GPIOA_High\n"},
    {"Gpio0High", {"/GPIO0H"}, "", "firmware", 0, "    GPIO0_High\n"},
    {"GpioBLow", {"/GPIOBL"}, "", "firmware", 0, "    GPIOB_Low\n"},
    {"Reset", {"/RESET0"}, "", "firmware", 1, "    Get_USB_Set_Address = 0x02\n"},
    {"ResetRefusedInRomCode", {"/RESET0"}, "", "rom", 0, "QMPDA_Not_Support_Reset_To_FW_Mode\n"},
    {"ReadRegister", {"/RDREG", "0021"}, "RWRegEnable=1\n", "firmware", 0x02, "    Read-Reg 0x0021 = 0x02\n"},
    {"ReadRegisterNotEnabled", {"/RDREG", "0021"}, "", "firmware", 0, "    Get_USB_Set_Address = 0x02\n"},
    {"ReadRegisterBadNumber", {"/RDREG", "021"}, "RWRegEnable=1\n", "firmware", 0, " ====\nSetting File Error, Exit\n",
     0, {}, "<missing>", false},
    {"WriteRegister", {"/WRREG", "2A16", "01"}, "RWRegEnable=1\n", "firmware", 1, "    Write-Reg 0x2A16 = 0x01\n"},
    {"WriteRegisterNotEnabled", {"/WRREG", "2A16", "01"}, "", "firmware", 0, "    Get_USB_Set_Address = 0x02\n"},
};

// Chip 0x0108 keeps its 64 KB copy 2 at 0x30000-0x3FFFF: the information sector is its end, and
// neither a write nor the clear erases it.
TEST(ConsoleBillboard, WriteAndClearKeepAValidPdCopy2) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/WRSN", "XY9"}, {"/CLEAR"}}) {
    SCOPED_TRACE(args[0]);
    ConsoleFolder folder;
    PdImageRecipe recipe;
    recipe.Size = 0x10000;
    recipe.TypeByte = 0xB1;
    const std::vector<uint8_t> image = Make_PD_Image(recipe);
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    for (uint32_t at : {0x20000u, 0x30000u}) std::copy(image.begin(), image.end(), flash.begin() + at);
    ASSERT_TRUE(Write_File(folder.File("device1.bin"), flash));
    folder.Write_Sim("rom", "ResetTime=0\n", 0x0108);
    folder.Write_Settings("OutputResult=1\n");
    const ProcessRun run = folder.Run(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_NE(run.Out.find("Protection : PD_FW2_In_Info_Sector.\n"), std::string::npos) << run.Out;
    EXPECT_EQ(folder.Read("Result.txt"), "0x00000000");
    EXPECT_TRUE(folder.Flash() == flash);
  }
}

INSTANTIATE_TEST_SUITE_P(Every, ConsoleSwitches, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

}  // namespace
