// The bench under the flow tests: one simulated PD controller opened through the Win32 stand-in,
// the printed text captured, and the byte helpers that images and flash checks are made of.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "noise_bytes.h"
#include "sim_backend.h"
#include "simulator.h"
#include "usb/usb_backend.h"
#include "transport/usb_device.h"
#include "win32/win_clock.h"

inline void Bench_Capture_Print(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

struct SimBench {
  std::shared_ptr<sim::Simulator> Sim;
  sim::Device* Dev = nullptr;
  UsbDevice Usb;
  std::string Out;

  // Fresh process state, virtual clock, printing into Out, and the first device of `simText`
  // (flash files relative to `folder`) opened.
  void Open(const std::string& simText, const char* folder) {
    Reset_Process_State();
    Clock_Set_Virtual(true);
    Print_Set_Sink(Bench_Capture_Print, &Out);
    std::string error;
    Sim = sim::Simulator::Load_Text(simText, folder, &error);
    ASSERT_TRUE(Sim) << error;
    Dev = &Sim->At(0);
    usb::Set_Backend(Sim_Make_Backend(Sim));
    Reopen();
  }
  // After a power cut and power on the old handle is dead: open the device again.
  void Reopen() {
    Close_USB_Device(Usb);
    ASSERT_EQ(Open_USB_Device(0, Usb, nullptr), S_OK);
  }
  void Close() {
    Close_USB_Device(Usb);
    usb::Set_Backend(nullptr);
    Sim.reset();
    Dev = nullptr;
    Reset_Process_State();
  }
  WINUSB_INTERFACE_HANDLE Handle() const { return Usb.WinUsbHandle; }
  std::vector<uint8_t>& Flash() { return Dev->Flash_Bytes(0); }

  // Flash addresses of the requests of one kind in the log, in order.
  std::vector<uint32_t> Addresses(sim::RequestKind kind) const {
    std::vector<uint32_t> out;
    for (const sim::LogEntry& e : Dev->Log())
      if (e.Kind == kind) out.push_back(static_cast<uint32_t>(e.Setup.Index) << 8 | e.Setup.Value >> 8);
    return out;
  }
};


inline std::string As_Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The CRC-16 of all but the last two bytes, stored low byte first in those two.
inline void Store_Crc16(std::vector<uint8_t>& image) {
  const uint16_t crc = GetCrc16(image.data(), static_cast<int32_t>(image.size() - 2));
  image[image.size() - 2] = static_cast<uint8_t>(crc);
  image[image.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

inline bool Flash_Holds(const std::vector<uint8_t>& flash, uint32_t address,
                        const std::vector<uint8_t>& bytes) {
  return address + bytes.size() <= flash.size() &&
         std::equal(bytes.begin(), bytes.end(), flash.begin() + address);
}
