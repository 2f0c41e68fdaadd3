/*
 * Answers registry opens and value reads for USB device instance keys from the USB backend's
 * current device list, and stores nothing but open handles. RegOpenKeyExW files the backend's own
 * spelling of a present device's instance ID under a new numeric handle. RegQueryValueExW copies
 * that ID out under the mutex, then asks the backend for the text without holding the mutex.
 */
#include "win32/win_registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "usb/usb_backend.h"
#include "win32/win_error.h"

namespace {

// Handles are numbers counted up from here in steps of four and cast to HKEY, so the first one
// issued is kKeyBase + 4.
constexpr uintptr_t kKeyBase = 0x7E600000u;
constexpr char16_t kEnumUsb[] = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";

std::mutex g_mutex;
std::map<uintptr_t, std::u16string> g_keys;  // open key -> the backend's instance ID
uintptr_t g_next = kKeyBase;

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Key and value names are not case-sensitive.
bool Same_Name(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

LSTATUS Fail(DWORD error) {
  Stand_In_Fail(error);
  return static_cast<LSTATUS>(error);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr || lpSubKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  // Only HKEY_LOCAL_MACHINE is a root here, so any other root, including a handle from an earlier
  // open, gives not found rather than an invalid handle.
  if (hKey != HKEY_LOCAL_MACHINE) return Fail(ERROR_FILE_NOT_FOUND);
  if (samDesired & ~(KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY)) return Fail(ERROR_ACCESS_DENIED);

  std::u16string path(lpSubKey);
  std::u16string prefix(kEnumUsb);
  // A path that is the prefix alone, or shorter, names no device.
  if (path.size() <= prefix.size() || !Same_Name(path.substr(0, prefix.size()), prefix))
    return Fail(ERROR_FILE_NOT_FOUND);
  // The device's instance key exists while the device is present.
  std::u16string instance = u"USB\\" + path.substr(prefix.size());
  for (const usb::InterfaceInfo& info : usb::Current_Backend().Enumerate()) {
    if (!Same_Name(info.InstanceId, instance) && !Same_Name(info.InstanceId, path.substr(prefix.size())))
      continue;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Each open issues a fresh handle, even for a device already open, so every handle needs its
    // own RegCloseKey.
    g_next += 4;
    g_keys[g_next] = info.InstanceId;
    *phkResult = reinterpret_cast<HKEY>(g_next);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  }
  return Fail(ERROR_FILE_NOT_FOUND);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string instance;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_keys.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == g_keys.end()) return Fail(ERROR_INVALID_HANDLE);
    instance = it->second;
  }
  const bool location = lpValueName != nullptr && Same_Name(lpValueName, u"LocationInformation");
  const bool paths = lpValueName != nullptr && Same_Name(lpValueName, u"LocationPaths");
  usb::Backend& backend = usb::Current_Backend();
  std::u16string text;
  if (!(location && backend.Location(instance, &text)) &&
      !(paths && backend.LocationPaths(instance, &text) && !text.empty()))
    return Fail(ERROR_FILE_NOT_FOUND);
  // LocationPaths is a list of texts (REG_MULTI_SZ), one here: its terminator, then the list's.
  if (paths) text += u'\0';
  const DWORD type = paths ? REG_MULTI_SZ : REG_SZ;

  // The byte count includes the final NUL. A REG_SZ of 5 characters takes 12 bytes; a
  // LocationPaths entry abc becomes abc plus two NULs, which is 10 bytes.
  DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (lpType != nullptr) *lpType = type;
  if (lpData == nullptr) {
    if (lpcbData != nullptr) *lpcbData = size;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  }
  // A short buffer is left untouched and gets back the needed size, so the caller can retry with
  // that many bytes.
  if (*lpcbData < size) {
    *lpcbData = size;
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(lpData, text.data(), size);
  *lpcbData = size;
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY hKey) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_keys.erase(reinterpret_cast<uintptr_t>(hKey)) == 0) return Fail(ERROR_INVALID_HANDLE);
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}
