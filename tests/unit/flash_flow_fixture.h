// A simulated PD controller with its flash, opened through the Win32 stand-in, the printed text
// captured, and the firmware files of the shared-flash flows built in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checksum.h"
#include "print.h"
#include "process_state.h"
#include "sim_backend.h"
#include "simulator.h"
#include "temp_folder.h"
#include "usb/usb_backend.h"
#include "usb_device.h"
#include "win32/win_clock.h"

inline void Flow_Capture_Print(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

struct FlowSim {
  std::unique_ptr<TempFolder> Folder;
  std::shared_ptr<sim::Simulator> Sim;
  sim::Device* Dev = nullptr;
  UsbDevice Usb;
  std::string Out;

  // Fresh process state, virtual clock, a working folder of its own, printing into Out, and one
  // device in ROM code with a flash of `flashSize` bytes (blank), opened.
  void Start(uint32_t flashSize) {
    Reset_Process_State();
    Clock_Set_Virtual(true);
    Folder = std::make_unique<TempFolder>();
    Out.clear();
    Print_Set_Sink(Flow_Capture_Print, &Out);
    char text[200];
    snprintf(text, sizeof text,
             "[Device1]\nChip=0x0108\nVid=0x3A17\nPid=0x5A01\nMode=rom\nFlashSize=0x%X\n", flashSize);
    std::string error;
    Sim = sim::Simulator::Load_Text(text, "", &error);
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
  void Stop() {
    Close_USB_Device(Usb);
    usb::Set_Backend(nullptr);
    Sim.reset();
    Dev = nullptr;
    Reset_Process_State();
    Folder.reset();
  }
  WINUSB_INTERFACE_HANDLE Handle() const { return Usb.WinUsbHandle; }
  std::vector<uint8_t>& Flash() { return Dev->FlashBytes(0); }

  // Flash addresses of the requests of one kind in the log, in order.
  std::vector<uint32_t> Addresses(sim::RequestKind kind) const {
    std::vector<uint32_t> out;
    for (const sim::LogEntry& e : Dev->Log())
      if (e.Kind == kind) out.push_back(static_cast<uint32_t>(e.Setup.Index) << 8 | e.Setup.Value >> 8);
    return out;
  }
  // Count of erases, page programs and status writes: the requests that change the flash.
  size_t Writes() const {
    return Dev->RequestCount(sim::RequestKind::SpiSectorErase) +
           Dev->RequestCount(sim::RequestKind::SpiChipErase) +
           Dev->RequestCount(sim::RequestKind::SpiPageProgram) +
           Dev->RequestCount(sim::RequestKind::SpiWriteStatus);
  }
};

// Deterministic filler, different for each seed.
inline std::vector<uint8_t> Pattern_Bytes(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

inline void Store_Image_Crc16(std::vector<uint8_t>& image) {
  const uint16_t crc = GetCrc16(image.data(), static_cast<int32_t>(image.size() - 2));
  image[image.size() - 2] = static_cast<uint8_t>(crc);
  image[image.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

inline std::string As_Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline bool Flash_Holds(const std::vector<uint8_t>& flash, uint32_t address,
                        const std::vector<uint8_t>& bytes) {
  return address + bytes.size() <= flash.size() &&
         std::equal(bytes.begin(), bytes.end(), flash.begin() + address);
}

// Every byte outside [begin, end) ranges is as in `before`.
inline bool Same_Outside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                         std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  if (before.size() != after.size()) return false;
  for (size_t i = 0; i < before.size(); ++i) {
    bool inside = false;
    for (auto& r : ranges) inside = inside || (i >= r.first && i < r.second);
    if (!inside && before[i] != after[i]) return false;
  }
  return true;
}
