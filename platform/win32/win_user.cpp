#include "win32/win_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "usb/usb_backend.h"
#include "win32/win_error.h"
#include "win32/win_message.h"
#include "win32/win_path.h"
#include "win32/win_text.h"

namespace {

void Stderr_Sink(void*, const std::u16string& text) {
  std::string line = Wide_To_Utf8(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::mutex gDebugLock;
DebugSinkFn gDebugSink = Stderr_Sink;
void* gDebugContext = nullptr;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool Same_Name(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

std::u16string Trim(const std::u16string& s) {
  size_t b = s.find_first_not_of(u" \t\r");
  if (b == std::u16string::npos) return {};
  size_t e = s.find_last_not_of(u" \t\r");
  return s.substr(b, e - b + 1);
}

// The whole of a regular file. A named pipe, a folder or a device node reads as a missing file,
// and the open never waits for a pipe's writer.
bool Read_Regular_File(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[4096];
  ssize_t n = 0;
  while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
  close(fd);
  return ok && n == 0;
}

// The value of key in section, when the file, the section and the key are all there.
bool Find_Profile_Value(const std::u16string& section, const std::u16string& key, LPCWSTR file,
                        std::u16string* value) {
  std::string host;
  if (!file || !Resolve_Path(file, &host)) return false;
  std::string text;
  if (!Read_Regular_File(host, &text)) return false;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::u16string wide = Utf8_To_Wide(text);
  bool inSection = false;
  size_t pos = 0;
  while (pos <= wide.size()) {
    size_t end = wide.find(u'\n', pos);
    if (end == std::u16string::npos) end = wide.size();
    std::u16string line = Trim(wide.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      inSection = close != std::u16string::npos && Same_Name(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find(u'=');
    if (eq == std::u16string::npos || !Same_Name(Trim(line.substr(0, eq)), key)) continue;
    std::u16string v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    *value = v;
    return true;
  }
  return false;
}

struct Notification {
  HWND Window;
};

std::mutex gNotifyLock;
std::vector<Notification*> gNotifications;

void Post_Device_Change(bool arrived, const std::u16string&) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lock(gNotifyLock);
    for (Notification* n : gNotifications) windows.push_back(n->Window);
  }
  for (HWND w : windows) PostMessageW(w, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
}

}  // namespace

void Debug_Set_Sink(DebugSinkFn sink, void* context) {
  std::lock_guard<std::mutex> lock(gDebugLock);
  gDebugSink = sink ? sink : Stderr_Sink;
  gDebugContext = sink ? context : nullptr;
}

void OutputDebugStringW(LPCWSTR text) {
  std::u16string s = text ? std::u16string(text) : std::u16string();
  std::lock_guard<std::mutex> lock(gDebugLock);
  gDebugSink(gDebugContext, s);
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                               LPCWSTR file) {
  if (!buffer || size == 0) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string value;
  if (!section || !key || !Find_Profile_Value(section, key, file, &value)) {
    value = def ? std::u16string(def) : std::u16string();
    if (!section || !key) value.clear();
  }
  DWORD n = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
  std::copy(value.begin(), value.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  if (!recipient || !f || flags != DEVICE_NOTIFY_WINDOW_HANDLE || f->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ||
      f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* n = new Notification{static_cast<HWND>(recipient)};
  {
    std::lock_guard<std::mutex> lock(gNotifyLock);
    gNotifications.push_back(n);
  }
  // Every registration (re)binds the backend in use now, which a test may have replaced.
  usb::Current_Backend().SetHotplugCallback(Post_Device_Change);
  return n;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> lock(gNotifyLock);
  auto it = std::find(gNotifications.begin(), gNotifications.end(), static_cast<Notification*>(handle));
  if (it == gNotifications.end()) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete *it;
  gNotifications.erase(it);
  return TRUE;
}
