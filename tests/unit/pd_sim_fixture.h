// One simulated PD controller opened through the Win32 stand-in, the printed text captured, and
// PD images built in memory: the common ground of the PD update and version reader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checksum.h"
#include "fw_file_version.h"
#include "print.h"
#include "process_state.h"
#include "sim_backend.h"
#include "simulator.h"
#include "usb/usb_backend.h"
#include "usb_device.h"
#include "win32/win_clock.h"

inline void Capture_Print(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

struct SimPd {
  std::shared_ptr<sim::Simulator> Sim;
  sim::Device* Dev = nullptr;
  UsbDevice Usb;
  std::string Out;

  // Fresh process state, virtual clock, printing into Out, and the device of `simText` opened.
  void Start(const std::string& simText) {
    Reset_Process_State();
    Clock_Set_Virtual(true);
    Print_Set_Sink(Capture_Print, &Out);
    std::string error;
    Sim = sim::Simulator::Load_Text(simText, ".", &error);
    ASSERT_TRUE(Sim) << error;
    Dev = &Sim->At(0);
    usb::Set_Backend(Sim_Make_Backend(Sim));
    Reopen();
  }
  // After a power cut and power on, the old handle is dead: open the device again.
  void Reopen() {
    Close_USB_Device(Usb);
    ASSERT_EQ(Open_USB_Device(0, Usb, nullptr), S_OK);
  }
  void Stop() {
    Close_USB_Device(Usb);
    usb::Set_Backend(nullptr);
    Sim.reset();
    Reset_Process_State();
  }
  WINUSB_INTERFACE_HANDLE Handle() const { return Usb.WinUsbHandle; }
  std::vector<uint8_t>& Flash() { return Dev->FlashBytes(0); }

  // Flash addresses of the erases and page programs in the request log, in order.
  std::vector<uint32_t> Addresses(sim::RequestKind kind) const {
    std::vector<uint32_t> out;
    for (const sim::LogEntry& e : Dev->Log())
      if (e.Kind == kind) out.push_back(static_cast<uint32_t>(e.Setup.Index) << 8 | e.Setup.Value >> 8);
    return out;
  }
};

inline void Store_Crc16(std::vector<uint8_t>& image) {
  const uint16_t crc = GetCrc16(image.data(), static_cast<int32_t>(image.size() - 2));
  image[image.size() - 2] = static_cast<uint8_t>(crc);
  image[image.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

// A PD or DP image of `size` bytes: first byte 0x02, the header at 0x1003 with the version
// (its first byte is the type byte) and vendor IDs, content from `seed`, the CRC-16 at the end.
inline std::vector<uint8_t> Make_Image(uint32_t size, const uint8_t version[4], uint16_t vid, uint32_t seed,
                                       uint16_t pid = 0x5A01) {
  std::vector<uint8_t> image(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  image[0] = FW_IMAGE_FIRST_BYTE;
  if (size >= FW_HEADER_OFFSET + FW_HDR_SIZE) {
    uint8_t* h = image.data() + FW_HEADER_OFFSET;
    for (int i = 0; i < 4; ++i) h[FW_HDR_VERSION + i] = version[i];
    h[FW_HDR_VID] = static_cast<uint8_t>(vid);
    h[FW_HDR_VID + 1] = static_cast<uint8_t>(vid >> 8);
    h[FW_HDR_PID] = static_cast<uint8_t>(pid);
    h[FW_HDR_PID + 1] = static_cast<uint8_t>(pid >> 8);
    h[FW_HDR_VID2] = 0x11;
    h[FW_HDR_VID2 + 1] = 0x47;
  }
  if (size >= 2) Store_Crc16(image);
  return image;
}

inline bool Copy_Holds(const std::vector<uint8_t>& flash, uint32_t address, const std::vector<uint8_t>& image) {
  return address + image.size() <= flash.size() &&
         std::equal(image.begin(), image.end(), flash.begin() + address);
}
