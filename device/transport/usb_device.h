// The open device record and the walk over the present USB device interfaces.
//
// The device is not looked for by an interface class of its own: every present USB device interface
// is tried by its position in the enumeration, opened as a file and handed to WinUSB. One that
// is bound to another driver simply fails to open; the device search decides from the
// descriptor which opened device is the wanted one.
#pragma once

#include <cstdint>

#include "win32/win_types.h"
#include "win32/winusb.h"

// Wide characters of UsbDevice.DevicePath, terminator included.
constexpr uint32_t UsbDevicePathChars = 260;

struct UsbDevice {
  uint32_t IsOpen = 0;                          // 1 while both handles below are valid
  WINUSB_INTERFACE_HANDLE WinUsbHandle = nullptr;  // first argument of every device request
  HANDLE FileHandle = INVALID_HANDLE_VALUE;     // the interface path opened as a file
  WCHAR DevicePath[UsbDevicePathChars] = {};    // zero-terminated interface path
};

// Copies the interface path at enumeration position `index` into `path` (pathBytes bytes).
// `noMore`, when given, is set to 1 when no interface sits at that position (else 0).
// Returns S_OK, HRESULT_FROM_WIN32 of the failing call, E_OUTOFMEMORY, 0x8007007A (the path
// was cut to fit) or E_INVALIDARG (the buffer holds fewer than 2 bytes).
HRESULT Get_USB_Device_Path(uint32_t index, WCHAR* path, uint32_t pathBytes, uint32_t* noMore);

// Opens the interface at `index` and binds WinUSB to it. On any failure IsOpen stays 0 and no
// handle is left open.
HRESULT Open_USB_Device(uint32_t index, UsbDevice& device, uint32_t* noMore);

// Frees the WinUSB handle and closes the file of an open record; a closed record is left alone.
void Close_USB_Device(UsbDevice& device);
