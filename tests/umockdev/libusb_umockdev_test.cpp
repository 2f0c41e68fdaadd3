// The libusb backend against device models on a umockdev testbed: real usbfs ioctls, answered by
// the bridge. The binary runs under umockdev-wrapper (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim_model.h"
#include "simulator.h"
#include "stand_in_model.h"
#include "usb/libusb_backend.h"
#include "usb/usb_location.h"
#include "usb_bridge.h"
#include "win32/win_types.h"

namespace {

using bridge::StandInModel;
using sim::Outcome;

// Appended to every device path that Path_Of builds.
const std::u16string Guid = u"#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

std::u16string Path_Of(const char* ids_and_instance) {
  std::string s = std::string("\\\\?\\usb#") + ids_and_instance;
  return std::u16string(s.begin(), s.end()) + Guid;
}

// Each test gets a fresh bridge and simulator; devices are added to both, and the libusb backend
// is made only on first use through Backend().
class LibusbOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timeout is reset here and in TearDown so the 100 ms that FailuresEndOnlyTheirTransfer
    // sets cannot reach another test.
    usb::Libusb_Set_Timeout_Ms(usb::LibusbDefaultTimeoutMs);
    bus_ = bridge::Bridge_Create();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    backend_.reset();  // before the testbed goes
    // The bridge goes before sims_ is cleared, since it was handed raw pointers to those models.
    bridge::Bridge_Destroy(bus_);
    sims_.clear();
    usb::Libusb_Set_Timeout_Ms(usb::LibusbDefaultTimeoutMs);
  }
  // A simulated device at hub (bus) and port.
  sim::Device* Add(unsigned hub, unsigned port, uint16_t pid = 0x0101, bool winusb = true) {
    sim::DeviceConfig config;
    // Numbers run 1, 2, 3 in the order of adding, giving the names Device1, Device2 and so on.
    config.Number = static_cast<int>(simulator_.Count()) + 1;
    config.Name = "Device" + std::to_string(config.Number);
    config.Chip = 0x0108;
    config.Vid = config.RomVid = 0x3A17;
    config.Pid = pid;
    config.RomPid = 0x0F00;
    config.BcdDevice = 0x0104;
    config.WinUsb = winusb;
    char location[32];
    // Port first, then hub, four digits each: Add(1, 3) gives Port_#0003.Hub_#0001.
    std::snprintf(location, sizeof location, "Port_#%04u.Hub_#%04u", port, hub);
    config.Location = location;
    std::string error;
    sim::Device* device = simulator_.Add(config, &error);
    // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function returning
    // void; on failure nullptr comes back to the test.
    EXPECT_NE(device, nullptr) << error;
    if (!device) return nullptr;
    // The model shares the simulator's lock, under which Current_Identity reads the device.
    sims_.push_back(std::make_unique<bridge::SimModel>(device, &simulator_.Lock(), bus_));
    EXPECT_TRUE(bridge::Bridge_Add_Device(bus_, sims_.back().get(), hub, port));
    // Binding usbhid puts a kernel driver on the interface, the case that
    // DeviceServedByAnotherDriverIsSkipped checks.
    if (!winusb) bridge::Bridge_Bind_Driver(bus_, sims_.back().get(), "usbhid");
    return device;
  }
  // A simulated device at a port path ("1-2.1"), behind the hubs on the way.
  sim::Device* Add_At(const std::string& portPath, uint16_t pid) {
    sim::DeviceConfig config;
    config.Number = static_cast<int>(simulator_.Count()) + 1;
    config.Name = "Device" + std::to_string(config.Number);
    config.Vid = config.RomVid = 0x3A17;
    config.Pid = pid;
    config.RomPid = 0x0F00;
    config.PortPath = portPath;
    std::string error;
    sim::Device* device = simulator_.Add(config, &error);
    EXPECT_NE(device, nullptr) << error;
    if (!device) return nullptr;
    usb::PortPath at;
    // The path is widened byte by byte and parsed into the usb::PortPath that places the device on
    // the bridge.
    EXPECT_TRUE(usb::Parse_Port_Path(std::u16string(portPath.begin(), portPath.end()), &at));
    sims_.push_back(std::make_unique<bridge::SimModel>(device, &simulator_.Lock(), bus_));
    EXPECT_TRUE(bridge::Bridge_Add_Device_At(bus_, sims_.back().get(), at));
    return device;
  }
  // The small stand-in model, which leaves the bus on its reset requests.
  StandInModel* Add_Stand_In(unsigned hub, unsigned port) {
    // Firmware IDs 3A17:0101 and ROM IDs 3A17:0F00, as the paths the tests open show.
    models_.push_back(std::make_unique<StandInModel>(0x3A17, 0x0101, 0x3A17, 0x0F00));
    EXPECT_TRUE(bridge::Bridge_Add_Device(bus_, models_.back().get(), hub, port));
    return models_.back().get();
  }
  usb::Backend& Backend() {
    // Made lazily, so it exists only once a test uses it; TearDown drops it before the bridge.
    if (!backend_) backend_ = usb::Make_Libusb_Backend();
    return *backend_;
  }
  // Opens and takes the device at path; 0 on failure.
  int Open(const std::u16string& path) {
    int connection = 0;
    uint32_t error = 0;
    // Any failure gives 0, so the tests take a connection greater than 0 as opened.
    if (!Backend().Open(path, &connection, &error)) return 0;
    if (!Backend().Claim(connection, &error)) {
      // Closed on a failed claim so no half-open connection is left behind.
      Backend().Close(connection);
      return 0;
    }
    return connection;
  }
  bool Transfer(int connection, usb::SetupPacket setup, uint8_t* data, uint32_t* transferred, uint32_t* error) {
    *error = 0;
    return Backend().ControlTransfer(connection, setup, data, transferred, error);
  }

  bridge::Bridge* bus_ = nullptr;
  sim::Simulator simulator_;
  std::vector<std::unique_ptr<bridge::SimModel>> sims_;
  std::vector<std::unique_ptr<StandInModel>> models_;
  std::unique_ptr<usb::Backend> backend_;
};

// Devices are added out of order; the list comes back sorted by bus, then port: 1-1, 1-3, 2-2.
TEST_F(LibusbOnBridge, EnumeratesInTopologyOrderWithLocation) {
  Add(2, 2, 0x0202);
  Add(1, 3, 0x0103);
  Add(1, 1, 0x0101);
  auto list = Backend().Enumerate();
  ASSERT_EQ(list.size(), 3u);
  const struct {
    const char* path;
    const char16_t* instance;
    uint16_t pid;
    const char16_t* location;
  } expected[] = {
      {"vid_3a17&pid_0101#1-1", u"USB\\VID_3A17&PID_0101\\1-1", 0x0101, u"Port_#0001.Hub_#0001"},
      {"vid_3a17&pid_0103#1-3", u"USB\\VID_3A17&PID_0103\\1-3", 0x0103, u"Port_#0003.Hub_#0001"},
      {"vid_3a17&pid_0202#2-2", u"USB\\VID_3A17&PID_0202\\2-2", 0x0202, u"Port_#0002.Hub_#0002"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].Path, Path_Of(expected[i].path)) << i;
    EXPECT_EQ(list[i].InstanceId, expected[i].instance) << i;
    EXPECT_EQ(list[i].Vid, 0x3A17);
    EXPECT_EQ(list[i].Pid, expected[i].pid);
    std::u16string text;
    ASSERT_TRUE(Backend().Location(list[i].InstanceId, &text)) << i;
    EXPECT_EQ(text, expected[i].location) << i;
  }
}

// Two hubs on bus 1 with a device at port 1 of each: the hubs are listed too (the hub driver
// has them, so they are never taken), the devices share their location text, and only the
// LocationPaths tell them apart.
TEST_F(LibusbOnBridge, TwoHubsOnOneBusShareALocationNotAPath) {
  Add_At("1-3.1", 0x0101);
  Add_At("1-2.1", 0x0102);
  auto list = Backend().Enumerate();
  const struct {
    const char* path;
    const char16_t* location;
    const char16_t* paths;
    bool takes;
  } expected[] = {
      {"vid_0000&pid_0009#1-2", u"Port_#0002.Hub_#0001", u"USBROOT(1)#USB(2)", false},
      {"vid_3a17&pid_0102#1-2.1", u"Port_#0001.Hub_#0001", u"USBROOT(1)#USB(2)#USB(1)", true},
      {"vid_0000&pid_0009#1-3", u"Port_#0003.Hub_#0001", u"USBROOT(1)#USB(3)", false},
      {"vid_3a17&pid_0101#1-3.1", u"Port_#0001.Hub_#0001", u"USBROOT(1)#USB(3)#USB(1)", true},
  };
  // Four entries: each device and the hub in front of it, sorted by port path, with each hub
  // before the device behind it.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].Path, Path_Of(expected[i].path));
    std::u16string location, paths;
    ASSERT_TRUE(Backend().Location(list[i].InstanceId, &location));
    ASSERT_TRUE(Backend().LocationPaths(list[i].InstanceId, &paths));
    EXPECT_EQ(location, expected[i].location);
    EXPECT_EQ(paths, expected[i].paths);
    const int c = Open(list[i].Path);
    EXPECT_EQ(c != 0, expected[i].takes);
    if (c) Backend().Close(c);
  }
}

TEST_F(LibusbOnBridge, DescriptorAndTransfersBothWays) {
  sim::Device* device = Add(1, 4);
  int c = Open(Path_Of("vid_3a17&pid_0101#1-4"));
  ASSERT_GT(c, 0);
  uint8_t d[18] = {};
  uint32_t error = 0;
  ASSERT_TRUE(Backend().DeviceDescriptor(c, d, &error));
  // A standard device descriptor with multi-byte fields low byte first: bcdUSB 0x0200, a 64-byte
  // endpoint 0, VID 0x3A17 as 17 3A, PID 0x0101, bcdDevice 0x0104 as 04 01, string indexes 1, 2
  // and 0, and one configuration.
  const uint8_t want[18] = {18, 1, 0x01, 0x02, 0, 0, 0, 64, 0x17, 0x3A, 0x01, 0x01, 0x04, 0x01, 1, 2, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(d, d + 18), std::vector<uint8_t>(want, want + 18));

  // Write three registers from 0x1230 up, read them back; setup and data arrive unchanged.
  uint32_t n = 99;
  uint8_t out[3] = {0x5A, 0xA5, 0x3C};
  // Request type 0x40 is a vendor request from host to device; the 0xC0 of the read is the same
  // toward the host.
  ASSERT_TRUE(Transfer(c, {0x40, 0xE0, 0x3004, 0x0012, 3}, out, &n, &error));
  // n was 99 before the call, so 3 shows the backend wrote the count.
  EXPECT_EQ(n, 3u);
  // The second of the three bytes, 0xA5, sits one above the first at 0x1231.
  EXPECT_EQ(device->Reg(0x1231), 0xA5);
  uint8_t in[3] = {};
  ASSERT_TRUE(Transfer(c, {0xC0, 0xE0, 0x3003, 0x0012, 3}, in, &n, &error));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(out, out + 3));
  // No data stage at all.
  ASSERT_TRUE(Transfer(c, {0x40, 0xD4, 0x0006, 0, 0}, nullptr, &n, &error));
  // With no data stage the count is 0, even though n still held 3 from the read.
  EXPECT_EQ(n, 0u);
  // Each log line echoes request type, request, value, index and length in hex, then the bytes
  // that went out (>) or came in (<).
  EXPECT_EQ(device->Log_Text(),
            "write_block 40 E0 3004 0012 0003 > 5A A5 3C\n"
            "read_block C0 E0 3003 0012 0003 < 5A A5 3C\n"
            "spi_command 40 D4 0006 0000 0000\n");
  Backend().Close(c);
}

TEST_F(LibusbOnBridge, FailuresEndOnlyTheirTransfer) {
  usb::Libusb_Set_Timeout_Ms(100);  // the default is 5 s; the mapping does not depend on it
  const struct {
    Outcome outcome;
    uint32_t error;
    bool device_stays;
  } cases[] = {
      {Outcome::Stall, ERROR_GEN_FAILURE, true},
      {Outcome::Timeout, ERROR_SEM_TIMEOUT, true},
      {Outcome::Gone, ERROR_DEVICE_NOT_CONNECTED, false},  // unplugged with the request in flight
  };
  unsigned port = 1;
  // Each case takes its own port, 1, 2 and 3, so the device a Gone case unplugs does not touch the
  // next case.
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.outcome));
    sim::Device* device = Add(1, port);
    char name[64];
    std::snprintf(name, sizeof name, "vid_3a17&pid_0101#1-%u", port++);
    int c = Open(Path_Of(name));
    ASSERT_GT(c, 0);
    device->Set_Reg(0x0021, 0x42);
    uint8_t value = 9;
    uint32_t n = 77, error = 0;
    // With nth 1 only the first ReadReg request fails, so the second request on the same handle
    // below is not faulted.
    device->Add_Request_Fault({sim::RequestKind::ReadReg, 1, k.outcome});
    EXPECT_FALSE(Transfer(c, {0xC0, 0xE0, 0x2101, 0x0000, 1}, &value, &n, &error));
    EXPECT_EQ(error, k.error);
    // n started at 77, so 0 shows a failed transfer reports no bytes.
    EXPECT_EQ(n, 0u);
    // The next request on the same handle: answered, or refused because the device is gone.
    bool ok = Transfer(c, {0xC0, 0xE0, 0x2101, 0x0000, 1}, &value, &n, &error);
    EXPECT_EQ(ok, k.device_stays);
    if (ok) {
      EXPECT_EQ(n, 1u);
      EXPECT_EQ(value, 0x42);
    } else {
      EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
    }
    Backend().Close(c);
    // The bus is left to settle so that a removal has reached the enumeration before the list is
    // checked.
    ASSERT_TRUE(bridge::Bridge_Settle(bus_, 2000));
    bool listed = false;
    for (const auto& i : Backend().Enumerate()) listed |= i.Path == Path_Of(name);
    EXPECT_EQ(listed, k.device_stays);
  }
  // The 100 ms setting holds through every case; TearDown restores the default.
  EXPECT_EQ(usb::Libusb_Timeout_Ms(), 100u);
}

// The device leaves the bus while it answers a request: the request succeeds, the device comes
// back under its ROM IDs.
TEST_F(LibusbOnBridge, ReenumeratesAfterSwitchToRomCode) {
  StandInModel* model = Add_Stand_In(1, 2);
  const std::u16string firmware = Path_Of("vid_3a17&pid_0101#1-2");
  const std::u16string rom = Path_Of("vid_3a17&pid_0f00#1-2");
  int c = Open(firmware);
  ASSERT_GT(c, 0);
  unsigned before = bridge::Bridge_Address(bus_, model);
  uint32_t n = 0, error = 0;
  ASSERT_TRUE(Transfer(c, {0x40, 0xC0, 0, 0, 0}, nullptr, &n, &error));
  ASSERT_TRUE(bridge::Bridge_Settle(bus_, 2000));
  EXPECT_TRUE(model->In_Rom());
  // The old handle is dead; the device is back under its ROM IDs, a new address, the same port.
  uint8_t value = 0;
  EXPECT_FALSE(Transfer(c, {0xC0, 0xE0, 0xF701, 0x0000, 1}, &value, &n, &error));
  EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
  Backend().Close(c);
  unsigned after = bridge::Bridge_Address(bus_, model);
  EXPECT_NE(after, before);
  EXPECT_NE(after, 0u);
  auto list = Backend().Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Path, rom);
  std::u16string text;
  ASSERT_TRUE(Backend().Location(list[0].InstanceId, &text));
  EXPECT_EQ(text, u"Port_#0002.Hub_#0001");
  uint32_t open_error = 0;
  int stale = 0;
  // The firmware path no longer exists, so opening it fails with ERROR_FILE_NOT_FOUND rather than
  // a disconnect.
  EXPECT_FALSE(Backend().Open(firmware, &stale, &open_error));
  EXPECT_EQ(open_error, ERROR_FILE_NOT_FOUND);
  c = Open(rom);
  ASSERT_GT(c, 0);
  uint8_t d[18];
  ASSERT_TRUE(Backend().DeviceDescriptor(c, d, &error));
  // Bytes 10 and 11 of the descriptor are idProduct, low byte first.
  EXPECT_EQ(d[10] | d[11] << 8, 0x0F00);
  ASSERT_TRUE(Transfer(c, {0xC0, 0xE0, 0xF701, 0x0000, 1}, &value, &n, &error));
  EXPECT_EQ(value & 0x80, 0);  // runs its ROM code
  Backend().Close(c);
}

TEST_F(LibusbOnBridge, HotplugReportsRemovalAndArrival) {
  StandInModel* model = Add_Stand_In(1, 1);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::u16string>> events;
  // Events are kept under m because the test reads them while the callback may still add to them.
  Backend().SetHotplugCallback([&](bool arrived, const std::u16string& path) {
    std::lock_guard<std::mutex> lock(m);
    events.emplace_back(arrived, path);
    cv.notify_all();
  });
  // Waits up to 5 seconds for at least count events; it returns false on timeout, which the
  // ASSERTs below turn into a failure.
  auto wait_for = [&](size_t count) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
  };
  int c = Open(Path_Of("vid_3a17&pid_0101#1-1"));
  ASSERT_GT(c, 0);
  uint32_t n = 0, error = 0;
  ASSERT_TRUE(Transfer(c, {0x40, 0xC0, 0, 0, 0}, nullptr, &n, &error));
  Backend().Close(c);
  ASSERT_TRUE(wait_for(2));
  // Unplugging adds the third event, the removal of the ROM path.
  bridge::Bridge_Unplug(bus_, model);
  ASSERT_TRUE(wait_for(3));
  Backend().SetHotplugCallback(nullptr);
  std::lock_guard<std::mutex> lock(m);
  const std::vector<std::pair<bool, std::u16string>> want = {
      {false, Path_Of("vid_3a17&pid_0101#1-1")},
      {true, Path_Of("vid_3a17&pid_0f00#1-1")},
      {false, Path_Of("vid_3a17&pid_0f00#1-1")},
  };
  EXPECT_EQ(events, want);
}

TEST_F(LibusbOnBridge, DeviceServedByAnotherDriverIsSkipped) {
  sim::Device* device = Add(1, 1, 0x0101, false);
  int c = 0;
  uint32_t error = 0;
  // Open succeeds; only the claim runs into the bound driver.
  ASSERT_TRUE(Backend().Open(Path_Of("vid_3a17&pid_0101#1-1"), &c, &error));
  // Debug output is on only around Claim, so the captured stderr holds just the skip message.
  setenv("KESTRIVON_USB_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Backend().Claim(c, &error));
  std::string said = testing::internal::GetCapturedStderr();
  unsetenv("KESTRIVON_USB_DEBUG");
  EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
  EXPECT_EQ(said, "kestrivon-usb: 1-1 skipped: a kernel driver is bound to interface 0\n");
  Backend().Close(c);
  EXPECT_EQ(device->Log_Text(), "");  // nothing was sent to it
}

TEST_F(LibusbOnBridge, CostPerControlTransfer) {
  Add(1, 1);
  int c = Open(Path_Of("vid_3a17&pid_0101#1-1"));
  ASSERT_GT(c, 0);
  // 500 reads of a 32-byte block; the mean time of one read is printed and stored with
  // RecordProperty in the test's result record.
  constexpr int Rounds = 500;
  uint8_t block[32];
  uint32_t n = 0, error = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Rounds; ++i) ASSERT_TRUE(Transfer(c, {0xC0, 0xE0, 0x3003, 0x0012, 32}, block, &n, &error));
  // The total in microseconds is divided by Rounds: 1 s over 500 rounds would read 2000 us each.
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / Rounds;
  std::printf("control transfer through umockdev: %.0f us each (%d rounds)\n", us, Rounds);
  RecordProperty("us_per_transfer", static_cast<int>(us));
  Backend().Close(c);
  EXPECT_LT(us, 20000.0);  // a sanity bound only; the figure is for the record
}

}  // namespace
