// A simulated device opened through the Win32 stand-in, with the printed text captured: the
// bench of the transport, flash and flash-size tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/print.h"
#include "flows/process_state.h"
#include "sim_backend.h"
#include "simulator.h"
#include "usb/usb_backend.h"
#include "transport/usb_device.h"
#include "win32/win_clock.h"

// Each test gets its own simulator: SetUp loads a firmware-mode chip 0x0108 and opens it, TearDown
// undoes that, and Restart swaps in other simulator text in the middle of a test.
class TransportBench : public ::testing::Test {
 public:
  // One device; extra lines go into its section.
  static std::string Device_Text(const std::string& extra = "") {
    return "[Device1]\nChip=0x0108\nVid=0x3A17\nPid=0x5001\nRomVid=0x3A17\nRomPid=0x5000\n"
           "Mode=firmware\n" + extra;
  }

  // 0x200000 bytes is 2 MiB of flash.
  void SetUp() override { Start(Device_Text("FlashSize=0x200000\n")); }

  void TearDown() override { Stop(); }

  // The print sink points at out_ before the simulator loads, so text printed while loading is
  // captured too; a failed ASSERT here returns from Start only.
  void Start(const std::string& text, bool open = true) {
    Reset_Process_State();
    Clock_Set_Virtual(true);
    out_.clear();
    Print_Set_Sink(&TransportBench::Capture, &out_);
    std::string error;
    simulator_ = std::shared_ptr<sim::Simulator>(sim::Simulator::Load_Text(text, "", &error));
    ASSERT_TRUE(simulator_) << error;
    usb::Set_Backend(Sim_Make_Backend(simulator_));
    // With open false nothing is opened and the log is left alone, so a test can drive the open
    // itself.
    if (open) {
      ASSERT_EQ(Open_USB_Device(0, dev_, nullptr), S_OK);
      // Cleared so the log a test reads starts after the open's own requests.
      Dev().Clear_Log();
    }
  }

  // The handle is closed while the backend still exists, and the backend is removed before the
  // simulator it wraps is dropped.
  void Stop() {
    Close_USB_Device(dev_);
    usb::Set_Backend(nullptr);
    simulator_.reset();
    Reset_Process_State();
  }

  void Restart(const std::string& text, bool open = true) {
    Stop();
    Start(text, open);
  }

  sim::Device& Dev(size_t i = 0) { return simulator_->At(i); }
  WINUSB_INTERFACE_HANDLE H() { return dev_.WinUsbHandle; }
  std::vector<uint8_t>& FlashBytes() { return Dev().Flash_Bytes(0); }
  std::string Log() { return Dev().Log_Text(); }
  // Printed text since the last call.
  std::string Out() {
    // Swapping hands back the text and leaves out_ empty but still the sink's target.
    std::string s;
    s.swap(out_);
    return s;
  }
  uint32_t Count(sim::RequestKind kind) { return Dev().Request_Count(kind); }
  void Fail_Nth(sim::RequestKind kind, uint32_t nth, sim::Outcome as = sim::Outcome::Stall) {
    Dev().Add_Request_Fault({kind, nth, as});
  }

  std::shared_ptr<sim::Simulator> simulator_;
  UsbDevice dev_;

 private:
  static void Capture(void* context, const char* text, size_t length) {
    static_cast<std::string*>(context)->append(text, length);
  }
  std::string out_;
};
