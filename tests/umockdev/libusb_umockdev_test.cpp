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

#include "stand_in_model.h"
#include "usb/libusb_backend.h"
#include "usb_bridge.h"
#include "win32/win_types.h"

namespace {

using bridge::Outcome;
using bridge::StandInModel;

const std::u16string Guid = u"#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

std::u16string Path_Of(const char* ids_and_instance) {
  std::string s = std::string("\\\\?\\usb#") + ids_and_instance;
  return std::u16string(s.begin(), s.end()) + Guid;
}

class LibusbOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    usb::Libusb_Set_Timeout_Ms(usb::LibusbDefaultTimeoutMs);
    bus_ = bridge::Bridge_Create();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    backend_.reset();  // before the testbed goes
    bridge::Bridge_Destroy(bus_);
    usb::Libusb_Set_Timeout_Ms(usb::LibusbDefaultTimeoutMs);
  }
  StandInModel* Add(unsigned hub, unsigned port, uint16_t pid = 0x0101) {
    models_.push_back(std::make_unique<StandInModel>(0x3A17, pid, 0x3A17, 0x0F00));
    EXPECT_TRUE(bridge::Bridge_Add_Device(bus_, models_.back().get(), hub, port));
    return models_.back().get();
  }
  usb::Backend& Backend() {
    if (!backend_) backend_ = usb::Make_Libusb_Backend();
    return *backend_;
  }
  // Opens and takes the device at path; 0 on failure.
  int Open(const std::u16string& path) {
    int connection = 0;
    uint32_t error = 0;
    if (!Backend().Open(path, &connection, &error)) return 0;
    if (!Backend().Claim(connection, &error)) {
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
  std::vector<std::unique_ptr<StandInModel>> models_;
  std::unique_ptr<usb::Backend> backend_;
};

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

TEST_F(LibusbOnBridge, DescriptorAndTransfersBothWays) {
  StandInModel* model = Add(1, 4);
  int c = Open(Path_Of("vid_3a17&pid_0101#1-4"));
  ASSERT_GT(c, 0);
  uint8_t d[18] = {};
  uint32_t error = 0;
  ASSERT_TRUE(Backend().DeviceDescriptor(c, d, &error));
  const uint8_t want[18] = {18, 1, 0x01, 0x02, 0, 0, 0, 64, 0x17, 0x3A, 0x01, 0x01, 0x04, 0x01, 1, 2, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(d, d + 18), std::vector<uint8_t>(want, want + 18));

  // Write register 0x1234, read it back, read the version; the setup fields arrive unchanged.
  uint32_t n = 9;
  uint8_t value = 0x5A;
  ASSERT_TRUE(Transfer(c, {0x40, 0xE0, 0x3402, 0x0012, 1}, &value, &n, &error));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(model->Register(0x1234), 0x5A);
  value = 0;
  ASSERT_TRUE(Transfer(c, {0xC0, 0xE0, 0x3401, 0x0012, 1}, &value, &n, &error));
  EXPECT_EQ(value, 0x5A);
  uint8_t version[4] = {};
  ASSERT_TRUE(Transfer(c, {0xC0, 0xE2, 0x0001, 0, 4}, version, &n, &error));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  auto log = model->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].RequestType, 0x40);
  EXPECT_EQ(log[0].Request, 0xE0);
  EXPECT_EQ(log[0].Value, 0x3402);
  EXPECT_EQ(log[0].Index, 0x0012);
  EXPECT_EQ(log[0].Length, 1);
  EXPECT_EQ(log[2].Request, 0xE2);
  EXPECT_EQ(log[2].Length, 4);
  Backend().Close(c);
}

}  // namespace
