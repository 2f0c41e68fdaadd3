/*
 * Checks the console's command-line parser, Get_Control_Mode_Input. Each test feeds it an argv
 * array and compares the lines it prints with what it leaves in process-wide state: the control
 * mode, the 128-byte information argument, register address and value, progress window and INI
 * path. CommandLineTest resets that state and sends printing into a string before each test, and
 * Parse builds an argv the way main receives it. HexRoutines pins down the two hex readers.
 * FileSwitchTest runs /INI and /PATH inside a fresh temporary folder that it makes the working
 * folder.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/print.h"
#include "flows/process_state.h"

namespace fs = std::filesystem;

namespace {

// Print sink: appends each printed piece to the std::string given as context, so one parse's whole
// output can be compared as a single string.
void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

// Each test starts and ends with the process-wide parser state reset, so switches taken in one
// test never leak into the next.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    // The sink is installed after the reset, the same order each table loop repeats for every row.
    Print_Set_Sink(Capture, &printed_);
  }
  void TearDown() override { Reset_Process_State(); }

  // Runs the parser on "tool" followed by args, as main hands them over.
  bool Parse(std::vector<std::string> args) {
    // argv[0] is the program name and argc counts it, so {"/U"} becomes argc 2.
    args.insert(args.begin(), "kestrivon-console");
    std::vector<char*> argv;
    // The pointers point into args, the local copy, which outlives the parser call; the trailing
    // nullptr matches the argv that main gets.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Cleared here so printed_ holds only what this one parse printed.
    printed_.clear();
    return Get_Control_Mode_Input(static_cast<int>(args.size()), argv.data());
  }

  // Everything printed since the last Parse, filled through Capture.
  std::string printed_;
};

// gInfoArg as expected: the given leading bytes, then fill.
std::vector<uint8_t> Info(std::vector<uint8_t> head, uint8_t fill = 0) {
  // Pads or cuts to the 128 bytes of gInfoArg: Info({0x41, 0, 0x42, 0}) is 'A', 0, 'B', 0 and then
  // 124 zero bytes, and Info({}, 0xFF) is 128 bytes of 0xFF.
  head.resize(128, fill);
  return head;
}

std::vector<uint8_t> Text_Info(const std::string& text) {
  std::vector<uint8_t> out(128, 0);
  // Each character takes two bytes, its code and then a zero, so "AB" gives 41 00 42 00; callers
  // pass at most 64 characters, since 2 * i must stay below 128.
  for (size_t i = 0; i < text.size(); ++i) out[2 * i] = static_cast<uint8_t>(text[i]);
  return out;
}

// One row per command line, each parsed from a fresh state; the rows also show that switch names
// are matched without regard to case, as "/u" gives the same 0x10000 as "/U".
TEST_F(CommandLineTest, SwitchTable) {
  // 70 characters, six more than the item's 64, to show that the write is cut to 64 rather than
  // refused.
  const std::string long_text(70, 'x');
  struct Case {
    std::vector<std::string> args;
    bool ok;
    uint32_t mode;
    std::string printed;
    std::vector<uint8_t> info;  // empty: all zero
    uint16_t reg_address;
    uint8_t reg_value;
    // Expected ghWnd as a number. In these rows it is nonzero only when arg2 starts with a
    // lowercase "/msgwnd:", and only the low 32 bits are kept, so "123456789" gives 0x23456789.
    uintptr_t window;
  } cases[] = {
      {{}, true, 0, "    ControlMode=0\r\n", {}, 0, 0, 0},
      {{"/U"}, true, 0x10000, "    ControlMode=10000\r\n", {}, 0, 0, 0},
      {{"/u"}, true, 0x10000, "    ControlMode=10000\r\n", {}, 0, 0, 0},
      {{"/ckfw"}, true, 0x10100, "    ControlMode=10100\r\n", {}, 0, 0, 0},
      {{"/F0"}, true, 0x40010, "    ControlMode=40010\r\n", {}, 0, 0, 0},
      {{"/F1"}, true, 0x40001, "    ControlMode=40001\r\n", {}, 0, 0, 0},
      {{"/F2"}, true, 0x40002, "    ControlMode=40002\r\n", {}, 0, 0, 0},
      {{"/F3"}, true, 0x40003, "    ControlMode=40003\r\n", {}, 0, 0, 0},
      {{"/fd"}, true, 0x40040, "    ControlMode=40040\r\n", {}, 0, 0, 0},
      {{"/FV"}, true, 0x40080, "    ControlMode=40080\r\n", {}, 0, 0, 0},
      {{"/FS0"}, true, 0x40210, "    ControlMode=40210\r\n", {}, 0, 0, 0},
      {{"/FS1"}, true, 0x40201, "    ControlMode=40201\r\n", {}, 0, 0, 0},
      {{"/FSD"}, true, 0x40240, "    ControlMode=40240\r\n", {}, 0, 0, 0},
      {{"/fsv"}, true, 0x40280, "    ControlMode=40280\r\n", {}, 0, 0, 0},
      {{"/B0"}, true, 0x80010, "    ControlMode=80010\r\n", {}, 0, 0, 0},
      {{"/B1"}, true, 0x80001, "    ControlMode=80001\r\n", {}, 0, 0, 0},
      {{"/B2"}, true, 0x80002, "    ControlMode=80002\r\n", {}, 0, 0, 0},
      {{"/B3"}, true, 0x80003, "    ControlMode=80003\r\n", {}, 0, 0, 0},
      {{"/BD"}, true, 0x80040, "    ControlMode=80040\r\n", {}, 0, 0, 0},
      {{"/BV"}, true, 0x80080, "    ControlMode=80080\r\n", {}, 0, 0, 0},
      {{"/BcdDev"}, true, 0x41000, "    ControlMode=41000\r\n", {}, 0, 0, 0},
      {{"/GPIO0H"}, true, 0x200101, "    ControlMode=200101\r\n", {}, 0, 0, 0},
      {{"/GPIO0L"}, true, 0x200001, "    ControlMode=200001\r\n", {}, 0, 0, 0},
      {{"/gpio5h"}, true, 0x205101, "    ControlMode=205101\r\n", {}, 0, 0, 0},
      {{"/GPIO9L"}, true, 0x209001, "    ControlMode=209001\r\n", {}, 0, 0, 0},
      {{"/GPIOAH"}, true, 0x20A101, "    ControlMode=20A101\r\n", {}, 0, 0, 0},
      {{"/GPIObl"}, true, 0x20B001, "    ControlMode=20B001\r\n", {}, 0, 0, 0},
      {{"/RESET0"}, true, 0x400110, "    ControlMode=400110\r\n", {}, 0, 0, 0},
      // Billboard information area.
      {{"/WRSN", "AB"}, true, 0x100300, "    ControlMode=100300\r\n", Info({0x41, 0, 0x42, 0}), 0, 0, 0},
      {{"/WRSN"}, false, 0x100300, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKSN"}, true, 0x100400, "    ControlMode=100400\r\n", {}, 0, 0, 0},
      {{"/WRIPR", long_text}, true, 0x100500, "    ControlMode=100500\r\n", Text_Info(std::string(64, 'x')), 0, 0, 0},
      {{"/WRIPR"}, false, 0x100500, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKIPR", "Ab c~"}, true, 0x100600, "    ControlMode=100600\r\n", Text_Info("Ab c~"), 0, 0, 0},
      // A tab cannot be written into the item: the write is refused, not cut to "S1".
      {{"/WRISN", "S1\tS2"}, false, 0x100700, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/WRISN"}, false, 0x100700, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/WRIVR", "1.0"}, true, 0x100900, "    ControlMode=100900\r\n", Text_Info("1.0"), 0, 0, 0},
      {{"/WRIVR"}, false, 0x100900, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKIVR"}, true, 0x100A00, "    ControlMode=100A00\r\n", {}, 0, 0, 0},
      {{"/WRBCD", "0123"}, true, 0x100B00, "    ControlMode=100B00\r\n", Info({0x01, 0x23}), 0, 0, 0},
      {{"/WRBCD", "12"}, true, 0x100B00, "    ControlMode=100B00\r\n", Info({0x00, 0x12}), 0, 0, 0},
      {{"/WRBCD", "12345"}, true, 0x100B00, "    ControlMode=100B00\r\n", Info({0x12, 0x34}), 0, 0, 0},
      {{"/WRBCD"}, false, 0x100B00, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      // A write value the item cannot hold as given is refused, nothing taken.
      {{"/WRBCD", "GHIJ"}, false, 0x100B00, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/WRBCD", "12G4"}, false, 0x100B00, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      // An empty text is the number 0.
      {{"/WRBCD", ""}, true, 0x100B00, "    ControlMode=100B00\r\n", {}, 0, 0, 0},
      {{"/WRSN", "\xC3\x84" "BC"}, false, 0x100300, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/WRIVR", "1.0\x7F"}, false, 0x100900, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/WRISN", " ~"}, true, 0x100700, "    ControlMode=100700\r\n", Info({0x20, 0, 0x7E, 0}), 0, 0, 0},
      {{"/CKBCD", "a1"}, true, 0x100C00, "    ControlMode=100C00\r\n", Info({0x00, 0xA1}), 0, 0, 0},
      {{"/CKBCD"}, true, 0x100C00, "    ControlMode=100C00\r\n", {}, 0, 0, 0},
      {{"/CKSN", ""}, true, 0x100400, "    ControlMode=100400\r\n", {}, 0, 0, 0},
      // A check value the item cannot hold is refused as a write's is: cut to zeros it would
      // match a blank item.
      {{"/CKSN", "\xC3\x84" "BC"}, false, 0x100400, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKIPR", "Kes\ttrel"}, false, 0x100600, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKISN", "\x7F"}, false, 0x100800, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKIVR", "1.0\xFF"}, false, 0x100A00, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKBCD", "a1Gx"}, false, 0x100C00, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKBCD", "GHIJ"}, false, 0x100C00, "    Illegal_RwInfo_Parameter.\n", {}, 0, 0, 0},
      {{"/CKBCD", ""}, true, 0x100C00, "    ControlMode=100C00\r\n", {}, 0, 0, 0},
      {{"/CLEAR"}, true, 0x100F00, "    ControlMode=100F00\r\n", Info({}, 0xFF), 0, 0, 0},
      {{"/clear", "AB"}, true, 0x100F00, "    ControlMode=100F00\r\n", Info({}, 0xFF), 0, 0, 0},
      // Registers: the address exactly four hexadecimal digits, the value one or two.
      {{"/RDREG", "2A16"}, true, 0x400410, "    Cmd: Read_Register_2A16\n    ControlMode=400410\r\n", {}, 0x2A16, 0, 0},
      {{"/rdreg", "2a16"}, true, 0x400410, "    Cmd: Read_Register_2A16\n    ControlMode=400410\r\n", {}, 0x2A16, 0, 0},
      {{"/RDREG", "2A1"}, false, 0x400410, "    Illegal_Read_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/RDREG", "2A16", "1"}, false, 0x400410, "    Illegal_Read_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/RDREG"}, false, 0x400410, "    Illegal_Read_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/RDREG", "2G16"}, false, 0x400410, "    Illegal_Read_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/RDREG", "2A16 "}, false, 0x400410, "    Illegal_Read_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2A16", "1"}, true, 0x400810, "    Cmd: Write_Register_2A16_01\n    ControlMode=400810\r\n", {}, 0x2A16, 0x01, 0},
      {{"/WRREG", "00f7", "fE"}, true, 0x400810, "    Cmd: Write_Register_00F7_FE\n    ControlMode=400810\r\n", {}, 0x00F7, 0xFE, 0},
      {{"/WRREG", "2A16", "123"}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2A16", "1G"}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2A16", ""}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2A16"}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2A1", "1"}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2X16", "1"}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      {{"/WRREG", "2A16", "1", "2"}, false, 0x400810, "    Illegal_Write_Register_Parameter.\n", {}, 0, 0, 0},
      // The progress window rides on arg2.
      {{"/U", "/msgwnd:1A2B"}, true, 0x10000, "    hWnd = 1A2B \n    ControlMode=10000\r\n", {}, 0, 0, 0x1A2B},
      {{"/U", "/MSGWND:1A2B"}, true, 0x10000, "    ControlMode=10000\r\n", {}, 0, 0, 0},
      {{"/U", "/msgwnd:123456789"}, true, 0x10000, "    hWnd = 23456789 \n    ControlMode=10000\r\n", {}, 0, 0, 0x23456789},
      {{"/F0", "x/msgwnd:12"}, true, 0x40010, "    hWnd = 0 \n    ControlMode=40010\r\n", {}, 0, 0, 0},
      {{"/CKSN", "/msgwnd:FF"}, true, 0x100400, "    hWnd = FF \n    ControlMode=100400\r\n", Text_Info("/msgwnd:FF"), 0, 0, 0xFF},
      {{"/U", "ignored", "also"}, true, 0x10000, "    ControlMode=10000\r\n", {}, 0, 0, 0},
      // Not switches.
      {{"/F0X"}, false, 0, "    Illegal_Parameter. ( Use_Capital )\n", {}, 0, 0, 0},
      {{"U"}, false, 0, "    Illegal_Parameter. ( Use_Capital )\n", {}, 0, 0, 0},
      {{"/GPIOCH"}, false, 0, "    Illegal_Parameter. ( Use_Capital )\n", {}, 0, 0, 0},
      {{"/GPIO10H"}, false, 0, "    Illegal_Parameter. ( Use_Capital )\n", {}, 0, 0, 0},
      {{""}, false, 0, "    Illegal_Parameter. ( Use_Capital )\n", {}, 0, 0, 0},
      {{"/%s%n"}, false, 0, "    Illegal_Parameter. ( Use_Capital )\n", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A reset for every row, since successful switches leave ControlMode, gInfoArg and the
    // register globals set.
    Reset_Process_State();
    Print_Set_Sink(Capture, &printed_);
    // Label for failure messages: the switch and, if there is one, its first argument.
    std::string name = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(Parse(c.args), c.ok) << name;
    EXPECT_EQ(printed_, c.printed) << name;
    EXPECT_EQ(ControlMode, c.mode) << name;
    // Copies all of gInfoArg; an empty expectation stands for 128 zero bytes, the state after the
    // reset.
    std::vector<uint8_t> info(gInfoArg, gInfoArg + sizeof(gInfoArg));
    EXPECT_EQ(info, c.info.empty() ? std::vector<uint8_t>(128, 0) : c.info) << name;
    EXPECT_EQ(gRegAddress, c.reg_address) << name;
    EXPECT_EQ(gRegValue, c.reg_value) << name;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ghWnd), c.window) << name;
    // No switch in the table touches the INI path, so it stays at its default in every row.
    EXPECT_STREQ(gIniPath, "Setting.ini") << name;
  }
}

// Hex_Substr_To_UInt reads text[start, end), and Hex_Prefix_To_UInt reads end - start characters
// from the text's beginning. Both stop at the first non-hex character or at the end of the string,
// accept either case and keep the low 32 bits. Example: for "1234" with 1 and 3, the substring
// "23" gives 0x23 and the prefix "12" gives 0x12; when end is before start, both give 0.
TEST(HexRoutines, DigitsEndAtTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    int start, end;
    uint32_t substr, prefix;
  } cases[] = {
      {"12G4", 0, 4, 0x12, 0x12},
      {"", 0, 4, 0, 0},
      {"abcDEF", 0, 6, 0xABCDEF, 0xABCDEF},
      {"123456789", 0, 9, 0x23456789, 0x23456789},
      {"/msgwnd:1A2B", 8, 12, 0x1A2B, 0},
      {"/msgwnd:", 8, 8, 0, 0},
      {"1234", 1, 3, 0x23, 0x12},
      {"1234", 2, 1, 0, 0},
      {"12", 5, 9, 0, 0x12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex_Substr_To_UInt(c.text, c.start, c.end), c.substr) << c.text << " " << c.start;
    EXPECT_EQ(Hex_Prefix_To_UInt(c.text, c.start, c.end), c.prefix) << c.text << " " << c.start;
  }
}

// /INI and /PATH in a temporary folder, working folder restored after.
class FileSwitchTest : public CommandLineTest {
 protected:
  void SetUp() override {
    CommandLineTest::SetUp();
    // mkdtemp replaces the XXXXXX in place, giving a folder that only this test uses.
    char tmpl[] = "/tmp/kestrivon-cl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    old_cwd_ = fs::current_path();
    // The new folder becomes the working folder, so the relative paths in the cases resolve inside
    // it.
    fs::current_path(root_);
    std::ofstream("Setting.ini") << "[Config]\n";
    // An INI file whose extension is in upper case, which the table expects /INI to refuse.
    std::ofstream("Other.INI") << "[Config]\n";
    // A folder whose name ends in .ini, so a name that looks right but is not a file can be
    // refused.
    fs::create_directories("folder.ini");
    fs::create_directories("work");
  }
  void TearDown() override {
    // The working folder is moved back before the removal, because the folder being removed is the
    // current one.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
    // WorkingPath sets this variable; unsetting it keeps it out of later tests.
    unsetenv("KESTRIVON_DRIVES");
    CommandLineTest::TearDown();
  }
  fs::path root_, old_cwd_;
};

TEST_F(FileSwitchTest, IniFile) {
  // A path of 259 characters fits gIniPath; 260 does not.
  std::string dir(200, 'd');
  fs::create_directories(dir);
  // 200 + 1 + 54 + 4 = 259 characters; the next line's 55 'f's make 260.
  std::string fits = dir + "/" + std::string(259 - dir.size() - 1 - 4, 'f') + ".ini";
  std::string too_long = dir + "/" + std::string(260 - dir.size() - 1 - 4, 'f') + ".ini";
  std::ofstream(fits) << "[Config]\n";
  std::ofstream(too_long) << "[Config]\n";
  // Guards the length arithmetic above; too_long is then one character longer.
  ASSERT_EQ(fits.size(), 259u);
  std::string absolute = (root_ / "Setting.ini").string();
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string ini_path;
  } cases[] = {
      {{"/INI", "Setting.ini"}, true, "Setting.ini"},
      {{"/ini", absolute}, true, absolute},
      {{"/INI", fits}, true, fits},
      {{"/INI", too_long}, false, "Setting.ini"},
      {{"/INI", "Other.INI"}, false, "Setting.ini"},
      {{"/INI", "missing.ini"}, false, "Setting.ini"},
      {{"/INI", "folder.ini"}, false, "Setting.ini"},
      {{"/INI"}, false, "Setting.ini"},
  };
  for (const Case& c : cases) {
    Reset_Process_State();
    Print_Set_Sink(Capture, &printed_);
    EXPECT_EQ(Parse(c.args), c.ok) << c.args.back();
    // A success echoes the new path. Every refusal prints one fixed line and leaves gIniPath at
    // "Setting.ini".
    EXPECT_EQ(printed_, c.ok ? "    New_INI: " + c.ini_path + "\n" : "    Illegal_INI_FilePath.\n") << c.args.back();
    EXPECT_STREQ(gIniPath, c.ini_path.c_str());
    // /INI selects no device action, so ControlMode stays 0.
    EXPECT_EQ(ControlMode, 0u);
  }
}

TEST_F(FileSwitchTest, WorkingPath) {
  fs::create_directories("drives/D/work");
  // Drive-letter paths are looked up under this folder: "D:\\work" becomes drives/D/work, and E:
  // has no folder there, so it is refused.
  setenv("KESTRIVON_DRIVES", (root_ / "drives").c_str(), 1);
  struct Case {
    std::vector<std::string> args;
    bool ok;
    fs::path cwd_after;
  } cases[] = {
      {{"/PATH", "work"}, true, root_ / "work"},
      {{"/path", (root_ / "work").string()}, true, root_ / "work"},
      {{"/PATH", "D:\\work"}, true, root_ / "drives/D/work"},
      {{"/PATH", "E:\\work"}, false, root_},
      {{"/PATH", "Setting.ini"}, false, root_},
      {{"/PATH", "missing"}, false, root_},
      {{"/PATH"}, false, root_},
  };
  for (const Case& c : cases) {
    // A successful /PATH changes the working folder, so every row starts again from root_.
    fs::current_path(root_);
    Reset_Process_State();
    Print_Set_Sink(Capture, &printed_);
    EXPECT_EQ(Parse(c.args), c.ok) << c.args.back();
    // c.args[1] is read only for successful rows, so the one-argument /PATH row never indexes past
    // its end.
    EXPECT_EQ(printed_, c.ok ? "    New_Path: " + c.args[1] + "\n" : "    Illegal_Working_Path.\n") << c.args.back();
    // A refused path leaves the working folder where it was.
    EXPECT_EQ(fs::current_path(), c.cwd_after) << c.args.back();
    EXPECT_EQ(ControlMode, 0u);
  }
}

}  // namespace
