/*
 * Keeps device information sets in a table keyed by handle values it hands out. Each set is a
 * snapshot of the backend's enumeration taken in SetupDiGetClassDevsW. SetupDiEnumDeviceInterfaces
 * marks an interface record with its member's index, and SetupDiGetDeviceInterfaceDetailW reads
 * that index back to copy the member's path. A set lives until SetupDiDestroyDeviceInfoList erases
 * it.
 */
#include "win32/setupapi.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "usb/usb_backend.h"
#include "win32/win_error.h"

const GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

namespace {

struct InfoSet {
  GUID InterfaceGuid;
  std::vector<usb::InterfaceInfo> Interfaces;
};

std::mutex g_mutex;
std::map<uintptr_t, InfoSet> g_sets;
// Handles start at 0x5000 and step by 4, so none is 0.
uintptr_t g_next = 0x5000;

bool Same_Guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

constexpr DWORD DETAIL_PATH_OFFSET = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  InfoSet set{};
  if (classGuid) set.InterfaceGuid = *classGuid;
  // Only USB device interfaces exist here, and only present ones.
  if ((flags & DIGCF_DEVICEINTERFACE) && classGuid && Same_Guid(*classGuid, GUID_DEVINTERFACE_USB_DEVICE))
    set.Interfaces = usb::Current_Backend().Enumerate();
  std::lock_guard<std::mutex> lock(g_mutex);
  uintptr_t h = g_next;
  g_next += 4;
  g_sets[h] = std::move(set);
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HDEVINFO>(h);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* interfaceGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_sets.find(reinterpret_cast<uintptr_t>(set));
  if (it == g_sets.end()) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!interfaceGuid || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    Stand_In_Fail(!interfaceGuid ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const InfoSet& s = it->second;
  if (!Same_Guid(*interfaceGuid, GUID_DEVINTERFACE_USB_DEVICE) || memberIndex >= s.Interfaces.size()) {
    Stand_In_Fail(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = *interfaceGuid;
  data->Flags = SPINT_ACTIVE;
  // Index plus one, so a record never filled in (Reserved 0) is refused by the detail call; member
  // 0 is stored as 1.
  data->Reserved = static_cast<ULONG_PTR>(memberIndex) + 1;  // which member of this set
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      DWORD* requiredSize, PSP_DEVINFO_DATA deviceInfo) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_sets.find(reinterpret_cast<uintptr_t>(set));
  if (it == g_sets.end()) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const InfoSet& s = it->second;
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > s.Interfaces.size()) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
    Stand_In_Fail(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const std::u16string& path = s.Interfaces[data->Reserved - 1].Path;
  // Fixed header up to DevicePath plus the path and its null: a 60-character path needs
  // DETAIL_PATH_OFFSET + 122 bytes.
  DWORD needed = DETAIL_PATH_OFFSET + static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
  // With a buffer, cbSize must be the fixed record's size and the buffer must hold at least one
  // character; without one, detailSize must be 0.
  if (detail ? (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
                detailSize < DETAIL_PATH_OFFSET + sizeof(WCHAR))
             : detailSize != 0) {
    Stand_In_Fail(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // Reported before the buffer check, so the first, buffer-less call of the two returns the size.
  if (requiredSize) *requiredSize = needed;
  if (!detail || detailSize < needed) {
    Stand_In_Fail(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  if (deviceInfo) {
    deviceInfo->ClassGuid = s.InterfaceGuid;
    // The member's index plus one, the same number the interface record carries.
    deviceInfo->DevInst = static_cast<DWORD>(data->Reserved);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_sets.erase(reinterpret_cast<uintptr_t>(set))) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

size_t SetupDi_Live_Count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sets.size();
}
