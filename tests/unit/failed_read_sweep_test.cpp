// Every reading job, with each of its first requests failing in turn (each kind, a stall and the
// device dropping off the bus): a run may fail, but it never ends in a pass, a value or a file
// that a failed request made. What a faulted run gives out (exit status, Result.txt, the printed
// return value) is compared with what the same job gives on the device without the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "console_args.h"
#include "console_main.h"
#include "flows/process_state.h"
#include "flows/run_flow.h"
#include "hub_image.h"
#include "pd_image.h"
#include "powercut_stride.h"
#include "protocol/fw_image_format.h"
#include "protocol/hub_header.h"
#include "sim_backend.h"
#include "simulator.h"
#include "temp_folder.h"
#include "usb/usb_backend.h"
#include "win32/win_clock.h"

namespace {

void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kFirstRequests = 40;  // of each kind, failed one at a time

// How what a job gives out is judged against what the same job gives without a fault.
enum class Judge {
  Value,   // a value read: a faulted run gives the same value, or 0 with the value not read
  Answer,  // /CKFW: the same answer or 0
  Pass,    // 1 or 0: a faulted run passes only with every version as the clean run read it
  Fail,    // 1 or 0 (or /CKFW's answer) where the device fails the job: a faulted run gives 0
  None,    // nothing to read: a faulted run gives 0 and no value either
};

constexpr const char* kFirmware = "Mode=firmware\n";
// ROM code, answering the version request with what could pass for the firmware's version.
constexpr const char* kRomCode = "Mode=rom\nRomPdVersion=0x09010203\n";

struct Job {
  const char* Name;
  std::vector<std::string> Args;
  void (*Settings)();
  Judge How;
  uint32_t Clean;  // the job's result without a fault (a value not read counts as 0)
  const char* Device = kFirmware;
};

const PdImageRecipe kPd{};
PdImageRecipe Dp_Recipe() {
  PdImageRecipe dp;
  dp.TypeByte = 0x05;
  dp.Version[0] = 0x06;
  dp.Version[1] = 0x07;
  dp.Version[2] = 0x08;
  dp.Size = 0x10000;
  return dp;
}
constexpr uint32_t kDpVersion = 0x05060708;
constexpr uint32_t kVmmBank0Version = 0x01020304;  // 1.02.003 v04
constexpr uint32_t kVmmBank1Version = 0x02030405;  // 2.03.004 v05
constexpr uint16_t kHubFw1Version = 0x1111;
constexpr uint16_t kHubFw2Version = 0x2222;

void No_Settings() {}
void Read_Versions() { ReadVerOnly = 1; }
void Qc_Targets_Held() {
  QCModeOnly = 3;
  TargetPDVer = PD_Image_Version(kPd);
  TargetDPVer = kDpVersion;
  TargetVMMVer = kVmmBank0Version;
}
// The VMM6 target is the version of the bank that does not run.
void Qc_Targets_Other_Bank() {
  Qc_Targets_Held();
  TargetVMMVer = kVmmBank1Version;
}
void Qc_Ufp() { QCModeOnly = 4; }
void Register_Access() { RWRegEnable = 1; }
void Hub_From_Flash() { ReadSPIHubFWOnly = 3; }
// The VMM6 file is newer than the bank: an update is needed, decided by the last chip compared.
void Newer_Vmm6_File() { std::snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "%s", "vmm6_newer.bin"); }

const Job kJobs[] = {
    {"F0", {"/F0"}, No_Settings, Judge::Value, 0x09010203},
    {"F1", {"/F1"}, No_Settings, Judge::Value, kHubFw2Version},
    {"F2", {"/F2"}, No_Settings, Judge::None, 0},
    {"FV", {"/FV"}, No_Settings, Judge::Value, kVmmBank0Version},
    {"FD", {"/FD"}, No_Settings, Judge::Value, kDpVersion},
    {"B0", {"/B0"}, No_Settings, Judge::Value, 0x09010203},
    {"B1", {"/B1"}, No_Settings, Judge::Value, kHubFw2Version},
    {"BD", {"/BD"}, No_Settings, Judge::Value, kDpVersion},
    {"BV", {"/BV"}, No_Settings, Judge::Value, kVmmBank0Version},
    {"BCDDEV", {"/BCDDEV"}, No_Settings, Judge::Value, 0x0123},
    {"CKFW_NotNeeded", {"/CKFW"}, No_Settings, Judge::Answer, 3},
    {"CKFW_Needed", {"/CKFW"}, Newer_Vmm6_File, Judge::Answer, 1},
    {"RDREG", {"/RDREG", "2CF2"}, Register_Access, Judge::Value, 0x34},
    {"ReadVerOnly", {}, Read_Versions, Judge::Pass, 1},
    {"QcMode3_Match", {}, Qc_Targets_Held, Judge::Pass, 1},
    {"QcMode3_OtherBank", {}, Qc_Targets_Other_Bank, Judge::Fail, 0},
    {"QcMode4", {}, Qc_Ufp, Judge::Value, 0x1234},
    {"CKSN_Match", {"/CKSN", "SN123"}, No_Settings, Judge::Pass, 1},
    {"CKSN_Differs", {"/CKSN", "SN999"}, No_Settings, Judge::Fail, 0},
    {"CKSN_Shown", {"/CKSN"}, No_Settings, Judge::Pass, 1},
    {"CKBCD_Match", {"/CKBCD", "0123"}, No_Settings, Judge::Pass, 1},
    {"ReadSPIHubFWOnly", {}, Hub_From_Flash, Judge::Value, kHubFw2Version},
    // A device in its ROM code runs no firmware: no running version, whatever it answers.
    {"F0_RomCode", {"/F0"}, No_Settings, Judge::None, 0, kRomCode},
    {"ReadVerOnly_RomCode", {}, Read_Versions, Judge::Fail, 0, kRomCode},
    {"QcMode3_RomCode", {}, Qc_Targets_Held, Judge::Fail, 0, kRomCode},
    // ROM code runs no firmware: it needs the update.
    {"CKFW_RomCode", {"/CKFW"}, No_Settings, Judge::Answer, 1, kRomCode},
    {"ReadSPIHubFWOnly_RomCode", {}, Hub_From_Flash, Judge::Value, kHubFw2Version, kRomCode},
};

// What a run leaves: its result and what the program gives out for it (exit status, Result.txt),
// the versions in the records, BBInfo.Txt.
struct RunOutcome {
  RunResult Result;
  uint32_t Exit = 0;
  std::string ResultFile;
  std::vector<uint32_t> Versions;
  std::string InfoFile;
  std::map<sim::RequestKind, uint32_t> Requests;
  std::string Printed;
};

class FailedReadSweep : public ::testing::TestWithParam<Job> {
 protected:
  void SetUp() override {
    Clock_Set_Virtual(true);
    Build_Flash();
    const std::vector<uint8_t> pd = Make_PD_Image(kPd);
    const std::vector<uint8_t> dp = Make_PD_Image(Dp_Recipe());
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), pd));
    ASSERT_TRUE(Write_File(folder_.File("dp.bin"), dp));
    ASSERT_TRUE(Write_File(folder_.File("vmm6.bin"), Vmm6_File(kVmmBank0Version)));
    ASSERT_TRUE(Write_File(folder_.File("vmm6_newer.bin"), Vmm6_File(kVmmBank0Version + 1)));
    std::vector<uint8_t> hub(HUB_FILE_FIRMWARE_OFFSET, 0);
    hub[0] = HUB_IMAGE_FIRST_BYTE;
    hub[1] = 0x18;
    const std::vector<uint8_t> fw2 = Hub_Firmware(0x18, kHubFw2Version, 0x3333, 0x4444, 2);
    hub.insert(hub.end(), fw2.begin(), fw2.end());
    ASSERT_TRUE(Write_File(folder_.File("hub.bin"), hub));
  }
  void TearDown() override {
    usb::Set_Backend(nullptr);
    Reset_Process_State();
  }

  static std::vector<uint8_t> Vmm6_File(uint32_t version) {
    std::vector<uint8_t> file(VMM6_FILE_VERSION_OFFSET + 3, 0);
    for (int i = 0; i < 3; ++i) file[VMM6_FILE_VERSION_OFFSET + i] = static_cast<uint8_t>(version >> (24 - 8 * i));
    file[VMM6_FILE_VERSION_B3_OFFSET] = static_cast<uint8_t>(version);
    return file;
  }
  static void Put(std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), flash.begin() + at);
  }

  // One flash with something for every reader: both PD copies, a DP copy, both VMM6 banks valid,
  // a hub image with two firmware areas, and the Billboard block.
  void Build_Flash() {
    flash_.assign(kFlashSize, 0xFF);
    Put(flash_, 0x0000, Hub_Header(0x18, 0x00, 0x2000, kHubFwLength, 0x80));
    Put(flash_, 0x1800, Hub_Header(0x18, 0x00, 0x2000, kHubFwLength, 0x80));
    Put(flash_, 0x1000, Hub_Header(0x18, 0x00, 0x10000, kHubFwLength, 0xFF));
    Put(flash_, 0x2000, Hub_Firmware(0x18, kHubFw1Version, 0x1111, 0x2222, 1));
    Put(flash_, 0x10000, Hub_Firmware(0x18, kHubFw2Version, 0x3333, 0x4444, 2));
    const std::vector<uint8_t> pd = Make_PD_Image(kPd);
    Put(flash_, 0x20000, pd);
    Put(flash_, 0x28000, pd);
    Put(flash_, 0x60000, Make_PD_Image(Dp_Recipe()));  // the first DP copy the start values name
    Put(flash_, 0x14FFF0, {0x01, 0x01});
    Put(flash_, 0x19FFF0, {0x01, 0x01});
    Put(flash_, 0x104000, {0x01, 0x02, 0x03});
    Put(flash_, 0x100200, {0x04});
    Put(flash_, 0x154000, {0x02, 0x03, 0x04});
    Put(flash_, 0x150200, {0x05});
    std::vector<uint8_t> block(0x100, 0x00);
    const char serial[] = "SN123";
    for (size_t i = 0; i + 1 < sizeof serial; ++i) block[0x10 + 2 * i] = static_cast<uint8_t>(serial[i]);
    block[0xFE] = 0x01;
    block[0xFF] = 0x23;
    Put(flash_, 0x3F000, block);
  }

  // One run of the job on a fresh device, with `fault` when its kind is not Unknown.
  RunOutcome Run(const Job& job, const sim::RequestFault* fault) {
    Reset_Process_State();
    RunOutcome out;
    Print_Set_Sink(Capture, &out.Printed);
    std::string error;
    std::shared_ptr<sim::Simulator> simulator = sim::Simulator::Load_Text(
        std::string("[Device1]\nChip=0x0103\nVid=0x3B29\nPid=0x0101\nRomVid=0x3A17\nRomPid=0x0103\n") +
            job.Device + "FlashSize=0x200000\nUfpStatus=0x1234\nBcdDevice=0x0123\n",
        "", &error);
    EXPECT_TRUE(simulator) << error;
    if (!simulator) return out;
    sim::Device& dev = simulator->At(0);
    std::copy(flash_.begin(), flash_.end(), dev.Flash_Bytes(0).begin());
    if (fault) dev.Add_Request_Fault(*fault);
    usb::Set_Backend(Sim_Make_Backend(simulator));

    DeviceNum = 1;
    gPdRec[1].Vid = 0x3B29;
    gPdRec[1].Pid = 0x0101;
    gPdRec[1].RomVid = 0x3A17;
    gPdRec[1].RomPid = 0x0103;
    PDDPShareSPI = 1;
    PDVMM6ShareSPI = 1;
    HubPDShareSPI = 1;
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", "fw.bin");
    std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", "dp.bin");
    std::snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "%s", "vmm6.bin");
    std::snprintf(gHubRec[1].FwPath, sizeof gHubRec[1].FwPath, "%s", "hub.bin");
    job.Settings();
    EXPECT_TRUE(Parse_Console_Args(job.Args));
    const uint8_t index = Console_Index();

    std::remove("BBInfo.Txt");
    std::remove("Result.txt");
    UsbDevice device;
    out.Result = Console_Job(device, index);
    Close_USB_Device(device);
    OutputResult = 1;
    out.Exit = Finish_Result(out.Result, ResultMapConsole);
    out.ResultFile = folder_.Read("Result.txt");
    for (const ChipRecord* rec : {&gPdRec[1], &gDpRec[1], &gVmm6Rec[1], &gHubRec[1]}) {
      out.Versions.push_back(rec->FwVersionFound);
      out.Versions.push_back(rec->FwVersionFound ? rec->FwVersion : 0);
    }
    out.InfoFile = folder_.Read("BBInfo.Txt");
    for (const sim::LogEntry& e : dev.Log()) ++out.Requests[e.Kind];
    usb::Set_Backend(nullptr);
    Print_Set_Sink(nullptr, nullptr);
    return out;
  }

  // What a faulted run may give, next to the clean run.
  static bool Allowed(Judge how, const RunOutcome& clean, const RunOutcome& run) {
    const RunResult& c = clean.Result;
    const RunResult& r = run.Result;
    // A file is only ever the one the clean run wrote.
    if (run.InfoFile != "<missing>" && run.InfoFile != clean.InfoFile) return false;
    // What goes out agrees with itself: Result.txt and the last line hold the exit value.
    char file[16], line[40];
    std::snprintf(file, sizeof file, "0x%08X", run.Exit);
    std::snprintf(line, sizeof line, "Return_Value = 0x%X\n", run.Exit);
    if (run.ResultFile != file || !run.Printed.ends_with(line)) return false;
    if (r.Kind == ResultPassFail && run.Exit == 0) return true;  // a failure (also a search that failed)
    if (r.Kind != c.Kind) return false;
    switch (how) {
      case Judge::Value: return r.ValueRead ? run.Exit == clean.Exit : run.Exit == 0;
      case Judge::Answer: return run.Exit == 0 || run.Exit == clean.Exit;
      case Judge::Pass: return run.Exit == 0 || (run.Exit == 1 && run.Versions == clean.Versions);
      case Judge::Fail: return run.Exit == 0;
      case Judge::None: return !r.ValueRead && run.Exit == 0;
    }
    return false;
  }

  TempFolder folder_;
  std::vector<uint8_t> flash_;
};

TEST_P(FailedReadSweep, NoFailedRequestMakesAPassOrAValue) {
  const Job& job = GetParam();
  const RunOutcome clean = Run(job, nullptr);
  uint32_t requests = 0;
  for (const auto& [kind, count] : clean.Requests) requests += count;
  RecordProperty("CleanRequests", static_cast<int>(requests));
  ASSERT_EQ(clean.Exit, job.Clean) << clean.Printed;
  // The clean run reads what the job is about, or nothing where there is nothing to read.
  if (job.How == Judge::Value || job.How == Judge::None) {
    ASSERT_EQ(clean.Result.Kind, ResultValue) << clean.Printed;
    ASSERT_EQ(clean.Result.ValueRead, job.How == Judge::Value) << clean.Printed;
  }

  uint32_t runs = 0;
  for (const auto& [kind, count] : clean.Requests) {
    for (uint32_t n = 1; n <= std::min(count, kFirstRequests); n += Fault_Stride()) {
      for (sim::Outcome how : {sim::Outcome::Stall, sim::Outcome::Gone}) {
        const sim::RequestFault fault{kind, n, how};
        const RunOutcome run = Run(job, &fault);
        ++runs;
        EXPECT_TRUE(Allowed(job.How, clean, run))
            << job.Name << ": " << sim::Request_Kind_Name(kind) << "," << n << "," << sim::Outcome_Name(how)
            << " gave 0x" << std::hex << run.Exit << " (read " << run.Result.ValueRead << ", Result.txt "
            << run.ResultFile << "), clean 0x" << clean.Exit << "\n"
            << run.Printed;
      }
    }
  }
  // The device jobs all send requests; the file versions none.
  EXPECT_EQ(runs == 0, job.Args.size() == 1 && job.Args[0].starts_with("/B") && job.Args[0] != "/BCDDEV");
  RecordProperty("FaultedRuns", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(Jobs, FailedReadSweep, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.Name); });

}  // namespace
