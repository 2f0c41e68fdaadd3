// The device sent to its ROM code is the device worked on: device A runs its firmware at port 1
// and comes back from the switch after a while; device B, of the same IDs, already runs its ROM
// code at port 2. Whatever the timing, B is never taken for A.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/settings.h"
#include "command_line.h"
#include "console_main.h"
#include "flows/run_flow.h"
#include "pd_image.h"
#include "sim_bench.h"
#include "target/same_id_search.h"
#include "temp_folder.h"

namespace {

constexpr uint32_t kCopy1 = 0x20000, kCopy2 = 0x28000, kInfoSector = 0x3F000;
constexpr uint16_t kVid = 0x3B29, kFwPid = 0x0101, kRomVid = 0x3A17, kRomPid = 0x0103;
constexpr size_t kA = 0, kB = 1, kC = 2;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SwitchedDevice : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // A in its firmware (back `resetMs` after a reset, at `placeA`), B in ROM code (at port 2);
  // `more`: further devices' sections.
  void Start(uint32_t resetMs, const std::string& placeA = "Location=Port_#0001.Hub_#0001",
             const std::string& placeB = "Location=Port_#0002.Hub_#0001", const std::string& more = "") {
    Stop();
    char text[800];
    std::snprintf(text, sizeof text,
                  "[A]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=firmware\n"
                  "FlashSize=0x80000\nResetTime=%u\n%s\n"
                  "[B]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=rom\n"
                  "FlashSize=0x80000\n%s\n",
                  kVid, kFwPid, kRomVid, kRomPid, resetMs, placeA.c_str(), kVid, kFwPid, kRomVid, kRomPid,
                  placeB.c_str());
    bench_.Open(text + more, "");
    Close_USB_Device(bench_.Usb);
    for (size_t i = 0; i < bench_.Sim->Count(); ++i) {
      bench_.Sim->At(i).Flash_Bytes(0) = Noise_Bytes(0x80000, static_cast<uint32_t>(i + 7));
      before_[i] = bench_.Sim->At(i).Flash_Bytes(0);
      bench_.Sim->At(i).Clear_Log();
    }
    gPdRec[1].Vid = kVid;
    gPdRec[1].Pid = kFwPid;
    gPdRec[1].RomVid = kRomVid;
    gPdRec[1].RomPid = kRomPid;
    DeviceNum = 1;
    PdImageRecipe recipe;
    recipe.Version[2] = 0x55;
    image_ = Make_PD_Image(recipe);
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image_));
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", folder_.File("fw.bin").c_str());
    bench_.Out.clear();
  }
  void Stop() {
    Close_USB_Device(device_);
    bench_.Close();
  }

  sim::Device& Dev(size_t i) { return bench_.Sim->At(i); }
  bool Updated(size_t i) {
    return Flash_Holds(Dev(i).Flash_Bytes(0), kCopy1, image_) && Flash_Holds(Dev(i).Flash_Bytes(0), kCopy2, image_);
  }
  bool Untouched(size_t i) { return Dev(i).Flash_Bytes(0) == before_[i]; }
  uint32_t Writes(size_t i) {
    return Dev(i).Request_Count(sim::RequestKind::SpiSectorErase) +
           Dev(i).Request_Count(sim::RequestKind::SpiPageProgram) + Dev(i).Request_Count(sim::RequestKind::SpiChipErase);
  }
  uint32_t Switches(size_t i) {
    return Dev(i).Request_Count(sim::RequestKind::ResetToRom) + Dev(i).Request_Count(sim::RequestKind::SelectRom);
  }

  TempFolder folder_{false};
  SimBench bench_;
  UsbDevice device_;
  std::vector<uint8_t> before_[3];
  std::vector<uint8_t> image_;
};

// The switch sleeps 3 s, then the wait searches up to five times 3 s apart: A back after 4 s is
// found by the second search, after 13 s by the fifth, after 20 s by none.
struct Timing {
  const char* name;
  uint32_t resetMs;
  bool back;
};
const Timing kTimings[] = {
    {"back after 4 s", 4000, true},
    {"back after 13 s, at the last search", 13000, true},
    {"back after 20 s, too late", 20000, false},
};

// Where A and B sit: on two ports of one hub, or at one location on two hubs of one bus, B at
// port 1 of the hub at root port 2, A at port 1 of the one at root port 3 ("Port_#0001.Hub_#0001"
// for both), where only the whole path tells A from B.
struct Placement {
  const char* name;
  const char* a;
  const char* b;
  bool oneLocation;
};
const Placement kPlacements[] = {
    {"two ports of one hub", "Location=Port_#0001.Hub_#0001", "Location=Port_#0002.Hub_#0001", false},
    {"one location on two hubs of one bus", "PortPath=1-3.1", "PortPath=1-2.1", true},
};

// The run flow, as the console and the dialog run it for one device asked for.
TEST_F(SwitchedDevice, RunUpdatesTheDeviceItSwitched) {
  for (const Timing& t : kTimings) {
    SCOPED_TRACE(t.name);
    Start(t.resetMs);
    const RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, t.back ? 1u : 0u) << bench_.Out;
    EXPECT_EQ(Switches(kA), 1u);
    EXPECT_EQ(Updated(kA), t.back);
    if (!t.back) {
      EXPECT_TRUE(Untouched(kA));
      EXPECT_TRUE(bench_.Out.ends_with("    DeviceNotFound\n")) << bench_.Out;
    }
    // B is passed over by every search of the wait that looked at it.
    EXPECT_EQ(Writes(kB), 0u);
    EXPECT_TRUE(Untouched(kB));
    EXPECT_EQ(Switches(kB), 0u);
    EXPECT_GE(Occurrences(bench_.Out, "    Not_Target_Location_Info\n"), 1u) << bench_.Out;
    EXPECT_EQ(Occurrences(bench_.Out, "=    PD_FW_Update_PASS.   =\n"), t.back ? 1u : 0u);
    EXPECT_FALSE(device_.IsOpen);
  }
}

// Two hubs on one bus, B at port 1 of the one at root port 2, A at port 1 of the one at root
// port 3: one location text for both, "Port_#0001.Hub_#0001". The search after the switch comes
// to B first, while A is still away, and passes it over: only the whole path is A's.
TEST_F(SwitchedDevice, SameLocationOnTwoHubsIsNotTheSwitchedDevice) {
  for (const Timing& t : kTimings) {
    SCOPED_TRACE(t.name);
    Start(t.resetMs, "PortPath=1-3.1", "PortPath=1-2.1");
    ASSERT_EQ(Dev(kA).Location(), Dev(kB).Location());
    const RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, t.back ? 1u : 0u) << bench_.Out;
    EXPECT_EQ(Switches(kA), 1u);
    EXPECT_EQ(Updated(kA), t.back);
    EXPECT_EQ(Writes(kB), 0u);
    EXPECT_TRUE(Untouched(kB));
    EXPECT_GE(Occurrences(bench_.Out, "    Not_Target_Location_Info\n"), 1u) << bench_.Out;
    EXPECT_EQ(Occurrences(bench_.Out, "=    PD_FW_Update_PASS.   =\n"), t.back ? 1u : 0u);
    EXPECT_FALSE(device_.IsOpen);
  }
}

// USBSetAddress chooses the device by the address it has when the search finds it. The device
// switched to ROM code comes back under another address and is known by where it sits: the
// address it had chose it already. Set to B's address the search takes B, in ROM code already.
TEST_F(SwitchedDevice, UsbAddressChoosesTheDeviceBeforeTheSwitch) {
  struct Case {
    const char* name;
    size_t chosen;
  };
  const Case cases[] = {{"A's address, A in its firmware", kA}, {"B's address, B in ROM code", kB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(4000);
    USBSetAddress = Dev(c.chosen).Address();
    const uint8_t before = Dev(kA).Address();
    const RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
    EXPECT_EQ(r.Value, 1u) << bench_.Out;
    EXPECT_TRUE(Updated(c.chosen)) << bench_.Out;
    EXPECT_TRUE(Untouched(c.chosen == kA ? kB : kA));
    EXPECT_EQ(Switches(kA), c.chosen == kA ? 1u : 0u);
    EXPECT_EQ(Switches(kB), 0u);
    if (c.chosen == kA) {
      EXPECT_NE(Dev(kA).Address(), before);  // it did come back under another address
    }
    EXPECT_EQ(Occurrences(bench_.Out, "    Not_Target_USB_Address \n"), c.chosen == kA ? 0u : 1u) << bench_.Out;
    EXPECT_EQ(Occurrences(bench_.Out, "=    PD_FW_Update_PASS.   =\n"), 1u);
    EXPECT_FALSE(device_.IsOpen);
    USBSetAddress = 0;
  }
}

// A device whose location cannot be read is not switched: nothing could tell it from another
// when it comes back.
TEST_F(SwitchedDevice, NoSwitchWithoutALocation) {
  Start(4000, "Location=Port_#000X.Hub_#0001");
  EXPECT_EQ(Run_Flow(device_, 0, RunFlowOptions{}).Value, 0u);
  EXPECT_TRUE(bench_.Out.ends_with("    Registry_Location_Not_Found\n")) << bench_.Out;
  EXPECT_EQ(Switches(kA), 0u);
  EXPECT_EQ(Dev(kA).Run_Mode(), sim::Mode::Firmware);
  EXPECT_EQ(Writes(kA) + Writes(kB), 0u);
  EXPECT_FALSE(device_.IsOpen);
}

// The information write switches the device first, and writes only the one it switched: B,
// found while A is away, is passed over also where it sits at A's location on another hub.
TEST_F(SwitchedDevice, InformationWriteOnTheDeviceItSwitched) {
  for (const Placement& p : kPlacements) {
    for (const Timing& t : kTimings) {
      SCOPED_TRACE(std::string(p.name) + ", " + t.name);
      Start(t.resetMs, p.a, p.b);
      ASSERT_EQ(Dev(kA).Location() == Dev(kB).Location(), p.oneLocation);
      std::string a0 = "kestrivon-console", a1 = "/WRSN", a2 = "AB12";
      char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
      ASSERT_TRUE(Get_Control_Mode_Input(3, argv));
      bench_.Out.clear();
      EXPECT_EQ(Info_Area_Switch(device_).Value, t.back ? 1u : 0u) << bench_.Out;
      EXPECT_EQ(Flash_Holds(Dev(kA).Flash_Bytes(0), kInfoSector + 0x10, {0x41, 0, 0x42, 0, 0x31, 0, 0x32, 0}),
                t.back);
      if (!t.back) {
        EXPECT_TRUE(Untouched(kA));
      }
      EXPECT_EQ(Switches(kA), 1u);
      EXPECT_EQ(Writes(kB), 0u);
      EXPECT_TRUE(Untouched(kB));
      EXPECT_GE(Occurrences(bench_.Out, "    Not_Target_Location_Info\n"), 1u) << bench_.Out;
      EXPECT_FALSE(device_.IsOpen);
    }
  }
}

// Same-ID mode counts the devices in ROM code after sending the others there: one that was sent
// must be among them, so B already in ROM code never stands in for A, also where B sits at A's
// location on another hub.
TEST_F(SwitchedDevice, SameIdCountWaitsForTheDeviceItSwitched) {
  struct Case {
    const char* name;
    uint32_t resetMs;
    uint8_t wanted;
    bool passes;
    bool missedByFirstCount;
  };
  // The sweep's switch sleeps 3 s and the count follows 3 s later: A back within 6 s is there
  // for the first count.
  const Case cases[] = {
      // Two devices for one asked for: the mismatch, and nothing written.
      {"one asked for, A back after 7 s", 7000, 1, false, true},
      {"one asked for, A back after 20 s", 20000, 1, false, true},
      {"one asked for, A back after 4 s", 4000, 1, false, false},
      // Both asked for: the count waits for A and both are updated.
      {"two asked for, A back after 4 s", 4000, 2, true, false},
      {"two asked for, A back after 7 s", 7000, 2, true, true},
  };
  for (const Placement& p : kPlacements) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.name);
      Start(c.resetMs, p.a, p.b);
      ASSERT_EQ(Dev(kA).Location() == Dev(kB).Location(), p.oneLocation);
      SameIDFWMode = c.wanted;
      const RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
      EXPECT_EQ(r.Value, c.passes ? 1u : 0u) << bench_.Out;
      EXPECT_EQ(Switches(kA), 1u);
      EXPECT_EQ(Switches(kB), 0u);
      if (c.passes) {
        EXPECT_TRUE(Updated(kA));
        EXPECT_TRUE(Updated(kB));
        EXPECT_EQ(Occurrences(bench_.Out, "=    PD_FW_Update_PASS.   =\n"), 2u);
      } else {
        EXPECT_EQ(Writes(kA) + Writes(kB), 0u);
        EXPECT_TRUE(Untouched(kA));
        EXPECT_TRUE(Untouched(kB));
        EXPECT_EQ(Occurrences(bench_.Out, "PD_FW_Update_PASS"), 0u);
        EXPECT_TRUE(bench_.Out.ends_with("Device_Number_Mismatch\n")) << bench_.Out;
      }
      EXPECT_EQ(Occurrences(bench_.Out, "    Switched_Device_Not_Back.\n") > 0, c.missedByFirstCount) << bench_.Out;
      EXPECT_EQ(USBSetAddress, 0u);
      EXPECT_FALSE(device_.IsOpen);
    }
  }
}

// Two devices sent to ROM code at one location on two hubs of one bus are two devices: A comes
// back, C does not (within the attempts), and B, in ROM code elsewhere, makes the count two.
// Only the whole paths tell that C is missing: the count never holds, and nothing is written.
TEST_F(SwitchedDevice, SameIdCountWaitsForEachOfTwoSwitchedAtOneLocation) {
  char c[300];
  std::snprintf(c, sizeof c,
                "[C]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=firmware\n"
                "FlashSize=0x80000\nResetTime=60000\nPortPath=1-2.1\n",
                kVid, kFwPid, kRomVid, kRomPid);
  Start(4000, "PortPath=1-3.1", "PortPath=1-4", c);
  ASSERT_EQ(bench_.Sim->Count(), 3u);
  ASSERT_EQ(Dev(kA).Location(), Dev(kC).Location());
  SameIDFWMode = 2;
  const RunResult r = Run_Flow(device_, 0, RunFlowOptions{});
  EXPECT_EQ(r.Value, 0u) << bench_.Out;
  EXPECT_EQ(Switches(kA), 1u);
  EXPECT_EQ(Switches(kB), 0u);
  EXPECT_EQ(Switches(kC), 1u);
  EXPECT_EQ(Writes(kA) + Writes(kB) + Writes(kC), 0u);
  for (size_t i : {kA, kB, kC}) EXPECT_TRUE(Untouched(i)) << i;
  EXPECT_EQ(Occurrences(bench_.Out, "    Switched_Device_Not_Back.\n"), 5u) << bench_.Out;
  EXPECT_EQ(Occurrences(bench_.Out, "PD_FW_Update_PASS"), 0u);
  EXPECT_TRUE(bench_.Out.ends_with("Device_Number_Mismatch\n")) << bench_.Out;
  EXPECT_FALSE(device_.IsOpen);
}

}  // namespace
