// Every writing job in a case where the device or the file makes it refuse, with each request it
// sends failing in turn (each kind, stalled, timed out or with the device gone): a refusal that
// rests on a read never turns into a pass when that read fails. A faulted run refuses or fails,
// and every flash of every device holds what it held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/console_input.h"
#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "console_args.h"
#include "console_main.h"
#include "flows/process_state.h"
#include "flows/run_flow.h"
#include "pd_image.h"
#include "powercut_stride.h"
#include "sim_backend.h"
#include "signing_bench.h"
#include "simulator.h"
#include "temp_folder.h"
#include "usb/usb_backend.h"
#include "win32/win_clock.h"

namespace {

void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

constexpr uint32_t kFirstRequests = 40;  // of each kind, failed one at a time
constexpr uint32_t kCopy1 = 0x20000;
constexpr uint32_t kCopy2 = 0x28000;
const std::string kUnlockKey = std::string(KESTRIVON_TEST_DATA) + "/test_unlock.key";

// The device runs 09.01.03.04, built for the unlock exchange; each file differs from it in its
// version, its flag or its chip.
PdImageRecipe Running() {
  PdImageRecipe r;
  r.Version[1] = 0x03;
  r.Version[2] = 0x04;
  r.UnlockFlag = true;
  return r;
}
PdImageRecipe Older() {
  PdImageRecipe r;  // 09.01.02.03
  r.UnlockFlag = true;
  r.Fill = 0x33;
  return r;
}
PdImageRecipe Newer_Without_Flag() {
  PdImageRecipe r = Running();
  r.Version[1] = 0x04;
  r.UnlockFlag = false;
  r.Fill = 0x44;
  return r;
}
PdImageRecipe Chip_0108() {  // a file of chip 0x0108, for a device of chip 0x0109
  PdImageRecipe r = Running();
  r.Version[1] = 0x04;
  r.Size = 0x10000;
  r.TypeByte = 0xB1;
  r.Fill = 0x66;
  return r;
}
PdImageRecipe Other_Chip() {  // a file of chip 0x0104
  PdImageRecipe r = Running();
  r.Version[1] = 0x04;
  r.Size = 0xC000;
  r.TypeByte = 0x0B;
  r.Fill = 0x55;
  return r;
}

// The device: chip 0x0103 with the customer's IDs in its firmware, both copies of the running
// firmware; a case's keys add to these or take their place.
const char* const kDevice =
    "Chip=0x0103\nVid=0x3B29\nPid=0x0101\nRomVid=0x3A17\nRomPid=0x0103\nMode=firmware\nFlashSize=0x200000\n";
const char* const kUnlocking = "UnlockClient=1\nUnlockKeyFile=";  // the key file follows

struct Refusal {
  const char* Name;
  std::string Device;             // keys of the device after kDevice
  int Devices;                    // how many such devices
  PdImageRecipe File;             // fw.bin
  void (*Settings)();
  std::vector<std::string> Args;  // the console's switches
  const char* Line;               // what the fault-free run refuses with
};

void No_Settings() {}
void No_Downgrade() { NoDowngrade = 1; }
void Unlock() {
  NeedMathChallenge = 1;
  std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s", kUnlockKey.c_str());
}
void Unlock_Other_Vid() {
  Unlock();
  gPdRec[1].Vid = 0x1234;
}
void Clean_Unlock() {
  Unlock();
  CleanFlashOnly = 1;
}
void Clean_Declined() {
  CleanFlashOnly = 1;
  Console_Set_Input("N\n");
}
void Direct_Download() { DirectDownload = 1; }
void Whole_Image() {
  DownloadImageOnly = 1;
  std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", "image.bin");
}
void Same_Id_Two() { SameIDFWMode = 2; }
void Same_Id_Older() {
  SameIDFWMode = 1;
  NoDowngrade = 1;
}
void Same_Id_Two_Older() {
  Same_Id_Older();
  SameIDFWMode = 2;
}
// PD record 2's file, its CRC-16 spoiled.
void Second_Spi_Bad_Crc() {
  SecondSPIUpdateOnly = CM_TARGET_PD;
  std::snprintf(gPdRec[2].FwPath, sizeof gPdRec[2].FwPath, "%s", "dp.bin");
}
void Second_Spi_Other_Chip() { SecondSPIUpdateOnly = CM_TARGET_PD; }
// The DP copies written after the PD copies do not fit beside them in a 128 KB flash.
void With_Dp() {
  PDDPShareSPI = 1;
  std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", "dp.bin");
}
void Dp_Only() {
  PDDPShareSPI = 2;
  std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", "dp.bin");
}
void Vmm6_Only() {
  PDVMM6ShareSPI = 2;
  std::snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "%s", "vmm6.bin");
}
void Zone_Update() {
  SCYUpdateOnly = 1;
  std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "%s", "zone.bin");
}

void Zone_Download() {
  FuncTestOnly = 0x85;
  std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "%s", "zone.bin");
}
void Zone_Erase() { FuncTestOnly = 0x8C; }

const Refusal kRefusals[] = {
    {"PdUpdate_OlderFile", "", 1, Older(), No_Downgrade, {}, "No_Downgrade, Bin=09010203, Dev=09010304\n"},
    {"PdUpdate_OlderFileOnRomCode", "Mode=rom\nRomPdVersion=0x09010304\n", 1, Older(), No_Downgrade, {},
     "No_Downgrade, Bin=09010203, Dev=09010304\n"},
    {"PdUpdate_OtherChip", "", 1, Other_Chip(), No_Settings, {}, "Protection: Bin_Not_Match:PJID="},
    {"PdUpdate_OtherChipExtendedId", "Chip=0x0109\n", 1, Chip_0108(), No_Settings, {},
     "Protection: Bin_Not_Match:PJID=01090000, FID=1, Size=10000\n"},
    {"PdUpdate_FileWithoutUnlockFlag", std::string(kUnlocking) + kUnlockKey + "\n", 1, Newer_Without_Flag(), Unlock,
     {}, "Not_Math-Challenge-Bin_Or_VID_rst_0_3B29\n"},
    {"PdUpdate_OtherVendorId", std::string("Vid=0x1234\n") + kUnlocking + kUnlockKey + "\n", 1, Running(),
     Unlock_Other_Vid, {}, "Not_Math-Challenge-Bin_Or_VID_rst_80000000_1234\n"},
    {"PdUpdate_FlashTooSmall", "FlashSize=0x20000\n", 1, Older(), With_Dp, {},
     "Protection : Flash_Size_Incefficient_512KB.\n"},
    {"DirectDownload_OtherChip", "", 1, Other_Chip(), Direct_Download, {}, "Protection: Bin_Not_Match:PID="},
    {"WholeImage_FlashTooSmall", "FlashSize=0x40000\n", 1, Running(), Whole_Image, {},
     "Protection : Image_Size_512K_Over.\n"},
    {"Clean_Declined", "", 1, Running(), Clean_Declined, {}, "Enter 'Y' to continue, others to quit... "},
    {"Clean_FileWithoutUnlockFlag", std::string(kUnlocking) + kUnlockKey + "\n", 1, Newer_Without_Flag(),
     Clean_Unlock, {}, "Not_Math-Challenge-Bin_Or_VID_rst_0_3B29\n"},
    // In its ROM code the device shows the maker's vendor ID.
    {"InfoAreaWrite_OtherVendorId", std::string("Mode=rom\n") + kUnlocking + kUnlockKey + "\n", 1, Running(), Unlock,
     {"/WRSN", "SN999"}, "Not_Math-Challenge-Bin_Or_VID_wsn_80000000_3A17\n"},
    {"SameId_OneDeviceOfTwo", "", 1, Running(), Same_Id_Two, {}, "Device_Number_Mismatch\n"},
    {"SameId_OlderFile", "Mode=rom\nRomPdVersion=0x09010304\n", 1, Older(), Same_Id_Older, {},
     "No_Downgrade, Bin=09010203, Dev=09010304\n"},
    {"SameId_OlderFileTwoDevices", "Mode=rom\nRomPdVersion=0x09010304\n", 2, Older(), Same_Id_Two_Older, {},
     "No_Downgrade, Bin=09010203, Dev=09010304\n"},
    {"SecondSpi_NotSecondSpiChip", "", 1, Running(), Second_Spi_Other_Chip, {}, "Not_Support, PID=0103"},
    {"SecondSpi_BadCrc", "Chip=0x0107\nFlash2Size=0x80000\n", 1, Older(), Second_Spi_Bad_Crc, {},
     "Protection: Bin_CRC16="},
    {"DpOnly_BadFile", "", 1, Running(), Dp_Only, {}, "Protection: Bin_CRC16=217D\n"},
    {"Vmm6Only_BlankFlags", "", 1, Running(), Vmm6_Only, {}, "Protection : VMM6FW_Flag_Error.\n"},
    {"ZoneDownload_NoEngine", "", 1, Running(), Zone_Download, {}, "Protection : Not_SCYIC_Chip.\n"},
    {"ZoneErase_FlashTooSmall", "Chip=0x0107\nFlashSize=0x40000\n", 1, Running(), Zone_Erase, {},
     "Protection : Flash_Size_Incefficient_512KB.\n"},
    {"ZoneUpdate_RomCode", "Chip=0x0107\nMode=rom\nRomPdVersion=0x35000000\nScyCheckTime=1\n", 1, Running(),
     Zone_Update, {}, "Protection : Not_FW_Mode.\n"},
};

// The lines of `keys` with those of `extra` in place of the lines of the same key.
std::string With_Keys(const std::string& keys, const std::string& extra) {
  std::vector<std::string> lines;
  auto key_of = [](const std::string& line) { return line.substr(0, line.find('=')); };
  auto add = [&](const std::string& text) {
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      auto same =
          std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return key_of(l) == key_of(line); });
      if (same != lines.end()) *same = line;
      else lines.push_back(line);
    }
  };
  add(keys);
  add(extra);
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.Name; }

struct RunOutcome {
  RunResult Result;
  std::vector<std::vector<uint8_t>> Before;   // every flash of every device before the job
  std::vector<std::vector<uint8_t>> Flashes;  // and after it
  std::map<sim::RequestKind, uint32_t> Requests;
  std::string Printed;
};

class RefusedWriteSweep : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    Clock_Set_Virtual(true);
    const Refusal& r = GetParam();
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), Make_PD_Image(r.File)));
    ASSERT_TRUE(Write_File(folder_.File("image.bin"), std::vector<uint8_t>(0x80000, 0x11)));
    // Files of the jobs that refuse the file: a PD image whose CRC is wrong as the DP file and the
    // second port's, a VMM6 file too short.
    std::vector<uint8_t> dp = Make_PD_Image(Running());
    dp.back() ^= 0x01;
    ASSERT_TRUE(Write_File(folder_.File("dp.bin"), dp));
    ASSERT_TRUE(Write_File(folder_.File("vmm6.bin"), std::vector<uint8_t>(0x10, 0x00)));
    // A signed image the device accepts, so that only the mode check stands in the way.
    ASSERT_TRUE(Write_File(folder_.File("zone.bin"),
                           Reference_Signed_Image(Pattern_Bytes(0x1000, 12), Test_Signing_Key("Default"))));
  }
  void TearDown() override {
    usb::Set_Backend(nullptr);
    Reset_Console_Input();
    Reset_Process_State();
  }

  static std::vector<std::vector<uint8_t>> Flashes_Of(sim::Simulator& simulator) {
    std::vector<std::vector<uint8_t>> flashes;
    for (size_t i = 0; i < simulator.Count(); ++i)
      for (int port = 0; port < 2; ++port)
        if (simulator.At(i).Has_Flash(port)) flashes.push_back(simulator.At(i).Flash_Bytes(port));
    return flashes;
  }

  RunOutcome Run(const Refusal& r, const sim::RequestFault* fault) {
    Reset_Process_State();
    RunOutcome out;
    Print_Set_Sink(Capture, &out.Printed);
    std::string text;
    for (int i = 1; i <= r.Devices; ++i) {
      char location[64];
      std::snprintf(location, sizeof location, "Location=Port_#%04d.Hub_#0001\n", i);
      text += "[Device" + std::to_string(i) + "]\n" + With_Keys(std::string(kDevice) + location, r.Device);
    }
    std::string error;
    std::shared_ptr<sim::Simulator> simulator = sim::Simulator::Load_Text(text, "", &error);
    EXPECT_TRUE(simulator) << error;
    if (!simulator) return out;
    const std::vector<uint8_t> running = Make_PD_Image(Running());
    for (size_t i = 0; i < simulator->Count(); ++i) {
      std::vector<uint8_t>& flash = simulator->At(i).Flash_Bytes(0);
      // A flash smaller than the copies' addresses holds them where its addresses wrap.
      for (uint32_t at : {kCopy1, kCopy2}) std::copy(running.begin(), running.end(), flash.begin() + at % flash.size());
    }
    out.Before = Flashes_Of(*simulator);
    if (fault) simulator->At(0).Add_Request_Fault(*fault);
    usb::Set_Backend(Sim_Make_Backend(simulator));

    DeviceNum = 1;
    gPdRec[1].Vid = 0x3B29;
    gPdRec[1].Pid = 0x0101;
    gPdRec[1].RomVid = 0x3A17;
    gPdRec[1].RomPid = 0x0103;
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", "fw.bin");
    r.Settings();
    EXPECT_TRUE(Parse_Console_Args(r.Args));
    const uint8_t index = Console_Index();

    UsbDevice device;
    out.Result = Console_Job(device, index);
    Close_USB_Device(device);
    out.Flashes = Flashes_Of(*simulator);
    for (const sim::LogEntry& e : simulator->At(0).Log()) ++out.Requests[e.Kind];
    usb::Set_Backend(nullptr);
    Print_Set_Sink(nullptr, nullptr);
    Reset_Console_Input();
    return out;
  }

  TempFolder folder_;
};

TEST_P(RefusedWriteSweep, NoFailedRequestTurnsTheRefusalIntoAPass) {
  const Refusal& r = GetParam();
  const RunOutcome clean = Run(r, nullptr);
  ASSERT_EQ(clean.Result.Value, 0u) << clean.Printed;
  ASSERT_NE(clean.Printed.find(r.Line), std::string::npos) << clean.Printed;
  ASSERT_TRUE(clean.Flashes == clean.Before) << clean.Printed;

  uint32_t runs = 0;
  for (const auto& [kind, count] : clean.Requests) {
    for (uint32_t n = 1; n <= std::min(count, kFirstRequests); n += Fault_Stride()) {
      for (sim::Outcome how : {sim::Outcome::Stall, sim::Outcome::Timeout, sim::Outcome::Gone}) {
        const sim::RequestFault fault{kind, n, how};
        const RunOutcome run = Run(r, &fault);
        ++runs;
        const std::string what = std::string(sim::Request_Kind_Name(kind)) + "," + std::to_string(n) + "," +
                                 sim::Outcome_Name(how);
        EXPECT_EQ(run.Result.Value, 0u) << r.Name << ": " << what << "\n" << run.Printed;
        EXPECT_TRUE(run.Flashes == run.Before) << r.Name << ": " << what << " changed the flash\n" << run.Printed;
      }
    }
  }
  EXPECT_GT(runs, 0u);
  RecordProperty("FaultedRuns", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(Jobs, RefusedWriteSweep, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.Name); });

}  // namespace
