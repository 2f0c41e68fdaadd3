/*
 * Issues WinUSB interface handles over opened device files and carries control transfers and
 * descriptor reads to the USB backend. WinUsb_Initialize claims the file's connection before
 * recording the file under a new handle. Every later call resolves handle to file to connection
 * again through Connection_Of, so a handle fails once its file is closed, even before WinUsb_Free.
 * Failures set the last error, and successful initialize and transfer calls reset it to
 * ERROR_SUCCESS.
 */
#include "win32/winusb.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "usb/usb_backend.h"
#include "win32/win_error.h"

// The backends' errors become last errors unchanged: they must be the Win32 codes.
static_assert(usb::USB_ERROR_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND);
static_assert(usb::USB_ERROR_ACCESS_DENIED == ERROR_ACCESS_DENIED);
static_assert(usb::USB_ERROR_INVALID_HANDLE == ERROR_INVALID_HANDLE);
static_assert(usb::USB_ERROR_NOT_ENOUGH_MEMORY == ERROR_NOT_ENOUGH_MEMORY);
static_assert(usb::USB_ERROR_GEN_FAILURE == ERROR_GEN_FAILURE);
static_assert(usb::USB_ERROR_NOT_SUPPORTED == ERROR_NOT_SUPPORTED);
static_assert(usb::USB_ERROR_INVALID_PARAMETER == ERROR_INVALID_PARAMETER);
static_assert(usb::USB_ERROR_SEM_TIMEOUT == ERROR_SEM_TIMEOUT);
static_assert(usb::USB_ERROR_DEVICE_NOT_CONNECTED == ERROR_DEVICE_NOT_CONNECTED);

namespace {

// Guards g_interfaces and g_next, and is released before any backend call.
std::mutex g_mutex;
std::map<uintptr_t, HANDLE> g_interfaces;  // interface handle -> the file it was made on
// Interface handles count up from here in steps of four, so none is null.
uintptr_t g_next = 0x9000;

// The backend connection under an interface handle, or 0 with the last error set.
int Connection_Of(WINUSB_INTERFACE_HANDLE h) {
  HANDLE file;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_interfaces.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_interfaces.end()) {
      Stand_In_Fail(ERROR_INVALID_HANDLE);
      return 0;
    }
    file = it->second;
  }
  int connection = Usb_File_Connection(file);  // 0 once the file handle is closed
  if (!connection) Stand_In_Fail(ERROR_INVALID_HANDLE);
  return connection;
}

}  // namespace

BOOL WinUsb_Initialize(HANDLE deviceHandle, PWINUSB_INTERFACE_HANDLE interfaceHandle) {
  if (!interfaceHandle) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int connection = Usb_File_Connection(deviceHandle);
  if (!connection) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint32_t error = 0;
  // A claim that fails issues no handle, and the backend's code becomes the last error as it
  // stands.
  if (!usb::Current_Backend().Claim(connection, &error)) {
    Stand_In_Fail(error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  uintptr_t h = g_next;
  // Each success issues a fresh handle, even for a file already initialized, so several handles
  // may share one connection.
  g_next += 4;
  g_interfaces[h] = deviceHandle;
  *interfaceHandle = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(h);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Only forgets the handle; neither the backend claim nor the file is touched.
BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_interfaces.erase(reinterpret_cast<uintptr_t>(interfaceHandle))) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interfaceHandle, WINUSB_SETUP_PACKET setup,
                            PUCHAR buffer, ULONG bufferLength, PULONG lengthTransferred,
                            LPOVERLAPPED overlapped) {
  // Zeroed first so that every failure reports no bytes moved.
  if (lengthTransferred) *lengthTransferred = 0;
  int connection = Connection_Of(interfaceHandle);
  if (!connection) return FALSE;
  // Checked after the handle, so a bad handle reports ERROR_INVALID_HANDLE even when an OVERLAPPED
  // is passed.
  if (overlapped) {
    Stand_In_Fail(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The data stage must fit the caller's buffer.
  if (setup.Length && (!buffer || bufferLength < setup.Length)) {
    // With Length 64 and bufferLength 32, the call fails before any transfer. With Length 0, a
    // null buffer is allowed.
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  usb::SetupPacket s{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
  uint32_t transferred = 0, error = 0;
  if (!usb::Current_Backend().ControlTransfer(connection, s, buffer, &transferred, &error)) {
    Stand_In_Fail(error);
    return FALSE;
  }
  if (lengthTransferred) *lengthTransferred = transferred;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR descriptorType, UCHAR index,
                          USHORT languageId, PUCHAR buffer, ULONG bufferLength,
                          PULONG lengthTransferred) {
  if (lengthTransferred) *lengthTransferred = 0;
  int connection = Connection_Of(interfaceHandle);
  if (!connection) return FALSE;
  if (!buffer || bufferLength == 0) {
    Stand_In_Fail(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  uint32_t error = 0;
  uint32_t got = 0;
  if (descriptorType == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
    uint8_t d[18];
    if (!usb::Current_Backend().DeviceDescriptor(connection, d, &error)) {
      Stand_In_Fail(error);
      return FALSE;
    }
    // The backend fills all 18 bytes; a buffer of 8 receives the first 8, and lengthTransferred
    // says 8.
    got = std::min<ULONG>(bufferLength, sizeof d);
    std::memcpy(buffer, d, got);
  } else {
    // Other descriptors go as the standard request.
    USHORT length = static_cast<USHORT>(std::min<ULONG>(bufferLength, 0xFFFF));
    // wLength holds 16 bits, hence the clamp above. 0x80 is a device-to-host standard request and
    // 0x06 is GET_DESCRIPTOR. wValue takes the type in its high byte, so configuration descriptor
    // 0 is 0x0200.
    usb::SetupPacket s{0x80, 0x06, static_cast<uint16_t>(descriptorType << 8 | index), languageId, length};
    if (!usb::Current_Backend().ControlTransfer(connection, s, buffer, &got, &error)) {
      Stand_In_Fail(error);
      return FALSE;
    }
  }
  if (lengthTransferred) *lengthTransferred = got;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Counts handles not yet freed, including those whose file is closed.
size_t WinUsb_Live_Count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_interfaces.size();
}
