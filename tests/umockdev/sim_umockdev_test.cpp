// The simulator behind the bridge: what it does on its own (re-enumeration, power) reaches the
// libusb backend as it would from a real bus.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim_model.h"
#include "simulator.h"
#include "usb/libusb_backend.h"
#include "usb_bridge.h"
#include "win32/win_types.h"

namespace {

// One device in its firmware mode, with distinct firmware and ROM IDs, at a location that
// Parse_Location must accept.
const char* SimText =
    "[Device1]\nChip=0x0108\nVid=0x3A17\nPid=0x0101\nRomVid=0x3A17\nRomPid=0x0F00\nMode=firmware\n"
    "Location=Port_#0002.Hub_#0001\n";

std::u16string Path(const char* ids) {
  // Every path the test compares is built here, so two listings differ only in the IDs passed in.
  std::string s = std::string("\\\\?\\usb#") + ids + "#1-2#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  return std::u16string(s.begin(), s.end());
}

class SimOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    simulator_ = sim::Simulator::Load_Text(SimText, ".", &error);
    ASSERT_TRUE(simulator_) << error;
    bus_ = bridge::Bridge_Create();
    ASSERT_NE(bus_, nullptr);
    device_ = &simulator_->At(0);
    unsigned port = 0, hub = 0;
    // The simulator's location text gives the hub and port the bridge puts the device at.
    ASSERT_TRUE(bridge::Parse_Location(device_->Location(), &port, &hub));
    model_ = std::make_unique<bridge::SimModel>(device_, &simulator_->Lock(), bus_);
    ASSERT_TRUE(bridge::Bridge_Add_Device(bus_, model_.get(), hub, port));
    backend_ = usb::Make_Libusb_Backend();
  }
  void TearDown() override {
    // Teardown runs in reverse order: the bridge stops its worker before the model it calls is
    // freed, and the model goes before the simulator that it points into.
    backend_.reset();
    bridge::Bridge_Destroy(bus_);
    model_.reset();
    simulator_.reset();
  }
  // The paths listed now.
  std::vector<std::u16string> Listed() {
    std::vector<std::u16string> out;
    for (const auto& i : backend_->Enumerate()) out.push_back(i.Path);
    return out;
  }
  // Puts the register's low byte in Value's high byte, with sub-command 1 below it, and its high
  // byte in Index. For example, 0x0021 gives Value 0x2101 and Index 0.
  uint8_t Read_Reg(int c, uint16_t reg, bool* ok) {
    uint8_t value = 0;
    uint32_t n = 0, error = 0;
    *ok = backend_->ControlTransfer(c, {0xC0, 0xE0, static_cast<uint16_t>((reg & 0xFF) << 8 | 1),
                                        static_cast<uint16_t>(reg >> 8), 1}, &value, &n, &error);
    return value;
  }

  std::unique_ptr<sim::Simulator> simulator_;
  sim::Device* device_ = nullptr;
  bridge::Bridge* bus_ = nullptr;
  std::unique_ptr<bridge::SimModel> model_;
  std::unique_ptr<usb::Backend> backend_;
};

TEST_F(SimOnBridge, FollowsReenumerationAndPower) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(Listed(), V{Path("vid_3a17&pid_0101")});
  EXPECT_EQ(bridge::Bridge_Address(bus_, model_.get()), device_->Address());
  int c = 0;
  uint32_t error = 0;
  ASSERT_TRUE(backend_->Open(Path("vid_3a17&pid_0101"), &c, &error));
  ASSERT_TRUE(backend_->Claim(c, &error));
  bool ok = false;
  EXPECT_EQ(Read_Reg(c, 0x0021, &ok), device_->Address());
  EXPECT_TRUE(ok);

  // Back in the ROM code under its ROM IDs and a new address; the old handle is dead.
  device_->Reenumerate(sim::Mode::Rom, 9);
  // Settle waits, for at most 2000 ms of real time, until the bridge has acted on the change the
  // model reported, so the checks below see the bus as it is now.
  ASSERT_TRUE(bridge::Bridge_Settle(bus_, 2000));
  Read_Reg(c, 0x0021, &ok);
  EXPECT_FALSE(ok);
  // The dead handle is closed before c is reused for the node at the new address.
  backend_->Close(c);
  EXPECT_EQ(Listed(), V{Path("vid_3a17&pid_0f00")});
  EXPECT_EQ(bridge::Bridge_Address(bus_, model_.get()), 9u);
  ASSERT_TRUE(backend_->Open(Path("vid_3a17&pid_0f00"), &c, &error));
  ASSERT_TRUE(backend_->Claim(c, &error));
  EXPECT_EQ(Read_Reg(c, 0x0021, &ok), 9);
  EXPECT_TRUE(ok);

  // A power cut takes it off the bus, power brings it back as at start.
  device_->Power_Cut();
  ASSERT_TRUE(bridge::Bridge_Settle(bus_, 2000));
  Read_Reg(c, 0x0021, &ok);
  EXPECT_FALSE(ok);
  backend_->Close(c);
  // With the power cut the device is off the bus, so nothing is listed.
  EXPECT_TRUE(Listed().empty());
  device_->Power_On();
  ASSERT_TRUE(bridge::Bridge_Settle(bus_, 2000));
  EXPECT_EQ(Listed(), V{Path("vid_3a17&pid_0101")});
}

}  // namespace
