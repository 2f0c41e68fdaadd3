/*
 * Delivers posted window messages either inside this process or to another one. Register_Window
 * keeps a table of local windows guarded by gWindowLock, and PostMessageW looks there first and
 * calls the window's queue function under the lock. Otherwise PostMessageW sends one fixed-size
 * WireMessage datagram to the Unix socket named after the handle in the per-user folder. The
 * receiving side binds that socket with Listener_Open, waits with Listener_Read and removes the
 * socket file with Listener_Close. Sender and listener both require the folder to be a directory
 * owned by the effective user with mode exactly 0700.
 */
#include "win32/win_message.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "win32/win_error.h"

namespace {

// One datagram per message, fixed widths so both ends agree whatever their build.
struct WireMessage {
  // Marks a datagram as one of ours; Listener_Read drops any datagram whose magic or length
  // differs.
  uint32_t Magic;
  uint32_t Msg;
  uint64_t WParam;
  int64_t LParam;
};
constexpr uint32_t kWireMagic = 0x4B574D31;  // "KWM1"

// Entry of the local window table: the handle, plus the queue function and context that
// PostMessageW calls for it.
struct LocalWindow {
  HWND Window;
  WindowQueueFn Queue;
  void* Context;
};

// Guards gWindows for registering, unregistering and the in-process delivery in PostMessageW.
std::mutex gWindowLock;
std::vector<LocalWindow> gWindows;

// Checks that the folder is a real directory of ours with mode 0700; anything else might let
// another user read or spoof our messages.
DWORD Check_Folder(const std::string& folder) {
  struct stat st;
  // lstat, not stat, so a symbolic link in the folder's place is judged as a link and refused
  // rather than followed.
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so a 1700 folder is refused just
  // as a 0755 one is.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

DWORD Ensure_Folder(const std::string& folder) {
  // The 0700 given to mkdir is reduced by the umask, hence the chmod; an existing folder goes
  // straight to the same check.
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must be exactly 0700.
    if (chmod(folder.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
  } else if (errno != EEXIST) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  }
  return Check_Folder(folder);
}

bool Fill_Address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path of exactly sizeof(sun_path) characters
  // is refused.
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a live listener holds the socket at path.
bool Someone_Listens(const sockaddr_un& addr) {
  // Probe: connecting a datagram socket succeeds only when a socket is bound at that path, while a
  // leftover socket file with no owner gives ECONNREFUSED.
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool live = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  close(s);
  return live;
}

}  // namespace

// Duplicates are refused, so the first match that PostMessageW and Unregister_Window find is the
// only entry for that handle.
BOOL Register_Window(HWND window, WindowQueueFn queue, void* context) {
  if (!window || !queue) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(gWindowLock);
  for (const LocalWindow& w : gWindows) {
    if (w.Window == window) {
      Stand_In_Fail(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
  }
  gWindows.push_back({window, queue, context});
  return TRUE;
}

void Unregister_Window(HWND window) {
  std::lock_guard<std::mutex> lock(gWindowLock);
  // Handles are unique in the table, so removing the first match removes the entry; an unknown
  // handle is ignored.
  for (size_t i = 0; i < gWindows.size(); ++i) {
    if (gWindows[i].Window == window) {
      gWindows.erase(gWindows.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

std::string Message_Folder_Path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR is used; an empty or relative value falls back to a /tmp
  // folder named after the effective uid.
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/kestrivon";
  return "/tmp/kestrivon-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::string Message_Socket_Path(HWND window) {
  char name[32];
  // The handle's pointer value in hex names the socket, so 0x1A2B gives "/hwnd-1A2B". The 32 bytes
  // hold the prefix and the 16 digits of a 64-bit value.
  std::snprintf(name, sizeof(name), "/hwnd-%llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  return Message_Folder_Path() + name;
}

BOOL PostMessageW(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!window) {
    Stand_In_Fail(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(gWindowLock);
    for (const LocalWindow& w : gWindows) {
      if (w.Window == window) {
        // The queue runs with gWindowLock held, so a queue function that posted again would block
        // on the same mutex.
        w.Queue(w.Context, window, msg, wParam, lParam);
        return TRUE;
      }
    }
  }

  // Only checked, never created: a sender does not make the folder; Listener_Open does.
  DWORD folder_error = Check_Folder(Message_Folder_Path());
  if (folder_error != ERROR_SUCCESS) {
    // No folder means nobody listens; a folder that is not ours must not receive anything.
    Stand_In_Fail(folder_error == ERROR_PATH_NOT_FOUND ? ERROR_INVALID_WINDOW_HANDLE : folder_error);
    return FALSE;
  }
  sockaddr_un addr;
  if (!Fill_Address(Message_Socket_Path(window), &addr)) {
    Stand_In_Fail(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // Non-blocking, so a full receive queue gives EAGAIN, reported as ERROR_NOT_ENOUGH_QUOTA,
  // instead of stalling the poster.
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    Stand_In_Fail(ERROR_GEN_FAILURE);
    return FALSE;
  }
  WireMessage wire{kWireMagic, msg, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  ssize_t sent = sendto(s, &wire, sizeof(wire), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  // errno is saved before close, which may overwrite it.
  int e = errno;
  close(s);
  if (sent == static_cast<ssize_t>(sizeof(wire))) return TRUE;
  // ENOENT means no socket file and ECONNREFUSED a stale socket nobody binds; both report the
  // handle as invalid, as posting to a dead window does.
  if (sent < 0 && (e == ENOENT || e == ECONNREFUSED || e == ENOTSOCK)) Stand_In_Fail(ERROR_INVALID_WINDOW_HANDLE);
  else if (sent < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS)) Stand_In_Fail(ERROR_NOT_ENOUGH_QUOTA);
  else if (sent < 0 && e == EACCES) Stand_In_Fail(ERROR_ACCESS_DENIED);
  else Stand_In_Fail(ERROR_GEN_FAILURE);
  return FALSE;
}

BOOL Listener_Open(MessageListener* listener, HWND window) {
  // A listener whose Socket is not -1 is already open and is refused, so its first socket is not
  // replaced.
  if (!listener || !window || listener->Socket >= 0) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD folder_error = Ensure_Folder(Message_Folder_Path());
  if (folder_error != ERROR_SUCCESS) {
    Stand_In_Fail(folder_error);
    return FALSE;
  }
  std::string path = Message_Socket_Path(window);
  sockaddr_un addr;
  if (!Fill_Address(path, &addr)) {
    Stand_In_Fail(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  struct stat st;
  // An existing path is unlinked only when it is a socket and the probe finds nobody listening. A
  // regular file or a live socket makes the open fail with ERROR_ALREADY_EXISTS.
  if (lstat(path.c_str(), &st) == 0) {
    // Only a socket with nobody behind it is ours to replace.
    if (!S_ISSOCK(st.st_mode) || Someone_Listens(addr)) {
      Stand_In_Fail(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    unlink(path.c_str());
  }
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    Stand_In_Fail(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // bind creates the socket file. EADDRINUSE means the path was taken again after the check above;
  // any other failure is reported as access denied.
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    int e = errno;
    close(s);
    Stand_In_Fail(e == EADDRINUSE ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  listener->Socket = s;
  listener->Path = path;
  return TRUE;
}

BOOL Listener_Read(MessageListener* listener, PostedMessage* message, DWORD timeout_ms) {
  if (!listener || listener->Socket < 0 || !message) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The deadline is fixed once, so retries after EINTR or dropped datagrams use only what remains
  // of timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A negative remainder becomes 0, which makes poll an immediate check that ends the wait with
    // ERROR_SEM_TIMEOUT when nothing is queued.
    if (left < 0) left = 0;
    pollfd p{listener->Socket, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      Stand_In_Fail(r == 0 ? ERROR_SEM_TIMEOUT : ERROR_GEN_FAILURE);
      return FALSE;
    }
    WireMessage wire;
    // MSG_TRUNC gives the datagram's real length, so a longer one is not taken for ours.
    ssize_t n = recv(listener->Socket, &wire, sizeof(wire), MSG_TRUNC);
    // A recv interrupted by a signal returns -1 with EINTR; that fails the size check below and
    // loops back to poll.
    if (n < 0 && errno != EINTR) {
      Stand_In_Fail(ERROR_GEN_FAILURE);
      return FALSE;
    }
    // With MSG_TRUNC, n is the datagram's full length. A 24-byte datagram matches; a 30-byte one
    // gives n=30 and is dropped, although 24 bytes were copied.
    if (n == static_cast<ssize_t>(sizeof(wire)) && wire.Magic == kWireMagic) {
      message->Msg = wire.Msg;
      message->wParam = static_cast<WPARAM>(wire.WParam);
      message->lParam = static_cast<LPARAM>(wire.LParam);
      return TRUE;
    }
    // Anything else is not one of our messages: drop it and keep waiting.
  }
}

void Listener_Close(MessageListener* listener) {
  // Closing twice, or closing a listener never opened, does nothing. Resetting Socket to -1 lets
  // Listener_Open be called on the struct again.
  if (!listener || listener->Socket < 0) return;
  close(listener->Socket);
  unlink(listener->Path.c_str());
  listener->Socket = -1;
  listener->Path.clear();
}
