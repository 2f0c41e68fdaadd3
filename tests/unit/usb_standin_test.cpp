// The SetupAPI, CreateFileW/CloseHandle, LocalAlloc and WinUSB stand-ins over the simulator
// backend, called the way the library's enumeration and open call them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "protocol/register_map.h"
#include "sim_backend.h"
#include "simulator.h"
#include "protocol/vendor_requests.h"
#include "win32/setupapi.h"
#include "win32/win_clock.h"
#include "win32/win_error.h"
#include "win32/win_file.h"
#include "win32/winusb.h"

namespace {

const char* kBench =
    "[Device1]\nChip=0x0108\nVid=0x3A17\nPid=0x0108\nRomVid=0x3A17\nRomPid=0x0103\n"
    "FlashSize=0x10000\nLocation=Port_#0003.Hub_#0002\nBcdDevice=0x0123\n"
    "[Device2]\nVid=0x046D\nPid=0xC52B\nDriver=other\n"
    "[Device3]\nVid=0x3A17\nPid=0x0108\nOpenable=0\nInstance=SN0042\n";

const char16_t kPath1[] = u"\\\\?\\usb#vid_3a17&pid_0108#5&2f1c3a0b&0&1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// The interface path at an enumeration index, with the two-call detail protocol.
DWORD Path_At(DWORD index, std::u16string* path) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return GetLastError();
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  DWORD result = 0;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index, &data)) {
    result = GetLastError();
  } else {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
    auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(LocalAlloc(LMEM_FIXED, size));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, &size, nullptr)) *path = detail->DevicePath;
    else result = GetLastError();
    LocalFree(detail);
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

struct Opened {
  HANDLE File = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE Usb = nullptr;
};

BOOL Open(const std::u16string& path, Opened* o) {
  o->File = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (o->File == INVALID_HANDLE_VALUE) return FALSE;
  if (!WinUsb_Initialize(o->File, &o->Usb)) {
    DWORD e = GetLastError();
    CloseHandle(o->File);
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

void Close(Opened* o) {
  WinUsb_Free(o->Usb);
  CloseHandle(o->File);
}

BOOL Read_Reg(WINUSB_INTERFACE_HANDLE h, uint16_t reg, uint8_t* value) {
  WINUSB_SETUP_PACKET s{REQ_TYPE_VENDOR_IN, REQ_COMMAND, Req_Split_Value(reg, CMD_READ_REG), Req_Split_Index(reg), 1};
  ULONG got = 0;
  return WinUsb_ControlTransfer(h, s, value, 1, &got, nullptr);
}

class UsbStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock_Set_Virtual(true);
    std::string error;
    sim_ = sim::Simulator::Load_Text(kBench, "", &error);
    ASSERT_TRUE(sim_) << error;
    usb::Set_Backend(Sim_Make_Backend(sim_));
    handles_ = Handle_Live_Count();
    blocks_ = LocalAlloc_Live_Count();
  }
  void TearDown() override {
    // Nothing the calls opened stays open.
    EXPECT_EQ(Handle_Live_Count(), handles_);
    EXPECT_EQ(WinUsb_Live_Count(), 0u);
    EXPECT_EQ(SetupDi_Live_Count(), 0u);
    EXPECT_EQ(LocalAlloc_Live_Count(), blocks_);
    usb::Set_Backend(nullptr);
  }
  sim::Device& Dev(size_t i) { return sim_->At(i); }

  std::shared_ptr<sim::Simulator> sim_;
  size_t handles_ = 0, blocks_ = 0;
};

TEST_F(UsbStandInTest, EnumeratesInFileOrderAndEndsWithNoMoreItems) {
  std::u16string p;
  ASSERT_EQ(Path_At(0, &p), 0u);
  EXPECT_EQ(p, kPath1);
  ASSERT_EQ(Path_At(1, &p), 0u);
  EXPECT_EQ(p, u"\\\\?\\usb#vid_046d&pid_c52b#5&2f1c3a0b&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  ASSERT_EQ(Path_At(2, &p), 0u);
  EXPECT_EQ(p, u"\\\\?\\usb#vid_3a17&pid_0108#SN0042#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  EXPECT_EQ(Path_At(3, &p), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(Path_At(100, &p), ERROR_NO_MORE_ITEMS);
  // A device off the bus is not listed; the ones behind it move up.
  Dev(0).Power_Cut();
  ASSERT_EQ(Path_At(0, &p), 0u);
  EXPECT_EQ(p.substr(0, 25), u"\\\\?\\usb#vid_046d&pid_c52b");
  EXPECT_EQ(Path_At(2, &p), ERROR_NO_MORE_ITEMS);
  // Other classes, or device sets without interfaces, list nothing.
  GUID other = GUID_DEVINTERFACE_USB_DEVICE;
  other.Data1 ^= 1;
  for (DWORD flags : {DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, DIGCF_PRESENT}) {
    HDEVINFO set = SetupDiGetClassDevsW(flags & DIGCF_DEVICEINTERFACE ? &other : &GUID_DEVINTERFACE_USB_DEVICE,
                                        nullptr, nullptr, flags);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(set);
  }
}

TEST_F(UsbStandInTest, DetailSizeProtocolAndSizeChecks) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  EXPECT_EQ(data.Flags, SPINT_ACTIVE);

  const std::u16string path = kPath1;
  const DWORD needed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * 2;
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), 8u);
  std::vector<uint8_t> buf(needed + 16, 0xCC);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buf.data());
  struct Case {
    const char* what;
    bool with_buffer;
    DWORD cb_size, size;
    DWORD error;  // 0: success
  } cases[] = {
      {"size query", false, 0, 0, ERROR_INSUFFICIENT_BUFFER},
      {"size without buffer", false, 0, 10, ERROR_INVALID_USER_BUFFER},
      {"cbSize of the whole buffer", true, needed, needed, ERROR_INVALID_USER_BUFFER},
      {"cbSize too small", true, 4, needed, ERROR_INVALID_USER_BUFFER},
      {"buffer below the record", true, 8, 5, ERROR_INVALID_USER_BUFFER},
      {"buffer one character short", true, 8, needed - 2, ERROR_INSUFFICIENT_BUFFER},
      {"exact buffer", true, 8, needed, 0},
  };
  for (const Case& c : cases) {
    detail->cbSize = c.cb_size;
    DWORD required = 0;
    SetLastError(0);
    BOOL ok = SetupDiGetDeviceInterfaceDetailW(set, &data, c.with_buffer ? detail : nullptr, c.size,
                                               &required, nullptr);
    EXPECT_EQ(ok, c.error == 0) << c.what;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    if (c.error != ERROR_INVALID_USER_BUFFER) {
      EXPECT_EQ(required, needed) << c.what;
    }
  }
  EXPECT_EQ(std::u16string(detail->DevicePath), path);
  // The information set is gone after destroy.
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(UsbStandInTest, EachSetKeepsTheListOfItsMoment) {
  HDEVINFO before = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  Dev(1).Power_Cut();
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(before, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 2, &data));
  std::u16string p;
  EXPECT_EQ(Path_At(2, &p), ERROR_NO_MORE_ITEMS);  // a new walk sees the change at once
  SetupDiDestroyDeviceInfoList(before);
}

TEST_F(UsbStandInTest, OpenReadsDescriptorAndRegisters) {
  Opened o;
  ASSERT_TRUE(Open(kPath1, &o)) << GetLastError();
  USB_DEVICE_DESCRIPTOR d{};
  ULONG got = 0;
  ASSERT_TRUE(WinUsb_GetDescriptor(o.Usb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, reinterpret_cast<PUCHAR>(&d),
                                   sizeof d, &got));
  EXPECT_EQ(got, 18u);
  EXPECT_EQ(d.idVendor, 0x3A17);
  EXPECT_EQ(d.idProduct, 0x0108);
  EXPECT_EQ(d.bcdDevice, 0x0123);
  uint8_t mode = 0;
  ASSERT_TRUE(Read_Reg(o.Usb, REG_CHIP_MODE, &mode));
  EXPECT_EQ(mode, 0xFF);
  EXPECT_EQ(GetLastError(), 0u);
  // The data stage must fit the buffer; overlapped transfers are not offered.
  WINUSB_SETUP_PACKET s{REQ_TYPE_VENDOR_IN, REQ_SPI_READ, 0x0003, 0, 8};
  uint8_t small[4];
  EXPECT_FALSE(WinUsb_ControlTransfer(o.Usb, s, small, sizeof small, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  OVERLAPPED ov{};
  EXPECT_FALSE(WinUsb_ControlTransfer(o.Usb, s, small, 8, &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Dev(0).Log_Text(),
            "get_descriptor 80 06 0100 0000 0012 < 12 01 01 02 11 00 00 40 17 3A 08 01 23 01 01 02 00 01\n"
            "read_reg C0 E0 1801 0000 0001 < FF\n");
  Close(&o);
  // Used after close, both handles are refused.
  EXPECT_FALSE(Read_Reg(o.Usb, REG_CHIP_MODE, &mode));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(o.File));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(UsbStandInTest, InterfacesThatCannotBeOpenedLeaveNoHandle) {
  struct Case {
    size_t index;
    DWORD error;
  } cases[] = {
      {1, ERROR_NOT_SUPPORTED},  // bound to another driver: WinUSB cannot take it
      {2, ERROR_ACCESS_DENIED},  // the open itself is refused
  };
  for (const Case& c : cases) {
    Opened o;
    SetLastError(0);
    EXPECT_FALSE(Open(Dev(c.index).Interface_Path(), &o));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_LT(HRESULT_FROM_WIN32(GetLastError()), 0);
    EXPECT_EQ(Handle_Live_Count(), handles_);
  }
  // Paths that are not present interfaces.
  HANDLE h = CreateFileW(u"C:\\Setting.ini", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::u16string gone = Dev(0).Interface_Path();
  Dev(0).Power_Cut();
  Opened o;
  EXPECT_FALSE(Open(gone, &o));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(UsbStandInTest, StallTimeoutAndUnplugFailWithTheirOwnErrors) {
  struct Case {
    const char* what;
    std::function<void(sim::Device&)> arrange;
    uint8_t request;
    DWORD error;
    uint64_t min_us;
  } cases[] = {
      {"stall", [](sim::Device&) {}, 0x99, ERROR_GEN_FAILURE, 0},
      {"time-out", [](sim::Device& d) { d.Add_Request_Fault({sim::RequestKind::SpiRead, 1, sim::Outcome::Timeout}); },
       REQ_SPI_READ, ERROR_SEM_TIMEOUT, sim::TRANSFER_TIMEOUT_US},
      {"unplug", [](sim::Device& d) { d.Power_Cut(); }, REQ_SPI_READ, ERROR_DEVICE_NOT_CONNECTED, 0},
  };
  for (const Case& c : cases) {
    Dev(0).Power_On();
    Opened o;
    ASSERT_TRUE(Open(kPath1, &o)) << c.what;
    c.arrange(Dev(0));
    WINUSB_SETUP_PACKET s{REQ_TYPE_VENDOR_IN, c.request, 0x0003, 0, 4};
    uint8_t buf[4];
    ULONG got = 77;
    uint64_t t0 = Clock_Now_Us();
    SetLastError(0);
    EXPECT_FALSE(WinUsb_ControlTransfer(o.Usb, s, buf, sizeof buf, &got, nullptr)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
    EXPECT_GE(Clock_Now_Us() - t0, c.min_us) << c.what;
    Close(&o);
  }
}

TEST_F(UsbStandInTest, HandleOfADeviceThatLeftStaysDead) {
  std::vector<std::u16string> events;
  usb::Current_Backend().SetHotplugCallback([&](bool arrived, const std::u16string& path) {
    events.push_back((arrived ? u"+" : u"-") + path);
  });
  Opened old;
  ASSERT_TRUE(Open(kPath1, &old));
  Dev(0).Power_Cut();
  Dev(0).Power_On();
  uint8_t v = 0;
  EXPECT_FALSE(Read_Reg(old.Usb, REG_CHIP_MODE, &v));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  Opened fresh;
  ASSERT_TRUE(Open(kPath1, &fresh));
  EXPECT_TRUE(Read_Reg(fresh.Usb, REG_CHIP_MODE, &v));
  // Re-enumeration under the ROM IDs: the old handle dies, the new path opens.
  Dev(0).Reenumerate(sim::Mode::Rom);
  EXPECT_FALSE(Read_Reg(fresh.Usb, REG_CHIP_MODE, &v));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  std::u16string rom;
  ASSERT_EQ(Path_At(0, &rom), 0u);
  EXPECT_EQ(rom, u"\\\\?\\usb#vid_3a17&pid_0103#5&2f1c3a0b&0&1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  Opened in_rom;
  ASSERT_TRUE(Open(rom, &in_rom));
  EXPECT_TRUE(Read_Reg(in_rom.Usb, REG_RUN_STATE, &v));
  EXPECT_EQ(v, 0x00);
  Close(&in_rom);
  Close(&fresh);
  Close(&old);
  EXPECT_EQ(events, (std::vector<std::u16string>{u"-" + std::u16string(kPath1), u"+" + std::u16string(kPath1),
                                                 u"-" + std::u16string(kPath1), u"+" + rom}));
  usb::Current_Backend().SetHotplugCallback(nullptr);
}

TEST_F(UsbStandInTest, LocationTextByInstance) {
  std::vector<usb::InterfaceInfo> list = usb::Current_Backend().Enumerate();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].InstanceId, u"USB\\VID_3A17&PID_0108\\5&2f1c3a0b&0&1");
  std::u16string text;
  ASSERT_TRUE(usb::Current_Backend().Location(list[0].InstanceId, &text));
  EXPECT_EQ(text, u"Port_#0003.Hub_#0002");
  // As the registry key is built from the path: upper-cased IDs, instance as it stands.
  ASSERT_TRUE(usb::Current_Backend().Location(u"VID_3A17&PID_0108\\SN0042", &text));
  EXPECT_EQ(text, u"Port_#0003.Hub_#0001");
  EXPECT_FALSE(usb::Current_Backend().Location(u"VID_3A17&PID_0108\\nothing", &text));
}

TEST(LocalAllocTest, FixedBlocksZeroedAndFailures) {
  size_t live = LocalAlloc_Live_Count();
  auto* p = static_cast<uint8_t*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::count(p, p + 64, 0), 64);
  EXPECT_EQ(LocalAlloc_Live_Count(), live + 1);
  EXPECT_EQ(LocalFree(p), nullptr);
  EXPECT_EQ(LocalAlloc_Live_Count(), live);
  int foreign = 0;
  EXPECT_EQ(LocalFree(&foreign), &foreign);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  LocalAlloc_Fail_Next();
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(SimFactoryTest, SimulatorFileNamedByTheEnvironment) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "kestrivon_sim_factory";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream(dir / "bench.ini") << "[Device1]\nVid=0x3A17\nPid=0x0108\nFlash=dev1.bin\nFlashSize=0x1000\n";
    std::ofstream(dir / "bad.ini") << "[Device1]\nVid=0x3A17\n";
  }
  Sim_Register_Backend();
  setenv("KESTRIVON_SIM", (dir / "bench.ini").c_str(), 1);
  usb::Set_Backend(nullptr);
  std::vector<usb::InterfaceInfo> list = usb::Current_Backend().Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Vid, 0x3A17);
  EXPECT_TRUE(fs::exists(dir / "dev1.bin"));  // flash path relative to the simulator file
  setenv("KESTRIVON_SIM", (dir / "bad.ini").c_str(), 1);
  usb::Set_Backend(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(usb::Current_Backend().Enumerate().empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestrivon-sim: " + (dir / "bad.ini").string() + ": line 2: [Device1] needs Vid and Pid\n");
  unsetenv("KESTRIVON_SIM");
  usb::Set_Backend(nullptr);
  usb::Register_Simulator_Factory(nullptr);
  fs::remove_all(dir);
}

}  // namespace
