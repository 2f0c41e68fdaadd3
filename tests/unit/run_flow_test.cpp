#include "flows/run_flow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_main.h"
#include "base/console_input.h"
#include "base/control_mode.h"
#include "hub_image.h"
#include "pd_image.h"
#include "protocol/fw_image_format.h"
#include "protocol/hub_header.h"
#include "protocol/register_map.h"
#include "protocol/vendor_requests.h"
#include "restricted_child.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "base/settings.h"
#include "flows/settings_loader.h"
#include "sim_backend.h"
#include "simulator.h"
#include "temp_folder.h"
#include "target/update_need.h"
#include "usb/usb_backend.h"
#include "win32/win_clock.h"
#include "win32/win_file.h"
#include "win32/winusb.h"

namespace {

void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

class RunFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    Print_Set_Sink(Capture, &printed_);
  }
  void TearDown() override { Reset_Process_State(); }

  std::string printed_;
};

const std::string kFrame =
    "=========================================\n"
    "=    QNT Kestrivon Console Tool v0.8e   =\n"
    "=                                       =\n"
    "=              Ardo Quenvil             =\n"
    "=               2023.08.30              =\n"
    "=========================================\n";
// The time line with every digit shown as 9.
const std::string kTimeLineShape = "==== LocalTime: 9999/99/99, 99:99:99 ====\n";

std::string Digits_As_Nines(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '9';
  return text;
}

TEST_F(RunFrameTest, BannerLevelAndCustomerLines) {
  struct Case {
    uint8_t level;
    uint32_t customer;
    uint8_t dbg;
    std::string middle;  // the lines between the frame and the time line
  };
  const Case cases[] = {
      {0x10, 3, 0, "================ LEVEL-1 ================\n"},
      {0x10, 3, 1, "================ LEVEL-1 ================\n================= MOLTA =================\n"},
      {0x0F, 1, 2, "================ LEVEL-0 ================\n================= BRUX ==================\n"},
      {0x20, 2, 1, "================ LEVEL-2 ================\n================ PAVINE =================\n"},
      {0x3F, 17, 1, "================ LEVEL-3 ================\n================ GORMANT ================\n"},
      {0xF0, 18, 1, "================ LEVEL-S ================\n================= TESK ==================\n"},
      {0xEF, 4, 1, "================ LEVEL-3 ================\n"},
      {0x00, 18, 0, "================ LEVEL-0 ================\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " customer " << c.customer);
    DbgMsg = c.dbg;
    printed_.clear();
    Print_Banner(c.level, c.customer);
    ASSERT_EQ(printed_.substr(0, kFrame.size() + c.middle.size()), kFrame + c.middle);
    EXPECT_EQ(Digits_As_Nines(printed_.substr(kFrame.size() + c.middle.size())), kTimeLineShape) << printed_;
  }
}

TEST_F(RunFrameTest, DialogBannerHasItsOwnToolLine) {
  Print_Banner(0x10, 3, kDialogToolLine);
  EXPECT_EQ(printed_.substr(42, 42), "=    QNT Kestrivon Dialog Tool v0.8e    =\n");
}

TEST_F(RunFrameTest, ResultFileHoldsTenCharacters) {
  TempFolder folder;
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "0x00000000"}, {1, "0x00000001"}, {0x3512, "0x00003512"}, {0xFFFFFFFF, "0xFFFFFFFF"}};
  for (const auto& [value, text] : cases) {
    Write_Result_File(value);
    EXPECT_EQ(folder.Read("Result.txt"), text);
  }
  EXPECT_EQ(printed_, "");
}

// Names in the folder other than Result.txt: the writer leaves no temporary behind.
std::vector<std::string> Other_Files(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.Path))
    if (e.path().filename() != "Result.txt") names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A run whose result cannot be written leaves no Result.txt of an earlier run: a script that
// reads it must never take an old PASS for this run's result. A folder that takes no new file,
// or will not let the new one replace another user's Result.txt, but lets that Result.txt be
// written gets the result all the same. A run that ends before its result leaves none.
TEST_F(RunFrameTest, UnwrittenResultLeavesNoEarlierOne) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    ChildLimits limits;
    void (*prepare)(const TempFolder&);  // after the earlier success was written
    std::string printed;
    std::string left;         // Result.txt afterwards
    bool endsEarly = false;   // the run only begins in the folder, as one killed or refused does
  };
  // The child runs as nobody: the earlier Result.txt is root's, as another user's on a station.
  const auto sharedFolder = [](const TempFolder& f) {
    chmod(f.File("Result.txt").c_str(), 0666);
    chmod(f.Path.c_str(), 01777);
  };
  const auto readOnlyFolder = [](const TempFolder& f) {
    chmod(f.File("Result.txt").c_str(), 0666);
    chmod(f.Path.c_str(), 0555);
  };
  const Case cases[] = {
      {"full disk", {false, 4}, [](const TempFolder&) {}, "    Write_Result_File_Fail, No_Result_File.\n",
       "<missing>"},
      {"no file can be opened", {false, -1, 0}, [](const TempFolder&) {},
       "    Write_Result_File_Fail, No_Result_File.\n", "<missing>"},
      {"read-only folder, result file writable", {true, -1}, readOnlyFolder, "", "0x00000000"},
      {"read-only folder, result file writable, run ends early", {true, -1}, readOnlyFolder, "", "", true},
      {"shared sticky folder, another user's result file", {true, -1}, sharedFolder, "", "0x00000000"},
      {"shared sticky folder, another user's result file, run ends early", {true, -1}, sharedFolder, "", "",
       true},
      {"read-only folder, result file writable, no file can be opened", {true, -1, 0},
       [](const TempFolder& f) {
         chmod(f.File("Result.txt").c_str(), 0666);
         chmod(f.Path.c_str(), 0555);
       },
       "    Write_Result_File_Fail, Old_Result_File_Left.\n", "0x00000001"},
      {"read-only folder, a pipe as Result.txt", {true, -1},
       [](const TempFolder& f) {
         fs::remove(f.File("Result.txt"));
         // Writable for the child (whatever the umask), so that an open that waits would wait.
         mkfifo(f.File("Result.txt").c_str(), 0666);
         chmod(f.File("Result.txt").c_str(), 0666);
         chmod(f.Path.c_str(), 0555);
       },
       "    Write_Result_File_Fail, No_Result_File.\n", "<pipe>"},
      {"read-only folder and result file", {true, -1},
       [](const TempFolder& f) {
         chmod(f.File("Result.txt").c_str(), 0444);
         chmod(f.Path.c_str(), 0555);
       },
       "    Write_Result_File_Fail, Old_Result_File_Left.\n", "0x00000001"},
      {"read-only folder, no earlier file", {true, -1},
       [](const TempFolder& f) {
         fs::remove(f.File("Result.txt"));
         chmod(f.Path.c_str(), 0555);
       },
       "    Write_Result_File_Fail, No_Result_File.\n", "<missing>"},
      {"folder named Result.txt", {},
       [](const TempFolder& f) {
         fs::remove(f.File("Result.txt"));
         fs::create_directory(f.File("Result.txt"));
       },
       "    Write_Result_File_Fail, No_Result_File.\n", "<dir>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Write_Result_File(1);
    ASSERT_EQ(folder.Read("Result.txt"), "0x00000001");
    c.prepare(folder);
    const bool endsEarly = c.endsEarly;
    EXPECT_EQ(Run_In_Child(c.limits,
                           [endsEarly] {
                             if (endsEarly) Begin_Run_In_Folder();
                             else Write_Result_File(0);
                           }),
              c.printed);
    chmod(folder.Path.c_str(), 0700);
    const fs::file_status st = fs::symlink_status(folder.File("Result.txt"));
    EXPECT_EQ(fs::is_directory(st) ? "<dir>" : fs::is_fifo(st) ? "<pipe>" : folder.Read("Result.txt"), c.left);
    EXPECT_EQ(Other_Files(folder), std::vector<std::string>{});
  }
}

// The writer's temporary names are its own: what a user keeps under the old-style name
// "Result.txt.part" (a file, a folder, a pipe) is never opened, followed or removed.
TEST_F(RunFrameTest, TemporaryNamesAreTheWritersOwn) {
  namespace fs = std::filesystem;
  const std::pair<const char*, void (*)(const std::string&)> planted[] = {
      {"file", [](const std::string& p) { std::ofstream(p) << "user's notes"; }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"pipe", [](const std::string& p) { mkfifo(p.c_str(), 0666); }},
      {"link", [](const std::string& p) { fs::create_symlink("elsewhere.txt", p); }},
  };
  for (const auto& [what, plant] : planted) {
    SCOPED_TRACE(what);
    TempFolder folder;
    plant(folder.File("Result.txt.part"));
    const fs::file_type type = fs::symlink_status(folder.File("Result.txt.part")).type();
    Write_Result_File(0x3512);
    Begin_Run_In_Folder();  // a later run's start in the same folder
    Write_Result_File(0x3512);
    EXPECT_EQ(folder.Read("Result.txt"), "0x00003512");
    EXPECT_EQ(fs::symlink_status(folder.File("Result.txt.part")).type(), type);
    EXPECT_EQ(Other_Files(folder), std::vector<std::string>{"Result.txt.part"});
    if (type == fs::file_type::regular) {
      EXPECT_EQ(folder.Read("Result.txt.part"), "user's notes");
    }
    EXPECT_FALSE(fs::exists(folder.File("elsewhere.txt")));
  }
  EXPECT_EQ(printed_, "");
}

TEST_F(RunFrameTest, FinishMapsOnlyPassOrFail) {
  struct Case {
    uint8_t zeroAsOk;
    RunResult result;
    ResultMapping mapping;
    uint32_t returned;
    std::string printed;
  };
  const Case cases[] = {
      {0, {1, ResultPassFail}, ResultMapConsole, 1, "Return_Value = 0x1\n"},
      {0, {0, ResultPassFail}, ResultMapConsole, 0, "Return_Value = 0x0\n"},
      {1, {1, ResultPassFail}, ResultMapConsole, 0, "Success, Return_Value = 0x0\n"},
      {1, {0, ResultPassFail}, ResultMapConsole, 1, "Failed, Return_Value = 0x1\n"},
      {1, {1, ResultPassFail}, ResultLabelOnly, 1, "Success, Return_Value = 0x1\n"},
      {1, {0, ResultPassFail}, ResultLabelOnly, 0, "Failed, Return_Value = 0x0\n"},
      // A version, a register value or a status is handed on as it is.
      {1, {1, ResultValue}, ResultMapConsole, 1, "Return_Value = 0x1\n"},
      {1, {0, ResultValue}, ResultMapConsole, 0, "Return_Value = 0x0\n"},
      {1, {3, ResultValue}, ResultMapConsole, 3, "Return_Value = 0x3\n"},
      {1, {0x9010203, ResultValue}, ResultMapConsole, 0x9010203, "Return_Value = 0x9010203\n"},
      // A value that could not be read is a failure: it never becomes the success code.
      {0, {0, ResultValue, false}, ResultMapConsole, 0, "Return_Value = 0x0\n"},
      {1, {0, ResultValue, false}, ResultMapConsole, 1, "Failed, Return_Value = 0x1\n"},
      {1, {0, ResultValue, false}, ResultLabelOnly, 0, "Failed, Return_Value = 0x0\n"},
      // Nor is what a reader left behind a failed read a value (the ROM code's answer to the
      // version request, half a status): 0, in the console and in the dialog's Result.txt.
      {0, {0x9010203, ResultValue, false}, ResultMapConsole, 0, "Return_Value = 0x0\n"},
      {0, {0x1200, ResultValue, false}, ResultLabelOnly, 0, "Return_Value = 0x0\n"},
      {1, {0x34, ResultValue, false}, ResultMapConsole, 1, "Failed, Return_Value = 0x1\n"},
      {1, {0x34, ResultValue, false}, ResultLabelOnly, 0, "Failed, Return_Value = 0x0\n"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    ReturnZeroAsOK = c.zeroAsOk;
    for (uint8_t output : {0, 1}) {
      OutputResult = output;
      std::filesystem::remove(folder.File("Result.txt"));
      printed_.clear();
      EXPECT_EQ(Finish_Result(c.result, c.mapping), c.returned);
      EXPECT_EQ(printed_, c.printed);
      char expected[11];
      std::snprintf(expected, sizeof expected, "0x%08X", c.returned);
      EXPECT_EQ(folder.Read("Result.txt"), output ? std::string(expected) : "<missing>");
    }
  }
}

TEST(UpdateNeedPolicy, ComparesUnsigned) {
  const uint32_t v1234 = 0x01020304, v1235 = 0x01020305, high = 0x80000000;
  struct Case {
    uint8_t mode;
    uint32_t device, file;
    bool needed;
  };
  const Case cases[] = {
      {0, v1234, v1235, true},  {0, v1234, v1234, false}, {0, v1235, v1234, false},
      {1, v1234, v1234, true},  {1, v1235, v1234, false}, {1, v1234, v1235, true},
      {2, v1235, v1234, true},  {2, v1234, v1234, false}, {3, v1235, v1234, true},
      {7, v1234, v1235, true},  {7, v1234, v1234, false}, {0xFF, v1235, v1234, false},
      {0, v1234, high, true},   {0, high, v1234, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Update_Needed(c.mode, c.device, c.file), c.needed)
        << "mode " << int(c.mode) << " device " << std::hex << c.device << " file " << c.file;
}

// The run flow and the switches on one simulated device, in process: what was sent, printed and
// left open.
class RunFlowDevice : public ::testing::Test {
 protected:
  static constexpr uint32_t kCopy1 = 0x20000, kCopy2 = 0x28000, kDpCopy1 = 0x60000;  // DPStrapping 1

  void SetUp() override { Start("rom"); }
  void TearDown() override { Stop(); }

  void Start(const std::string& mode, const std::string& extra = "") {
    Reset_Process_State();
    Clock_Set_Virtual(true);
    Print_Set_Sink(Capture, &printed_);
    handles_ = Handle_Live_Count();
    std::string error;
    simulator_ = sim::Simulator::Load_Text(
        "[Device1]\nChip=0x0103\nVid=0x3B29\nPid=0x0101\nRomVid=0x3A17\nRomPid=0x0103\nMode=" + mode +
            "\nFlashSize=0x200000\n" + extra,
        "", &error);
    ASSERT_TRUE(simulator_) << error;
    usb::Set_Backend(Sim_Make_Backend(simulator_));
    DeviceNum = 1;
    gPdRec[1].Vid = 0x3B29;
    gPdRec[1].Pid = 0x0101;
    gPdRec[1].RomVid = 0x3A17;
    gPdRec[1].RomPid = 0x0103;
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", folder_.File("fw.bin").c_str());
    printed_.clear();
  }
  void Stop() {
    Close_USB_Device(device_);
    usb::Set_Backend(nullptr);
    simulator_.reset();
    Reset_Process_State();
  }

  sim::Device& Dev() { return simulator_->At(0); }
  uint32_t Count(sim::RequestKind kind) { return Dev().Request_Count(kind); }
  uint32_t Flash_Writes() {
    return Count(sim::RequestKind::SpiSectorErase) + Count(sim::RequestKind::SpiPageProgram) +
           Count(sim::RequestKind::SpiChipErase) + Count(sim::RequestKind::SpiWriteStatus);
  }
  bool Nothing_Open() const {
    return !device_.IsOpen && Handle_Live_Count() == handles_ && WinUsb_Live_Count() == 0;
  }
  size_t Occurrences(const std::string& part) const {
    size_t n = 0;
    for (size_t at = printed_.find(part); at != std::string::npos; at = printed_.find(part, at + 1)) ++n;
    return n;
  }
  void Put(uint32_t address, const std::vector<uint8_t>& image) {
    std::copy(image.begin(), image.end(), Dev().Flash_Bytes(0).begin() + address);
  }

  TempFolder folder_{false};
  std::shared_ptr<sim::Simulator> simulator_;
  UsbDevice device_;
  std::string printed_;
  size_t handles_ = 0;
};

// Signing and the security update run on the device as the search found it; on a chip without the
// engine both refuse before any request of their own.
TEST_F(RunFlowDevice, SigningAndSecurityUpdateRunOnTheFoundDevice) {
  struct Case {
    const char* name;
    uint8_t* setting;
    const char* lines;
  };
  const Case cases[] = {
      {"ECDSA signing", &CreateECDSASignOnly,
       "    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x02\n\n##### DEFAULT KEY #####\n\n    Signing_Key_File_Error\n"},
      {"security-engine update", &SCYUpdateOnly, "\nSCYIC[1]_ECDSA_Update_Start_0...\nProtection : Not_SCYIC_Chip.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("firmware");
    *c.setting = 2;
    RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, 0u);
    EXPECT_NE(printed_.find(c.lines), std::string::npos) << printed_;
    EXPECT_EQ(Occurrences("    Not_Supported_Yet\n"), 0u);
    EXPECT_EQ(Count(sim::RequestKind::ResetToRom), 0u);
    EXPECT_EQ(Flash_Writes(), 0u);
    EXPECT_TRUE(Nothing_Open());
    Stop();
  }
}

// The clean asks on standard input only in the console's run; the dialog asked in its window
// before the run, so its run asks nothing and reads nothing, though an answer is waiting.
TEST_F(RunFlowDevice, CleanAsksOnlyInTheConsolesRun) {
  struct Case {
    const char* name;
    RunProgram program;
    const char* input;
    bool cleaned;
  };
  const Case cases[] = {
      {"console, no answer", RunProgramConsole, "", false},
      {"console, yes", RunProgramConsole, "Y\n", true},
      {"dialog, a refusal waiting", RunProgramDialog, "n\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("rom");
    CleanFlashOnly = 1;
    Console_Set_Input(c.input);
    RunFlowOptions options;
    options.Program = c.program;
    RunResult r = Run_Flow(device_, 0, options);
    EXPECT_EQ(r.Value, c.cleaned ? 1u : 0u) << printed_;
    EXPECT_EQ(Occurrences("Enter 'Y' to continue"), c.program == RunProgramConsole ? 1u : 0u) << printed_;
    EXPECT_EQ(Count(sim::RequestKind::SpiChipErase) > 0, c.cleaned);
    if (c.program == RunProgramDialog) {
      EXPECT_EQ(Console_Read_Answer(), 'n');  // still unread
    }
    EXPECT_TRUE(Nothing_Open());
    Stop();
  }
}

TEST_F(RunFlowDevice, NoDeviceNumberSearchesNothing) {
  DeviceNum = 0;
  RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 0u);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(Dev().Log().size(), 0u);
}

TEST_F(RunFlowDevice, NoDevice) {
  gPdRec[1].Vid = 0x1111;
  gPdRec[1].RomVid = 0x1111;
  RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 0u);
  EXPECT_TRUE(printed_.ends_with("Search_Fail\n")) << printed_;
  EXPECT_TRUE(Nothing_Open());
}

// The tests run on the device as the search found it and end the flow with their result; the
// host-side ones search nothing.
TEST_F(RunFlowDevice, FunctionAndI2cTestsEndTheFlow) {
  struct Case {
    const char* name;
    uint8_t* setting;
    uint8_t value;
    bool device;      // a matching device is present
    uint32_t result;
    std::string tail;  // the end of what was printed
    uint32_t searches;
  };
  const Case cases[] = {
      {"host test", &FuncTestOnly, 0x03, true, 1,
       "Function_Test_0x03\n---------- IPV4_Test ----------\n    Test_a: 0x598F\n    Test_b: 0x598F\n\n", 0},
      {"device test", &FuncTestOnly, 0x80, true, 1,
       "Device_Function_Test_0x80\nFunction_Test_0x80\n    SCYIC_2nd_SPI_Test, Function: 0x80\n    Select_1st_SPI\n", 1},
      {"device test without the device", &FuncTestOnly, 0x85, false, 0, "Search_Fail\n", 1},
      {"I2C test", &I2CTestOnly, 1, true, 1,
       "    I2C_Test_Mode 0x1\nSet Low for 3 seconds.\nSet High for 3 seconds.\nSet Low for 3 seconds.\n"
       "Set High for 3 seconds.\nSet Low for 3 seconds.\nSet High for 3 seconds.\n", 1},
      {"I2C test without the device", &I2CTestOnly, 1, false, 0, "Search_Fail\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Start("firmware");
    if (!c.device) gPdRec[1].Vid = gPdRec[1].RomVid = 0x1111;
    *c.setting = c.value;
    RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, c.result);
    EXPECT_EQ(r.Kind, ResultPassFail);
    EXPECT_TRUE(printed_.ends_with(c.tail)) << printed_;
    EXPECT_EQ(Count(sim::RequestKind::GetDescriptor) > 0, c.searches > 0);
    EXPECT_EQ(Count(sim::RequestKind::Reset) + Count(sim::RequestKind::ResetToRom) + Count(sim::RequestKind::SelectRom),
              0u);  // no switch to ROM code
    EXPECT_EQ(Dev().Run_Mode(), sim::Mode::Firmware);
    EXPECT_EQ(Flash_Writes(), 0u);
    EXPECT_TRUE(Nothing_Open());
  }
  EXPECT_EQ(Count(sim::RequestKind::I2cWrite), 0u);  // the last case found no device
}

TEST_F(RunFlowDevice, ReadVersionsOnlyStaysInFirmware) {
  Stop();
  Start("firmware");
  ReadVerOnly = 1;
  NeedMathChallenge = 1;
  RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 1u);
  EXPECT_EQ(Count(sim::RequestKind::Reset) + Count(sim::RequestKind::ResetToRom) + Count(sim::RequestKind::SelectRom), 0u);
  EXPECT_EQ(Count(sim::RequestKind::MathChlgSts) + Count(sim::RequestKind::MathChlgRead), 0u);  // no exchange
  EXPECT_EQ(Flash_Writes(), 0u);
  EXPECT_TRUE(Nothing_Open());
}

TEST_F(RunFlowDevice, UpdateOnRomCodeWritesBothCopies) {
  PdImageRecipe recipe;
  std::vector<uint8_t> image = Make_PD_Image(recipe);
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
  RunResult r = Run_Flow(device_, 1, RunFlowOptions{});
  EXPECT_EQ(r.Value, 1u) << printed_;
  std::vector<uint8_t>& flash = Dev().Flash_Bytes(0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + kCopy1));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + kCopy2));
  EXPECT_TRUE(Nothing_Open());
}

// NoDowngrade compares the file with the version the device reported as it was found: its
// firmware's when it ran the firmware (not the ROM code's answer after the switch), the ROM
// code's when it was found in ROM code. Only the third version byte counts.
TEST_F(RunFlowDevice, NoDowngradeTakesTheVersionFromWhereTheDeviceWasFound) {
  PdImageRecipe running;
  running.Version[0] = 0x01;
  running.Version[1] = 0x02;
  running.Version[2] = 0x04;  // 09.01.02.04
  struct Case {
    const char* name;
    const char* mode;
    const char* extra;
    uint8_t fileThird;
    bool refused;
  };
  const Case cases[] = {
      {"firmware, older file", "firmware", "", 0x01, true},
      {"firmware, same third byte", "firmware", "", 0x02, false},
      {"ROM code, older file", "rom", "RomPdVersion=0x09010204\n", 0x01, true},
      {"ROM code answering 0 takes any file", "rom", "", 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Start(c.mode, c.extra);
    NoDowngrade = 1;
    Put(kCopy1, Make_PD_Image(running));
    Put(kCopy2, Make_PD_Image(running));
    PdImageRecipe file;
    file.Version[0] = 0x01;
    file.Version[1] = c.fileThird;
    file.Version[2] = 0x05;
    file.Fill = 0x33;
    const std::vector<uint8_t> image = Make_PD_Image(file);
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
    RunResult r = Run_Flow(device_, 1, RunFlowOptions{});
    char refusal[64];
    std::snprintf(refusal, sizeof refusal, "No_Downgrade, Bin=%08X, Dev=09010204\n", PD_Image_Version(file));
    EXPECT_EQ(Occurrences(refusal), c.refused ? 1u : 0u) << printed_;
    EXPECT_EQ(Occurrences("No_Downgrade"), c.refused ? 1u : 0u) << printed_;
    EXPECT_EQ(r.Value, c.refused ? 0u : 1u) << printed_;
    EXPECT_EQ(Count(sim::RequestKind::SpiSectorErase) + Count(sim::RequestKind::SpiPageProgram) == 0, c.refused);
    EXPECT_EQ(std::equal(image.begin(), image.end(), Dev().Flash_Bytes(0).begin() + kCopy1), !c.refused);
    EXPECT_TRUE(Nothing_Open());
  }
}

// The wait gives up after 5 searches and 15 s; whatever a search left open is closed.
TEST_F(RunFlowDevice, RomWaitGivesUpAndClosesEveryAttempt) {
  struct Case {
    const char* name;
    std::string ids;  // the device's IDs in firmware mode
    std::string extra;
  };
  const Case cases[] = {
      {"firmware IDs", "Vid=0x3B29\nPid=0x0101\n", ""},
      {"ROM IDs while the firmware runs", "Vid=0x3A17\nPid=0x0103\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Reset_Process_State();
    Clock_Set_Virtual(true);
    Print_Set_Sink(Capture, &printed_);
    std::string error;
    simulator_ = sim::Simulator::Load_Text("[Device1]\nChip=0x0103\n" + c.ids +
                                               "RomVid=0x3A17\nRomPid=0x0103\nMode=firmware\n" + c.extra,
                                           "", &error);
    ASSERT_TRUE(simulator_) << error;
    usb::Set_Backend(Sim_Make_Backend(simulator_));
    gPdRec[1].RomVid = 0x3A17;
    gPdRec[1].RomPid = 0x0103;
    const uint64_t start = Clock_Now_Us();
    EXPECT_EQ(Wait_ROM_Mode_Device(device_, 1, DeviceLocation{1, 1, "USBROOT(1)#USB(1)"}), 0);
    const uint64_t took = Clock_Now_Us() - start;
    EXPECT_GE(took, 15000000u);
    EXPECT_LT(took, 16000000u);
    EXPECT_EQ(Count(sim::RequestKind::GetDescriptor), 5u);
    EXPECT_TRUE(Nothing_Open());
  }
}

TEST_F(RunFlowDevice, LoaderFailureResult) {
  struct Case {
    bool parsed;
    uint8_t early;
    uint32_t earlyResult;
    RunResult expected;
    std::string printed;
  };
  const std::string error = "Setting File Error, Exit\n";
  const Case cases[] = {
      {false, EarlyFunctionNone, 0, {0, ResultPassFail}, error},
      {true, EarlyFunctionNone, 0, {0, ResultPassFail}, error},
      {true, EarlyFunctionPdImage, 1, {1, ResultPassFail}, ""},
      {true, EarlyFunctionPdImage, 0, {0, ResultPassFail}, ""},
      {true, EarlyFunctionCrc16File, 1, {1, ResultPassFail}, ""},
      {true, EarlyFunctionCrc16File, 0, {0, ResultPassFail}, ""},
      {true, EarlyFunctionBinVersion, 0x09010203, {0x09010203, ResultValue}, ""},
      {true, EarlyFunctionBinVersion, 0, {0, ResultValue}, ""},
      {true, EarlyFunctionBinFlag, 0, {0, ResultPassFail}, error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parsed " << c.parsed << " early " << int(c.early));
    gEarlyFunction = c.early;
    gEarlyFunctionResult = c.earlyResult;
    printed_.clear();
    RunResult r = Loader_Failure_Result(c.parsed);
    EXPECT_EQ(r.Value, c.expected.Value);
    EXPECT_EQ(r.Kind, c.expected.Kind);
    EXPECT_EQ(printed_, c.printed);
  }
}

// /CKFW reads the version of a DP chip sharing the flash before it compares, so an equal DP
// file is not taken for an update. It answers only from versions it read: a DP chip whose
// version is not there, or a device in ROM code (no running version), answers 0.
TEST_F(RunFlowDevice, CheckReadsTheSharedChipVersions) {
  Stop();
  Start("firmware");
  const std::vector<uint8_t> pd = Make_PD_Image(PdImageRecipe{});
  Put(kCopy1, pd);
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), pd));
  PdImageRecipe dp;
  dp.TypeByte = 0x05;
  dp.Version[0] = 0x06;
  dp.Version[1] = 0x07;
  dp.Version[2] = 0x08;
  Put(kDpCopy1, Make_PD_Image(dp));
  PDDPShareSPI = 1;
  ControlMode = 0x10100;
  std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", folder_.File("dp.bin").c_str());
  struct Case {
    uint8_t last;
    uint32_t answer;
  };
  for (const Case& c : {Case{0x08, 3}, Case{0x09, 1}, Case{0x07, 3}}) {
    SCOPED_TRACE(int(c.last));
    PdImageRecipe file = dp;
    file.Version[2] = c.last;
    ASSERT_TRUE(Write_File(folder_.File("dp.bin"), Make_PD_Image(file)));
    printed_.clear();
    RunResult r = Check_FW_Update_Switch(device_, 1);
    EXPECT_EQ(r.Value, c.answer) << printed_;
    EXPECT_EQ(r.Kind, ResultPassFail);
    EXPECT_EQ(gDpRec[1].FwVersion, 0x05060708u);
    EXPECT_TRUE(Nothing_Open());
  }
  // The device drops off at the first register read of the DP header: no DP version, so no
  // answer, whatever the DP file says.
  Stop();
  Start("firmware", "FailRequest=read_reg,8,gone\n");
  Put(kCopy1, pd);
  Put(kDpCopy1, Make_PD_Image(dp));
  PDDPShareSPI = 1;
  ControlMode = 0x10100;
  std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", folder_.File("dp.bin").c_str());
  RunResult r = Check_FW_Update_Switch(device_, 1);
  EXPECT_EQ(r.Value, 0u) << printed_;
  EXPECT_TRUE(printed_.ends_with("DP firmware not found.\nNeed_FW_Update_Mode(0)? Need(1), No_Need(3)\n"
                                 "=========================================\n"
                                 "=    PD[1] Bin Version is 09.01.02.03   =\n"
                                 "=========================================\n"
                                 "=========================================\n"
                                 "=    DP[1] Bin Version is 05.06.07.07   =\n"
                                 "=========================================\n"
                                 "    Need_FW_Update_Mode_Fail, Version_Not_Read.\n"))
      << printed_;
  EXPECT_TRUE(Nothing_Open());
}

// What is known to hold no firmware needs it: a device in its ROM code, a shared chip whose area
// reads blank on a ready flash. A flash that stays busy reads just as blank and proves nothing,
// and a file whose version was not read answers nothing either.
TEST_F(RunFlowDevice, CheckAnswersOneForAChipWithNoFirmware) {
  const std::vector<uint8_t> pd = Make_PD_Image(PdImageRecipe{});
  std::vector<uint8_t> hub(HUB_FILE_FIRMWARE_OFFSET, 0);
  hub[0] = HUB_IMAGE_FIRST_BYTE;
  hub[1] = 0x18;
  const std::vector<uint8_t> fw2 = Hub_Firmware(0x18, 0x2222, 0x3333, 0x4444, 2);
  hub.insert(hub.end(), fw2.begin(), fw2.end());
  std::vector<uint8_t> vmm6(VMM6_FILE_VERSION_OFFSET + 3, 0);
  vmm6[VMM6_FILE_VERSION_OFFSET] = 0x01;
  PdImageRecipe dp;
  dp.TypeByte = 0x05;
  ASSERT_TRUE(Write_File(folder_.File("dp.bin"), Make_PD_Image(dp)));
  ASSERT_TRUE(Write_File(folder_.File("hub.bin"), hub));
  ASSERT_TRUE(Write_File(folder_.File("vmm6.bin"), vmm6));
  const std::string notRead = "    Need_FW_Update_Mode_Fail, Version_Not_Read.\n";
  struct Case {
    const char* name;
    const char* mode;
    const char* keys;
    bool pdFile;
    uint8_t* shared;  // the share setting of the chip whose area is blank, or none
    uint32_t answer;
  };
  const Case cases[] = {
      {"ROM code", "rom", "", true, nullptr, 1},
      {"ROM code answering the file's version", "rom", "RomPdVersion=0x09010203\n", true, nullptr, 1},
      {"ROM code, PD1Bin missing", "rom", "", false, nullptr, 0},
      {"ROM code, busy flash", "rom", "StuckBusy=1\n", true, nullptr, 1},
      {"blank DP area", "firmware", "", true, &PDDPShareSPI, 1},
      {"busy flash, DP", "firmware", "StuckBusy=1\n", true, &PDDPShareSPI, 0},
      {"blank hub area", "firmware", "", true, &HubPDShareSPI, 1},
      {"busy flash, hub", "firmware", "StuckBusy=1\n", true, &HubPDShareSPI, 0},
      {"blank VMM6 banks", "firmware", "", true, &PDVMM6ShareSPI, 1},
      {"busy flash, VMM6", "firmware", "StuckBusy=1\n", true, &PDVMM6ShareSPI, 0},
      {"blank DP area, ROM code", "rom", "", true, &PDDPShareSPI, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Start(c.mode, c.keys);
    Put(kCopy1, pd);  // the PD firmware the file holds: only the shared chip decides
    std::remove(folder_.File("fw.bin").c_str());
    if (c.pdFile) {
      ASSERT_TRUE(Write_File(folder_.File("fw.bin"), pd));
    }
    std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", folder_.File("dp.bin").c_str());
    std::snprintf(gHubRec[1].FwPath, sizeof gHubRec[1].FwPath, "%s", folder_.File("hub.bin").c_str());
    std::snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "%s", folder_.File("vmm6.bin").c_str());
    if (c.shared) *c.shared = 1;
    ControlMode = 0x10100;
    const RunResult r = Check_FW_Update_Switch(device_, 1);
    EXPECT_EQ(r.Value, c.answer) << printed_;
    EXPECT_EQ(r.Kind, ResultPassFail);
    EXPECT_EQ(printed_.ends_with(notRead), c.answer == 0) << printed_;
    EXPECT_TRUE(Nothing_Open());
  }
}

TEST_F(RunFlowDevice, CheckStopsAtTheFirstChipThatNeedsAnUpdate) {
  PdImageRecipe pd;
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), Make_PD_Image(pd)));
  // A shared DP chip whose file is missing: had it been read, its reader would say so.
  PDDPShareSPI = 1;
  std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", folder_.File("missing.bin").c_str());
  gPdRec[1].FwVersion = 0x09010202;
  gPdRec[1].FwVersionFound = 1;
  EXPECT_EQ(Need_FW_Update_Mode(1), 1u);
  EXPECT_TRUE(printed_.starts_with("Need_FW_Update_Mode(0)? Need(1), No_Need(3)\n")) << printed_;
  EXPECT_EQ(printed_.find("Open_Fail"), std::string::npos) << printed_;
  // Equal PD versions and no shared chip: not needed.
  PDDPShareSPI = 0;
  gPdRec[1].FwVersion = 0x09010203;
  EXPECT_EQ(Need_FW_Update_Mode(1), 3u);
  NeedUpdateMode = 3;
  printed_.clear();
  EXPECT_EQ(Need_FW_Update_Mode(1), 1u);
  EXPECT_TRUE(printed_.starts_with("Need_FW_Update_Mode(3)? Need(1), No_Need(3)\n")) << printed_;
}

// A device that the search counts as in ROM code (SkipJumpRom) while it runs its firmware gets
// the exchange before the update and the lock step after it, decided by register 0x00F7.
TEST_F(RunFlowDevice, ExchangeAndLockStepAroundTheUpdate) {
  struct Case {
    const char* name;
    uint8_t setting;
    bool fileFlag;
    uint32_t result;
    const char* line;
  };
  const Case cases[] = {
      {"flagged file", 0x01, true, 1, nullptr},
      {"check skipped", 0x81, false, 1, "    Skip_Check_Math-Challenge-Bin_std\n"},
      {"file without the flag", 0x01, false, 0, "\t Not_Math-Challenge-Bin_Or_VID_std_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Start("firmware", std::string("UnlockClient=1\nUnlockKeyFile=") + KESTRIVON_TEST_DATA + "/test_unlock.key\n");
    std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s/test_unlock.key", KESTRIVON_TEST_DATA);
    SkipJumpRom = 1;
    NeedMathChallenge = c.setting;
    PdImageRecipe recipe;
    recipe.UnlockFlag = c.fileFlag;
    const std::vector<uint8_t> image = Make_PD_Image(recipe);
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
    RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, c.result) << printed_;
    if (c.line) {
      EXPECT_NE(printed_.find(c.line), std::string::npos) << printed_;
    }
    // Where the exchange and the lock step stand among the flash writes.
    int firstChallenge = -1, lastChallenge = -1, firstWrite = -1, lastWrite = -1, i = 0;
    for (const sim::LogEntry& e : Dev().Log()) {
      const bool challenge = e.Kind == sim::RequestKind::MathChlgSts || e.Kind == sim::RequestKind::MathChlgRead ||
                             e.Kind == sim::RequestKind::MathChlgExam;
      const bool write = e.Kind == sim::RequestKind::SpiSectorErase || e.Kind == sim::RequestKind::SpiPageProgram;
      if (challenge && firstChallenge < 0) firstChallenge = i;
      if (challenge) lastChallenge = i;
      if (write && firstWrite < 0) firstWrite = i;
      if (write) lastWrite = i;
      ++i;
    }
    EXPECT_EQ(Count(sim::RequestKind::Reset) + Count(sim::RequestKind::ResetToRom), 0u);  // no switch
    ASSERT_GE(firstChallenge, 0);
    if (c.result == 1) {
      EXPECT_LT(firstChallenge, firstWrite);
      EXPECT_GT(lastChallenge, lastWrite);
      EXPECT_EQ(Dev().Unlock_Counter(), 0u);  // locked again
      std::vector<uint8_t>& flash = Dev().Flash_Bytes(0);
      EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + kCopy1));
      EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + kCopy2));
    } else {
      EXPECT_EQ(Flash_Writes(), 0u);
    }
    EXPECT_TRUE(Nothing_Open());
  }
}

TEST_F(RunFlowDevice, BackupAndDumpNeverGetTheExchange) {
  TempFolder work;  // the backup and the dump write their files in the working folder
  for (uint8_t* setting : {&BackUpOnly, &FlashDumpOnly}) {
    Stop();
    Start("firmware", std::string("UnlockClient=1\nUnlockKeyFile=") + KESTRIVON_TEST_DATA + "/test_unlock.key\n");
    SkipJumpRom = 1;
    NeedMathChallenge = 1;
    *setting = 1;
    EXPECT_EQ(Run_Flow(device_, 0, RunFlowOptions{}).Value, 1u) << printed_;
    EXPECT_EQ(Count(sim::RequestKind::MathChlgSts) + Count(sim::RequestKind::MathChlgRead), 0u);
  }
}

// GPIO8 is driven low after the switch to ROM code, with a second on either side.
TEST_F(RunFlowDevice, ForcedGpio8Low) {
  ForceGPIO8Low = 1;
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), Make_PD_Image(PdImageRecipe{})));
  EXPECT_EQ(Run_Flow(device_, 0, RunFlowOptions{}).Value, 1u) << printed_;
  EXPECT_NE(printed_.find("    GPIO8_Low\n"), std::string::npos);
  EXPECT_EQ(Dev().Gpio_Level(8), 0);
  std::vector<sim::LogEntry> log = Dev().Log();
  size_t at = 0;
  while (at < log.size() && log[at].Kind != sim::RequestKind::WriteReg) ++at;
  // The first register write is GPIO8's, right after the read of its register.
  ASSERT_TRUE(at > 1 && at + 1 < log.size());
  EXPECT_EQ(log[at - 1].Kind, sim::RequestKind::ReadReg);
  EXPECT_GE(log[at - 1].TimeUs - log[at - 2].TimeUs, 1000000u);
  EXPECT_GE(log[at + 1].TimeUs - log[at].TimeUs, 1000000u);
}

// QC mode reads the shared chips' versions before it compares; no switch to ROM code.
TEST_F(RunFlowDevice, QcModeVersionCheck) {
  PdImageRecipe dp;
  dp.TypeByte = 0x05;
  dp.Version[0] = 0x06;
  dp.Version[1] = 0x07;
  dp.Version[2] = 0x08;
  struct Case {
    uint32_t pd, dp;
    uint32_t result;
  } cases[] = {{0x09010203, 0x05060708, 1}, {0x09010203, 0x05060709, 0}, {0x09010204, 0x05060708, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pd << " " << c.dp);
    Stop();
    Start("firmware");
    Put(kDpCopy1, Make_PD_Image(dp));
    Put(kCopy1, Make_PD_Image(PdImageRecipe{}));
    PDDPShareSPI = 1;
    QCModeOnly = 3;
    TargetPDVer = c.pd;
    TargetDPVer = c.dp;
    RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    // The running firmware reports the version of the image it boots.
    EXPECT_EQ(gPdRec[1].FwVersion, 0x09010203u) << printed_;
    EXPECT_EQ(r.Value, c.result) << printed_;
    EXPECT_EQ(r.Kind, ResultPassFail);
    EXPECT_EQ(gDpRec[1].FwVersion, 0x05060708u);
    EXPECT_TRUE(printed_.find("\tQC_Mode:\n") != std::string::npos) << printed_;
    EXPECT_TRUE(printed_.ends_with(c.result ? "QC_Ver_Sts:1\n" : "QC_Ver_Sts:0\n")) << printed_;
    EXPECT_EQ(Count(sim::RequestKind::ResetToRom) + Count(sim::RequestKind::SelectRom), 0u);
    EXPECT_EQ(Flash_Writes(), 0u);
    EXPECT_TRUE(Nothing_Open());
  }
  // A version that was not read matches no target, not even a target of 0: the device drops off
  // at the first register read of the DP header.
  Stop();
  Start("firmware", "FailRequest=read_reg,8,gone\n");
  Put(kCopy1, Make_PD_Image(PdImageRecipe{}));
  PDDPShareSPI = 1;
  QCModeOnly = 3;
  TargetPDVer = 0x09010203;
  TargetDPVer = 0;
  RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 0u);
  EXPECT_TRUE(printed_.ends_with("DP firmware not found.\nQC_Ver_Sts:0\n")) << printed_;
  // A DP area that reads blank, or a flash that stays busy, holds no version: an erased header
  // matches no target, not even FFFFFFFF.
  for (const char* keys : {"", "StuckBusy=1\n"}) {
    SCOPED_TRACE(keys);
    Stop();
    Start("firmware", keys);
    Put(kCopy1, Make_PD_Image(PdImageRecipe{}));
    PDDPShareSPI = 1;
    QCModeOnly = 3;
    TargetPDVer = 0x09010203;
    TargetDPVer = 0xFFFFFFFF;
    r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, 0u);
    EXPECT_EQ(gDpRec[1].FwVersionFound, 0);
    EXPECT_TRUE(printed_.ends_with("DP firmware not found.\nQC_Ver_Sts:0\n")) << printed_;
  }
}

TEST_F(RunFlowDevice, QcModeUfpStatusAndOtherModes) {
  Stop();
  Start("rom", "UfpStatus=0x1234\n");
  QCModeOnly = 4;
  RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 0x1234u);
  EXPECT_EQ(r.Kind, ResultValue);
  EXPECT_TRUE(r.ValueRead);
  EXPECT_TRUE(printed_.ends_with("\tQC_Mode:\nQC_UFP_Sts:1234\n")) << printed_;
  EXPECT_TRUE(Nothing_Open());

  // A status byte that cannot be read leaves no status, only a failure: 0, never the other byte
  // alone (0x1200 or 0x34), also in what the dialog writes to Result.txt unmapped.
  const std::vector<sim::LogEntry> clean = Dev().Log();
  for (uint16_t reg : {REG_UFP_STATUS_LO, REG_UFP_STATUS_HI}) {
    SCOPED_TRACE(reg);
    uint32_t readRegs = 0, failing = 0;
    for (const sim::LogEntry& e : clean) {
      if (e.Kind != sim::RequestKind::ReadReg) continue;
      ++readRegs;
      if (e.Setup.Value == Req_Split_Value(reg, CMD_READ_REG) && e.Setup.Index == Req_Split_Index(reg))
        failing = readRegs;
    }
    ASSERT_NE(failing, 0u);
    Stop();
    Start("rom", "UfpStatus=0x1234\nFailRequest=read_reg," + std::to_string(failing) + "\n");
    QCModeOnly = 4;
    r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, 0u);
    EXPECT_EQ(r.Kind, ResultValue);
    EXPECT_FALSE(r.ValueRead);
    EXPECT_FALSE(Run_Passed(r));
    char line[32];
    std::snprintf(line, sizeof line, "Read-Reg 0x%04X Fail\n", reg);
    EXPECT_TRUE(printed_.find(line) != std::string::npos) << printed_;
    EXPECT_TRUE(printed_.ends_with("\tQC_Mode:\nQC_UFP_Sts:0\n")) << printed_;
    EXPECT_TRUE(Nothing_Open());
  }

  QCModeOnly = 1;
  printed_.clear();
  r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 0u);
  EXPECT_EQ(r.Kind, ResultPassFail);
  EXPECT_TRUE(printed_.ends_with("\tQC_Mode:\nQC_Unsupport\n")) << printed_;
  EXPECT_TRUE(Nothing_Open());
}

// A second-SPI job on a chip without the port selects nothing on the device.
TEST_F(RunFlowDevice, SecondSpiJobOnAnotherChip) {
  for (uint8_t* setting : {&SecondSPIReadVerOnly, &SecondSPIUpdateOnly, &SecondSPIDumpOnly}) {
    Stop();
    Start("rom");
    *setting = 0x10;
    RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, 0u);
    char tail[120];
    std::snprintf(tail, sizeof tail, "QMPDB_2nd_SPI_Use_Index_2, ForPD=0, ForHub=0\nNot_Support, PID=0103, FWVer=%08X\n",
                  gPdRec[1].FwVersion);
    EXPECT_TRUE(printed_.ends_with(tail)) << printed_;
    for (const sim::LogEntry& e : Dev().Log()) EXPECT_NE(e.Kind, sim::RequestKind::WriteReg);
    EXPECT_EQ(Flash_Writes(), 0u);
    EXPECT_TRUE(Nothing_Open());
  }
}


}  // namespace
