/*
 * Tests the search for a target USB device and its helpers against a simulated bench of devices.
 * The bench is loaded from text into a simulator, which is installed as the USB backend. Each case
 * calls Fresh to reset process state, send printed text to gOut and set record 1's IDs, then Bench
 * to load the devices, then sets globals and runs the search. Checks cover the result, the printed
 * lines with version banners removed, which enumeration position is left open, the ROM flag and
 * the per-device request logs. TearDown requires the handle, WinUSB and SetupDi counts to match
 * what SetUp saw.
 */
#include "target/device_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "protocol/register_map.h"
#include "base/settings.h"
#include "sim_backend.h"
#include "simulator.h"
#include "protocol/vendor_requests.h"
#include "win32/setupapi.h"
#include "win32/win_clock.h"
#include "win32/win_file.h"
#include "win32/win_text.h"
#include "win32/winusb.h"

namespace {

// Everything printed since the last clear; Fresh and Find clear it so each check sees only its own
// call's text.
std::string gOut;
// Print sink registered with a null context, which it ignores; it appends exactly length bytes, so
// text without a terminating NUL is kept whole.
void Capture(void*, const char* text, size_t length) { gOut.append(text, length); }

// A bench of several devices: another vendor's, two of ours in firmware mode on different hubs
// and addresses, one of ours in ROM code.
const std::string kBench =
    "[Mouse]\nVid=0x046D\nPid=0xC52B\n"
    "[Near]\nChip=0x0103\nVid=0x3A17\nPid=0x0108\nRomVid=0x3A17\nRomPid=0x0103\nAddress=5\n"
    "Location=Port_#0002.Hub_#0001\nBcdDevice=0x0123\n"
    "[Far]\nChip=0x0103\nVid=0x3A17\nPid=0x0108\nRomVid=0x3A17\nRomPid=0x0103\nAddress=9\n"
    "Location=Port_#0002.Hub_#0012\n"
    "[Rom]\nChip=0x0103\nVid=0x3A17\nPid=0x0108\nRomVid=0x3A17\nRomPid=0x0103\nMode=rom\nAddress=0x21\n"
    "Location=Port_#0004.Hub_#0003\n";

// The search's own lines: the firmware-version banners of the version reader are left out, so
// that the checks here are about the search.
std::string Search_Lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, kept;
  // Empty lines are kept. Every kept line gets a newline, so output whose last line lacks one
  // still compares as if it had it.
  while (std::getline(in, line)) {
    // Banner lines start with '=', as in the version reader's framed output.
    if (!line.empty() && line[0] == '=') continue;
    kept += line + "\n";
  }
  return kept;
}

// The request log in short form: the kind, with the register for register requests.
std::string Requests(const sim::Device& dev) {
  std::string text;
  for (const sim::LogEntry& e : dev.Log()) {
    text += sim::Request_Kind_Name(e.Kind);
    if (e.Kind == sim::RequestKind::ReadReg || e.Kind == sim::RequestKind::WriteReg) {
      char reg[16];
      // The register is joined from the setup packet's Value and Index and printed as at least
      // four hex digits, giving lines such as "read_reg 0018".
      std::snprintf(reg, sizeof reg, " %04X", Req_Joined_Address(e.Setup.Value, e.Setup.Index));
      text += reg;
    }
    text += "\n";
  }
  return text;
}

// Fixture shared by all tests: owns the simulator, the device handle the search fills and the
// baseline handle count.
class DeviceSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is put in virtual mode before anything else runs.
    Clock_Set_Virtual(true);
    Fresh();
    // The baseline is taken after Fresh, with no device open, so TearDown and Nothing_Open measure
    // leaks against it.
    handles_ = Handle_Live_Count();
  }
  void TearDown() override {
    // The device is closed before the counts are compared, so a device a test left open is not
    // counted as a leak.
    Close_USB_Device(device_);
    EXPECT_EQ(Handle_Live_Count(), handles_);
    EXPECT_EQ(WinUsb_Live_Count(), 0u);
    EXPECT_EQ(SetupDi_Live_Count(), 0u);
    usb::Set_Backend(nullptr);
    Reset_Process_State();
  }
  // Record 1 gets the bench's firmware IDs 0x3A17/0x0108 and ROM IDs 0x3A17/0x0103; the search is
  // always asked for index 1.
  static void Fresh() {
    Reset_Process_State();
    gOut.clear();
    Print_Set_Sink(Capture, nullptr);
    ChipRecord& pd = gPdRec[1];
    pd.Vid = 0x3A17;
    pd.Pid = 0x0108;
    pd.RomVid = 0x3A17;
    pd.RomPid = 0x0103;
  }
  void Bench(const std::string& text) {
    // Any open device is closed before its simulator is replaced.
    Close_USB_Device(device_);
    std::string error;
    sim_ = sim::Simulator::Load_Text(text, "", &error);
    // An ASSERT inside a helper returns only from Bench, so a failed load still lets the calling
    // test run on with a null simulator.
    ASSERT_TRUE(sim_) << error;
    usb::Set_Backend(Sim_Make_Backend(sim_));
  }
  // rom_ is cleared so a case that finds no ROM-code device reads 0. closeAfter is passed through:
  // 1 asks the search to close the device it accepts.
  int Find(uint8_t romOnly = 0, uint8_t closeAfter = 0) {
    gOut.clear();
    rom_ = 0;
    return Find_Target_Device(device_, 1, romOnly, &rom_, closeAfter);
  }
  // Enumeration position of the open device, by its interface path; -1 when none is open.
  int Open_Position() {
    if (!device_.IsOpen) return -1;
    for (size_t i = 0; i < sim_->Count(); ++i)
      if (sim_->At(i).Interface_Path() == std::u16string(device_.DevicePath)) return static_cast<int>(i);
    return -2;
  }
  // True only when no device is open and no file or WinUSB handle is left over from the search.
  bool Nothing_Open() const {
    return !device_.IsOpen && Handle_Live_Count() == handles_ && WinUsb_Live_Count() == 0;
  }

  // The backend made from sim_ shares it, so tests can cut power or set registers on the devices
  // the search sees.
  std::shared_ptr<sim::Simulator> sim_;
  UsbDevice device_;
  uint32_t rom_ = 0;
  size_t handles_ = 0;
};

// Which device each filter accepts, and the lines that tell why the others were passed over.
TEST_F(DeviceSearch, FiltersPickTheDevice) {
  // rom is the value Find_Target_Device writes through its ROM pointer. In these cases it is 1
  // when the accepted device runs ROM code or SkipJumpRom is set.
  struct Case {
    const char* name;
    std::string settings;  // applied after the IDs
    uint8_t romOnly;
    int result;
    int position;  // enumeration position of the device left open; -1 none
    uint32_t rom;
    std::string lines;
  } cases[] = {
      {"first of ours", "", 0, 1, 1, 0,
       "    Not_Our_billboard_0\n    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"},
      {"USB address", "addr=9", 0, 1, 2, 0,
       "    Not_Our_billboard_0\n    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"
       "    Not_Target_USB_Address \n    Found Target Device: \n    Get_USB_Set_Address = 0x09\n"},
      {"address nobody has", "addr=7", 0, 0, -1, 0,
       "    Not_Our_billboard_0\n    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"
       "    Not_Target_USB_Address \n    Found Target Device: \n    Get_USB_Set_Address = 0x09\n"
       "    Not_Target_USB_Address \n    Found Target Device: \n    Get_USB_Set_Address = 0x21\n"
       "    Not_Target_USB_Address \n    DeviceNotFound\n"},
      {"ROM code only", "", 1, 1, 3, 1,
       "    Not_Our_billboard_0\n    Not_Our_billboard_1\n    Not_Our_billboard_2\n    Found Target Device: \n"
       "    Get_USB_Set_Address = 0x21\n"},
      {"ROM IDs match in either search", "pid=1234", 0, 1, 3, 1,
       "    Not_Our_billboard_0\n    Not_Our_billboard_1\n    Not_Our_billboard_2\n    Found Target Device: \n"
       "    Get_USB_Set_Address = 0x21\n"},
      {"second ID pair", "pid=1234 pair2", 0, 1, 1, 0,
       "    Not_Our_billboard_0\n    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"},
      {"third ID pair", "pid=1234 pair3", 0, 1, 1, 0,
       "    Not_Our_billboard_0\n    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"},
      {"second pair ignored in ROM-only search", "pid=1234 pair2", 1, 1, 3, 1,
       "    Not_Our_billboard_0\n    Not_Our_billboard_1\n    Not_Our_billboard_2\n    Found Target Device: \n"
       "    Get_USB_Set_Address = 0x21\n"},
      {"no IDs of ours", "pid=1234 rompid=4321", 0, 0, -1, 0,
       "    Not_Our_billboard_0\n    Not_Our_billboard_1\n    Not_Our_billboard_2\n    Not_Our_billboard_3\n"
       "    DeviceNotFound\n"},
      {"SkipJumpRom counts as ROM code", "skipjump", 0, 1, 1, 1,
       "    Not_Our_billboard_0\n    Found Target Device: \n    Get_USB_Set_Address = 0x05\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh runs before each case so that settings from the previous case, such as USBSetAddress
    // or SkipJumpRom, are reset.
    Fresh();
    Bench(kBench);
    std::istringstream words(c.settings);
    std::string w;
    // Each word changes one global or one field of record 1 after Fresh set its IDs. An unknown
    // word is ignored.
    while (words >> w) {
      if (w == "addr=9") USBSetAddress = 9;
      if (w == "addr=7") USBSetAddress = 7;
      if (w == "pid=1234") gPdRec[1].Pid = 0x1234;
      if (w == "rompid=4321") gPdRec[1].RomPid = 0x4321;
      if (w == "pair2") gPdRec[1].Vid2 = 0x3A17, gPdRec[1].Pid2 = 0x0108;
      if (w == "pair3") gPdRec[1].Vid3 = 0x3A17, gPdRec[1].Pid3 = 0x0108;
      if (w == "skipjump") SkipJumpRom = 1;
    }
    EXPECT_EQ(Find(c.romOnly), c.result);
    EXPECT_EQ(Search_Lines(gOut), c.lines);
    EXPECT_EQ(Open_Position(), c.position);
    EXPECT_EQ(rom_, c.rom);
    EXPECT_EQ(gDeviceFound, c.result);
    // A failed search must leave nothing open.
    if (c.result == 0) {
      EXPECT_TRUE(Nothing_Open());
    }
    Close_USB_Device(device_);
  }
}

// The location filter compares the whole hub and port numbers; both settings must match.
TEST_F(DeviceSearch, LocationFilterUsesWholeNumbers) {
  // Bench locations are Near hub 1 port 2 (position 1), Far hub 12 port 2 (position 2) and Rom hub
  // 3 port 4 (position 3). So hub 2 never matches hub 12, and a zero hub or port matches nothing.
  struct Case {
    uint8_t hub, port;
    int position;  // -1: none passes
  } cases[] = {
      {1, 2, 1}, {12, 2, 2}, {3, 4, 3}, {2, 2, -1}, {2, 0, -1}, {0, 2, -1}, {1, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hub " + std::to_string(c.hub) + " port " + std::to_string(c.port));
    Fresh();
    Bench(kBench);
    WinLocationHub = c.hub;
    WinLocationPort = c.port;
    EXPECT_EQ(Find(), c.position >= 0 ? 1 : 0);
    EXPECT_EQ(Open_Position(), c.position);
    const std::string lines = Search_Lines(gOut);
    // The mouse is rejected before its location is read, so Near's location line is printed in
    // every case.
    EXPECT_NE(lines.find("    Registry_Location = Hub0001, Port0002\n"), std::string::npos);
    // Far's location is read only when the search gets past Near.
    if (c.position != 1) {
      EXPECT_NE(lines.find("    Registry_Location = Hub0012, Port0002\n"), std::string::npos);
    }
    if (c.position < 0) {
      EXPECT_TRUE(Nothing_Open());
      EXPECT_NE(lines.find("    Not_Target_Location_Info\n    DeviceNotFound\n"), std::string::npos);
    }
    Close_USB_Device(device_);
  }
}

// Reads a device's location by building a registry key from the pieces of its interface path.
TEST_F(DeviceSearch, RegistryLocationLines) {
  Bench("[D]\nVid=0x3A17\nPid=0x0108\nInstance=SN0042\nLocation=Port_#0003.Hub_#0002\n"
        "[NoNumbers]\nVid=0x3A17\nPid=0x0108\nLocation=Port_#000X.Hub_#0002\n");
  uint32_t noMore = 0, hub = 99, port = 99;
  ASSERT_EQ(Open_USB_Device(0, device_, &noMore), S_OK);
  gOut.clear();
  // The LocationInformation value "Port_#0003.Hub_#0002" yields hub 2 and port 3.
  EXPECT_EQ(Get_Registry_Location(0, device_, &hub, &port), 1);
  EXPECT_EQ(hub, 2u);
  EXPECT_EQ(port, 3u);
  const std::string path = "\\\\?\\usb#vid_3a17&pid_0108#SN0042#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
  EXPECT_EQ(gOut, "    DevicePath = " + path + "\n" + "    Split_1 = \\\\?\\usb\n    wcRegPath_1 = " + key + "\n" +
                      "    Split_2 = VID_3A17&PID_0108\n    wcRegPath_2 = " + key + "VID_3A17&PID_0108\n" +
                      "    Split_3 = SN0042\n    wcRegPath_3 = " + key + "VID_3A17&PID_0108\\SN0042\n" +
                      "    DevicePath=" + path + "\n" +
                      "    Dev_0, LocationInformation = Port_#0003.Hub_#0002, 32, 33\n");
  Close_USB_Device(device_);

  ASSERT_EQ(Open_USB_Device(1, device_, &noMore), S_OK);
  hub = port = 99;
  // "000X" is not a number, so the call fails and leaves hub at the 99 it was given.
  EXPECT_EQ(Get_Registry_Location(1, device_, &hub, &port), 0);
  EXPECT_EQ(hub, 99u);
  Close_USB_Device(device_);

  // A device that left the bus has no key any more.
  ASSERT_EQ(Open_USB_Device(0, device_, &noMore), S_OK);
  // Once power is cut the device's registry key is gone, so opening it fails.
  sim_->At(0).Power_Cut();
  gOut.clear();
  EXPECT_EQ(Get_Registry_Location(0, device_, &hub, &port), 0);
  EXPECT_NE(gOut.find("    RegOpenKeyEx FAIL \n"), std::string::npos);
  Close_USB_Device(device_);
}

// Register 0x0018 and the extended identification give the project ID and the chip name.
TEST_F(DeviceSearch, ProjectIdTable) {
  struct Case {
    std::string device;  // extra simulator keys
    uint8_t verbose;
    uint32_t project;
    std::string out;
    const char* name;  // ChipName afterwards ("old" = unchanged)
  } cases[] = {
      {"ChipMode=0x00", 0, 0x01000000, "", "QM100"},
      {"ChipMode=0x10", 0, 0x01020000, "", "QM102"},
      {"ChipMode=0x70", 0, 0x01030000, "", "QM103"},
      {"ChipMode=0x80", 0, 0x01030000, "", "QM103"},
      {"ChipMode=0x81", 0, 0x01030000, "", "QM103"},
      {"ChipMode=0x90", 0, 0x01040000, "", "QM104"},
      {"ChipMode=0xA0", 0, 0x01050000, "", "QM105"},
      {"ChipMode=0xB0", 0, 0x01060000, "", "QM106"},
      {"ChipMode=0xC0", 0, 0x01070000, "", "QM107"},
      {"ChipMode=0x71", 0, 0, "    Reg[0018] = 0x71\n", "old"},
      {"Chip=0x0108\nChipVersion=0x12", 0, 0x01081200, "    ProjectID = 0x01081200\n", "QM108"},
      {"Chip=0x0108\nChipVersion=0x12", 1, 0x01081200,
       "    Reg_ID=0x3596, Ver=0x12\n    ProjectID = 0x01081200\n", "QM108"},
      {"Chip=0x0109", 0, 0x01090000, "    ProjectID = 0x01090000\n", "QM109"},
      {"Chip=0x1234\nChipVersion=0x05", 1, 0x12340500, "    Reg_ID=0x1234, Ver=0x05\n    ProjectID = 0x12340500\n",
       "QM1234"},
      {"Chip=0x0108\nFailRequest=read_reg,2", 0, 0x00960000, "Read-Reg 0x009C Fail\n    ProjectID = 0x00960000\n",
       "QM096"},
      {"Chip=0x0108\nFailRequest=read_reg,1", 0, 0x01000000, "Read-Reg 0x0018 Fail\n", "QM100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Fresh();
    Bench("[D]\nVid=0x3A17\nPid=0x0108\n" + c.device + "\n");
    uint32_t noMore = 0;
    ASSERT_EQ(Open_USB_Device(0, device_, &noMore), S_OK);
    // Sentinel values show whether the call writes the name and project ID. A failed read of
    // 0x0018 still replaces both.
    std::strcpy(gPdRec[1].ChipName, "old");
    gPdRec[1].ProjectId = 0xDEADBEEF;
    gOut.clear();
    EXPECT_EQ(Get_PD_ProjectID(device_.WinUsbHandle, 1, c.verbose), c.project);
    EXPECT_EQ(gPdRec[1].ProjectId, c.project);
    EXPECT_EQ(gOut, c.out);
    EXPECT_STREQ(gPdRec[1].ChipName, c.name);
    Close_USB_Device(device_);
  }
}

TEST_F(DeviceSearch, UsbAddress) {
  Bench("[D]\nVid=0x3A17\nPid=0x0108\nAddress=0x45\nFailRequest=read_reg,2\n");
  uint32_t noMore = 0;
  ASSERT_EQ(Open_USB_Device(0, device_, &noMore), S_OK);
  // The device's register holds 0x45, which becomes gUsbAddress.
  Get_USB_Set_Address(device_.WinUsbHandle);
  EXPECT_EQ(gUsbAddress, 0x45);
  EXPECT_EQ(gOut, "    Get_USB_Set_Address = 0x45\n");
  gOut.clear();
  // FailRequest=read_reg,2 makes the simulator's second register read fail, which is this call's
  // read of 0x0021. gUsbAddress then drops to 0.
  Get_USB_Set_Address(device_.WinUsbHandle);
  EXPECT_EQ(gUsbAddress, 0);
  EXPECT_EQ(gOut, "Read-Reg 0x0021 Fail\n    Get_USB_Set_Address_Fail\n");
  // Only the low seven bits are the address.
  sim_->At(0).Set_Reg(REG_USB_ADDRESS, 0x80);
  gOut.clear();
  Get_USB_Set_Address(device_.WinUsbHandle);
  EXPECT_EQ(gUsbAddress, 0);
  EXPECT_EQ(gOut, "    Get_USB_Set_Address_Fail\n");
}

// The cable check: only chips whose mode has the high nibble 7 or 8 report the orientation.
// A cable upside down fails the search, but the rest of it is still done, and nothing stays open.
TEST_F(DeviceSearch, CableOrientationAndUfpStatus) {
  struct Case {
    std::string device;
    int result;
    uint8_t flip;
  } cases[] = {
      {"Cable=0x01", 1, 0}, {"Cable=0x00", 0, 1}, {"Cable=0x3F", 0, 1}, {"Cable=0x10", 0, 1},
      {"Cable=0x0E", 1, 0}, {"ChipMode=0x81\nCable=0x0F", 0, 1}, {"Chip=0x0108\nCable=0x00", 1, 0},
      {"ChipMode=0x90\nCable=0x00", 1, 0},
      // An orientation that cannot be read is not taken for a cable upside down.
      {"Cable=0x00\nFailRequest=read_reg,5", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Fresh();
    // UfpStatus 0xA55A must reach gUfpStatus[1] in every case, including searches that fail on
    // orientation.
    Bench("[D]\nVid=0x3A17\nPid=0x0108\nUfpStatus=0xA55A\n" + c.device + "\n");
    EXPECT_EQ(Find(), c.result);
    EXPECT_EQ(gDeviceFound, c.result);
    EXPECT_EQ(gPdRec[1].FlipCable, c.flip);
    EXPECT_EQ(gUfpStatus[1], 0xA55Au);
    const bool flipLine = gOut.find("    Please flip the USB-C cable and retry again.\n") != std::string::npos;
    EXPECT_EQ(flipLine, c.flip == 1);
    // Only an accepted device stays open.
    EXPECT_EQ(device_.IsOpen, c.result == 1 ? 1u : 0u);
    if (c.result == 0) {
      EXPECT_TRUE(Nothing_Open());
    }
    Close_USB_Device(device_);
  }
}

// The requests the search makes of an accepted device, in order.
TEST_F(DeviceSearch, RequestsOfAnAcceptedDevice) {
  Bench(kBench);
  ASSERT_EQ(Find(), 1);
  // The mouse is rejected on its descriptor alone.
  EXPECT_EQ(Requests(sim_->At(0)), "get_descriptor\n");
  // Near, once accepted, gets register 0x0018 read twice, a PD version request and reads of the
  // address register 0x0021 and four further registers.
  EXPECT_EQ(Requests(sim_->At(1)),
            "get_descriptor\nread_reg 0018\npd_version\nread_reg 0021\nread_reg 00F7\nread_reg 0018\n"
            "read_reg 1005\nread_reg 2CF2\nread_reg 2CF3\n");
  // Far is never touched, because Near was accepted first.
  EXPECT_EQ(Requests(sim_->At(2)), "");
  EXPECT_EQ(gPdRec[1].FoundVid, 0x3A17);
  EXPECT_EQ(gPdRec[1].FoundPid, 0x0108);
  EXPECT_EQ(gPdRec[1].BcdDevice, 0x0123);
  EXPECT_EQ(gPdRec[1].ProjectId, 0x01030000u);
  EXPECT_STREQ(gPdRec[1].ChipName, "QM103");
  EXPECT_EQ(gUsbAddress, 5);
}

// With closeAfter set, the search reports success but closes the device. DbgMsg adds the Loop,
// DevicePath and PJID lines.
TEST_F(DeviceSearch, CloseAfterAndDebugLines) {
  Bench("[D]\nVid=0x3A17\nPid=0x0108\nAddress=3\n");
  DbgMsg = 1;
  ASSERT_EQ(Find(0, 1), 1);
  EXPECT_EQ(gDeviceFound, 1);
  EXPECT_TRUE(Nothing_Open());
  const std::string path = Wide_To_Utf8(sim_->At(0).Interface_Path());
  // The expected path comes from the simulator's own interface path, converted to UTF-8.
  EXPECT_EQ(Search_Lines(gOut), "Loop = 0\n    DevicePath=" + path +
                                    "\n    Found Target Device: \n    PJID = 0x01030000, QM103\n"
                                    "    Get_USB_Set_Address = 0x03\n");
}

// Interfaces that cannot be opened or described are passed over; the walk ends at 20.
TEST_F(DeviceSearch, WalkLimitsAndUnusableInterfaces) {
  std::string others, rejected;
  for (int i = 0; i < 20; ++i) {
    // Pid is written in decimal, 0 to 19, with vendor 0x1234, so none of these is ours.
    others += "[Other" + std::to_string(i) + "]\nVid=0x1234\nPid=" + std::to_string(i) + "\n";
    rejected += "    Not_Our_billboard_" + std::to_string(i) + "\n";
  }
  const std::string ours = "[Ours]\nVid=0x3A17\nPid=0x0108\n";
  const std::string found = "    Found Target Device: \n    Get_USB_Set_Address = ";
  struct Case {
    const char* name;
    std::string bench;
    int result;
    std::string lines;
  } cases[] = {
      {"nothing present", "", 0, "    DeviceNotFound\n"},
      {"ours behind twenty others", others + ours, 0, rejected},
      {"ours at the twentieth", others.substr(0, others.rfind("[Other19]")) + ours, 1,
       rejected.substr(0, rejected.rfind("    Not_Our_billboard_19")) + found + "0x15\n"},
      {"refused open", "[Locked]\nVid=0x3A17\nPid=0x0108\nOpenable=0\n" + ours, 1, found + "0x03\n"},
      {"other driver", "[Other]\nVid=0x3A17\nPid=0x0108\nDriver=other\n" + ours, 1, found + "0x03\n"},
      {"descriptor fails", "[Mute]\nVid=0x3A17\nPid=0x0108\nFailRequest=get_descriptor,1\n" + ours, 1,
       "    Not_Our_billboard_0\n" + found + "0x03\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Bench(c.bench);
    EXPECT_EQ(Find(), c.result);
    EXPECT_EQ(Search_Lines(gOut), c.lines);
    if (c.result == 0) {
      EXPECT_TRUE(Nothing_Open());
    }
    Close_USB_Device(device_);
  }
}

// The shared-flash steps of the search for the first device.
TEST_F(DeviceSearch, SharedFlashSteps) {
  // vmm6 and dp set PDVMM6ShareSPI and PDDPShareSPI. index is the record searched for, and the
  // steps run only for index 1.
  struct Case {
    const char* name;
    uint8_t vmm6, dp, dbg, skipGpio, readVer, funcTest;
    uint32_t controlMode;
    uint8_t index;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"version query keeps GPIO8", 1, 0, 1, 0, 0, 0, 0x40010, 1, {"    No_Pull_Down2\n"}, {"Skip_GPIO8"}},
      {"register switch keeps GPIO8", 1, 0, 1, 0, 0, 0, 0x400000, 1, {"    No_Pull_Down2\n"}, {}},
      {"quiet without DbgMsg", 1, 0, 0, 0, 0, 0, 0x40010, 1, {}, {"No_Pull_Down"}},
      {"GPIO8 driven low", 1, 0, 1, 0, 0, 0, 0, 1, {}, {"No_Pull_Down", "Skip_GPIO8"}},
      {"GPIO8 control skipped", 1, 0, 0, 1, 0, 0, 0, 1, {"    Skip_GPIO8_Low_3\n"}, {}},
      {"function test", 1, 0, 1, 1, 0, 0x81, 0, 1, {"    No_Pull_Down1\n"}, {"Skip_GPIO8"}},
      {"VMM6 version read", 1, 0, 1, 1, 1, 0, 0, 1, {"    Skip_GPIO8_Low_3\n", "Get_VMM[1]_FW_Version\n"}, {}},
      {"VMM6 version query", 1, 0, 1, 0, 0, 0, 0x40080, 1, {"Get_VMM[1]_FW_Version\n"}, {"No_Pull_Down"}},
      {"DP version read", 0, 1, 1, 0, 1, 0, 0, 1, {"Get_DP_FW.\n"}, {"GPIO8", "Get_VMM"}},
      {"DP version query", 0, 1, 1, 0, 0, 0, 0x40040, 1, {"Get_DP_FW.\n"}, {}},
      {"DP not asked", 0, 1, 1, 0, 0, 0, 0x40010, 1, {}, {"Get_DP_FW"}},
      {"only the first device", 1, 1, 1, 1, 1, 0, 0, 2, {}, {"GPIO8", "Get_VMM", "Get_DP_FW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Bench("[D]\nVid=0x3A17\nPid=0x0108\nFlashSize=0x200000\n");
    // Record 2 copies record 1 so that a search for index 2 accepts the same device.
    gPdRec[2] = gPdRec[1];
    PDVMM6ShareSPI = c.vmm6;
    PDDPShareSPI = c.dp;
    DbgMsg = c.dbg;
    SkipGPIO8Ctl = c.skipGpio;
    ReadVerOnly = c.readVer;
    FuncTestOnly = c.funcTest;
    ControlMode = c.controlMode;
    gOut.clear();
    rom_ = 0;
    // closeAfter is 1, so every case must end with nothing open, as checked below.
    EXPECT_EQ(Find_Target_Device(device_, c.index, 0, &rom_, 1), 1);
    for (const std::string& s : c.present) EXPECT_NE(gOut.find(s), std::string::npos) << s;
    for (const std::string& s : c.absent) EXPECT_EQ(gOut.find(s), std::string::npos) << s;
    // GPIO8 low is a write of its register, made only where no step above holds it back.
    const bool gpio8 = c.vmm6 && c.index == 1 && !c.skipGpio && !c.funcTest && c.controlMode != 0x40010 &&
                       (c.controlMode & 0x600000) == 0;
    // The write of register 0x0002 appears in the request log only when gpio8 holds.
    EXPECT_EQ(Requests(sim_->At(0)).find("write_reg 0002\n") != std::string::npos, gpio8);
    EXPECT_TRUE(Nothing_Open());
  }
}

// Index 0, index 5 and a null ROM pointer are each refused before any device is opened.
TEST_F(DeviceSearch, BadArgumentsFindNothing) {
  Bench(kBench);
  rom_ = 0;
  EXPECT_EQ(Find_Target_Device(device_, 0, 0, &rom_, 0), 0);
  EXPECT_EQ(Find_Target_Device(device_, 5, 0, &rom_, 0), 0);
  EXPECT_EQ(Find_Target_Device(device_, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(gDeviceFound, 0);
  EXPECT_TRUE(Nothing_Open());
}

}  // namespace
