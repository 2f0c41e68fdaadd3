// The user-interface calls that need no window toolkit: the debugger output, the profile-file
// read and the device-interface notifications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/win_types.h"

// --- Debugger output ---
// The text of each call goes to the debug sink; the start sink writes it to standard error as a
// line of its own (there is no debugger to listen).
typedef void (*DebugSinkFn)(void* context, const std::u16string& text);
void Debug_Set_Sink(DebugSinkFn sink, void* context);
void OutputDebugStringW(LPCWSTR text);

// --- Profile files ---
// The value of key in [section] of file (UTF-8 text, section and key names without regard to
// case, the value trimmed of blanks and of one pair of enclosing quotes), else def. At most
// size - 1 characters are copied and the copy ends with a NUL; the result is the number copied,
// so a value that does not fit gives size - 1.
// A file over ProfileFileLimit bytes is not read: every lookup in it gives def.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                               LPCWSTR file);

// No profile file of ours comes near this size (the same bound as the settings file's); a larger
// one would cost its size twice over in memory for every lookup.
constexpr int64_t ProfileFileLimit = 16 * 1024 * 1024;
// True when file is a regular file of more than ProfileFileLimit bytes.
bool Profile_File_Too_Large(LPCWSTR file);

// Profile files read since the start, each whole, for tests: a lookup reads its file once.
uint64_t Profile_File_Reads();

// While one lives on the calling thread, each file is read once, at its first lookup, and a
// lookup asked again (a caller that retries with a larger buffer) takes the value found then.
class ProfileReadScope {
 public:
  ProfileReadScope();
  ~ProfileReadScope();
  ProfileReadScope(const ProfileReadScope&) = delete;
  ProfileReadScope& operator=(const ProfileReadScope&) = delete;
};

// --- Device-interface notifications ---
#define WM_DEVICECHANGE 0x0219u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_DEVICEINTERFACE 5u
#define DEVICE_NOTIFY_WINDOW_HANDLE 0u

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};

typedef void* HDEVNOTIFY;

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Arrivals and removals of USB device interfaces, from the USB backend's hotplug events, are
// posted to the window as WM_DEVICECHANGE (DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE, lParam
// 0: a posted message cannot carry the broadcast record). Only window recipients of the
// device-interface type are taken.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
