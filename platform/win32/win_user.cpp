#include "win32/win_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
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

bool Same_Name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

// The whole of a regular file of at most ProfileFileLimit bytes. A named pipe, a folder, a device
// node or a larger file reads as a missing file, and the open never waits for a pipe's writer.
bool Read_Regular_File(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= ProfileFileLimit;
  char buffer[64 * 1024];
  ssize_t n = 0;
  while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) {
    // A file that grows while it is read is held to the same bound.
    if (text->size() + static_cast<size_t>(n) > static_cast<size_t>(ProfileFileLimit)) ok = false;
    else text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) text->clear();
  return ok && n == 0;
}

// One pass over the text: the lines are looked at where they stand, nothing is copied but the
// value found.
bool Find_In_Text(const std::u16string& wide, const std::u16string& section, const std::u16string& key,
                  std::u16string* value) {
  const std::u16string_view all(wide);
  const auto trim = [](std::u16string_view s) {
    const size_t b = s.find_first_not_of(u" \t\r");
    if (b == std::u16string_view::npos) return std::u16string_view();
    return s.substr(b, s.find_last_not_of(u" \t\r") - b + 1);
  };
  bool inSection = false;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(u'\n', pos);
    if (end == std::u16string_view::npos) end = all.size();
    const std::u16string_view line = trim(all.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      const size_t close = line.find(u']');
      inSection = close != std::u16string_view::npos && Same_Name(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos || !Same_Name(trim(line.substr(0, eq)), key)) continue;
    std::u16string_view v = trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    *value = std::u16string(v);
    return true;
  }
  return false;
}

// The lookups of the ProfileReadScope on this thread: each file's text, converted once (absent
// when it could not be read), and each value asked for.
struct ScopeReading {
  bool Present = false;
  std::u16string Wide;
  std::map<std::pair<std::u16string, std::u16string>, std::optional<std::u16string>> Values;
};
thread_local int gProfileScopes = 0;
thread_local std::map<std::string, ScopeReading> gProfileReadings;

std::atomic<uint64_t> gProfileReads{0};

bool Read_Profile_Text(const std::string& host, std::u16string* wide) {
  ++gProfileReads;
  std::string text;
  if (!Read_Regular_File(host, &text)) return false;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  *wide = Utf8_To_Wide(text);
  return true;
}

// The value of key in section, when the file, the section and the key are all there: in `own`, or
// within a ProfileReadScope in the scope's reading (so that a lookup asked again copies nothing).
const std::u16string* Find_Profile_Value(const std::u16string& section, const std::u16string& key, LPCWSTR file,
                                         std::u16string* own) {
  std::string host;
  if (!file || !Resolve_Path(file, &host)) return nullptr;
  if (gProfileScopes == 0) {
    std::u16string wide;
    return Read_Profile_Text(host, &wide) && Find_In_Text(wide, section, key, own) ? own : nullptr;
  }
  auto [reading, added] = gProfileReadings.try_emplace(host);
  if (added) reading->second.Present = Read_Profile_Text(host, &reading->second.Wide);
  if (!reading->second.Present) return nullptr;
  auto [found, asked] = reading->second.Values.try_emplace({section, key});
  if (asked) {
    std::u16string v;
    if (Find_In_Text(reading->second.Wide, section, key, &v)) found->second = std::move(v);
  }
  return found->second ? &*found->second : nullptr;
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
  std::u16string own;
  const std::u16string* value = section && key ? Find_Profile_Value(section, key, file, &own) : nullptr;
  if (!value) {
    if (section && key && def) own = def;
    value = &own;
  }
  DWORD n = static_cast<DWORD>(std::min<size_t>(value->size(), size - 1));
  std::copy(value->begin(), value->begin() + n, buffer);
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

ProfileReadScope::ProfileReadScope() { ++gProfileScopes; }

ProfileReadScope::~ProfileReadScope() {
  if (--gProfileScopes == 0) gProfileReadings.clear();
}

bool Profile_File_Too_Large(LPCWSTR file) {
  std::string host;
  struct stat st {};
  return file && Resolve_Path(file, &host) && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size > ProfileFileLimit;
}

uint64_t Profile_File_Reads() { return gProfileReads; }
