/*
 * Finds the USB device interface at a given enumeration position through SetupAPI, copies its
 * path, and opens it as an overlapped file bound to WinUSB. Get_USB_Device_Path builds a fresh
 * present-device set on every call and destroys it on every exit, so a position names the same
 * device only while nothing is plugged in or removed between calls. Open_USB_Device fills a
 * UsbDevice record that Close_USB_Device later releases, with IsOpen marking whether both handles
 * are held.
 */
#include "transport/usb_device.h"

#include "win32/setupapi.h"
#include "win32/win_error.h"
#include "win32/win_file.h"

namespace {

// The result returned when the path had to be cut to fit the caller's buffer.
constexpr HRESULT kPathCut = static_cast<HRESULT>(0x8007007Au);

HRESULT Last_Error_Result() { return HRESULT_FROM_WIN32(GetLastError()); }

// Bounded copy of a zero-terminated wide string into a buffer given in bytes: what does not fit
// is cut, and the copy is always terminated.
HRESULT Copy_Wide_Bounded(WCHAR* dest, uint32_t destBytes, const WCHAR* src) {
  // Example: 10 bytes give 5 characters, so at most 4 are copied before the terminator. src[i]
  // after the loop is zero only when the whole string fit.
  uint32_t chars = destBytes / sizeof(WCHAR);
  if (chars == 0) return E_INVALIDARG;
  uint32_t i = 0;
  for (; i + 1 < chars && src[i] != 0; ++i) dest[i] = src[i];
  dest[i] = 0;
  return src[i] == 0 ? S_OK : kPathCut;
}

}  // namespace

HRESULT Get_USB_Device_Path(uint32_t index, WCHAR* path, uint32_t pathBytes, uint32_t* noMore) {
  if (noMore) *noMore = 0;

  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return Last_Error_Result();

  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof(iface);
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index, &iface)) {
    DWORD error = GetLastError();
    // Running past the last interface is told apart from other failures through noMore, so a walk
    // over positions can stop there.
    if (error == ERROR_NO_MORE_ITEMS && noMore) *noMore = 1;
    SetupDiDestroyDeviceInfoList(set);
    return HRESULT_FROM_WIN32(error);
  }

  // First call only asks for the size of the detail record.
  DWORD needed = 0;
  // This call is expected to fail with ERROR_INSUFFICIENT_BUFFER and report the size in needed;
  // any other error ends here.
  if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &needed, nullptr)) {
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) {
      SetupDiDestroyDeviceInfoList(set);
      return HRESULT_FROM_WIN32(error);
    }
  }

  auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(LocalAlloc(LMEM_FIXED, needed));
  if (!detail) {
    SetupDiDestroyDeviceInfoList(set);
    return E_OUTOFMEMORY;
  }
  // cbSize must be the fixed structure size, not the allocated size, because the API checks it
  // against its own record layout.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);

  HRESULT result;
  if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, &needed, nullptr)) {
    result = Last_Error_Result();
  } else {
    result = Copy_Wide_Bounded(path, pathBytes, detail->DevicePath);
  }

  LocalFree(detail);
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

HRESULT Open_USB_Device(uint32_t index, UsbDevice& device, uint32_t* noMore) {
  // Cleared first so that every early return leaves the record marked closed.
  device.IsOpen = 0;

  HRESULT result = Get_USB_Device_Path(index, device.DevicePath, sizeof(device.DevicePath), noMore);
  // Any failing HRESULT is negative, including the cut-path result, so a cut path is never opened.
  if (result < 0) return result;

  device.FileHandle = CreateFileW(device.DevicePath, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (device.FileHandle == INVALID_HANDLE_VALUE) return Last_Error_Result();

  if (!WinUsb_Initialize(device.FileHandle, &device.WinUsbHandle)) {
    result = Last_Error_Result();
    CloseHandle(device.FileHandle);
    device.FileHandle = INVALID_HANDLE_VALUE;
    device.WinUsbHandle = nullptr;
    return result;
  }

  device.IsOpen = 1;
  return S_OK;
}

void Close_USB_Device(UsbDevice& device) {
  // A closed record returns at once, so its handles are never freed twice.
  if (!device.IsOpen) return;
  WinUsb_Free(device.WinUsbHandle);
  CloseHandle(device.FileHandle);
  device.IsOpen = 0;
}
