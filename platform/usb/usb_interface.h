// The small interface that the SetupAPI, CreateFileW and WinUSB stand-ins sit on, and that each
// backend implements: libusb (real devices, usb/libusb_backend.h) and the device simulator. The
// one in use is chosen in usb/usb_backend.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace usb {

// One present USB device interface.
struct InterfaceInfo {
  std::u16string Path;       // Windows-style interface path (\\?\usb#vid_xxxx&pid_xxxx#...#{GUID})
  std::u16string InstanceId;  // USB\VID_xxxx&PID_xxxx\<serial or location>, the registry key below Enum
  uint16_t Vid = 0;
  uint16_t Pid = 0;
};

struct SetupPacket {
  uint8_t RequestType = 0;
  uint8_t Request = 0;
  uint16_t Value = 0;
  uint16_t Index = 0;
  uint16_t Length = 0;
};

// The errors a backend reports. They are the Win32 error codes of the same names, which the
// stand-in's calls pass on unchanged as their last error (win32/winusb.cpp checks the numbers).
enum UsbError : uint32_t {
  USB_ERROR_FILE_NOT_FOUND = 2,
  USB_ERROR_ACCESS_DENIED = 5,
  USB_ERROR_INVALID_HANDLE = 6,
  USB_ERROR_NOT_ENOUGH_MEMORY = 8,
  USB_ERROR_GEN_FAILURE = 31,
  USB_ERROR_NOT_SUPPORTED = 50,
  USB_ERROR_INVALID_PARAMETER = 87,
  USB_ERROR_SEM_TIMEOUT = 121,
  USB_ERROR_DEVICE_NOT_CONNECTED = 1167,
};

// Results: true for success; on failure *error holds one of the non-zero errors above.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::vector<InterfaceInfo> Enumerate() = 0;
  // Opens the interface at path as a file (CreateFileW). Returns a connection number > 0.
  virtual bool Open(const std::u16string& path, int* connection, uint32_t* error) = 0;
  // Binds the WinUSB function to an open connection (WinUsb_Initialize).
  virtual bool Claim(int connection, uint32_t* error) = 0;
  virtual bool ControlTransfer(int connection, const SetupPacket& setup, uint8_t* data,
                               uint32_t* transferred, uint32_t* error) = 0;
  virtual bool DeviceDescriptor(int connection, uint8_t descriptor[18], uint32_t* error) = 0;
  virtual void Close(int connection) = 0;
  // LocationInformation text of a device instance (the registry value below Enum\USB\...).
  virtual bool Location(const std::u16string& instance_id, std::u16string* text) = 0;
  // LocationPaths text of a device instance (Location_Paths_Text): the whole way from the bus to
  // the device, which no two present devices share. false when the backend cannot tell.
  virtual bool LocationPaths(const std::u16string& /*instance_id*/, std::u16string* /*text*/) { return false; }
  // Arrival (true) and removal (false) of interfaces; the callback may run on another thread.
  virtual void SetHotplugCallback(std::function<void(bool arrived, const std::u16string& path)> cb) = 0;
};

}  // namespace usb
