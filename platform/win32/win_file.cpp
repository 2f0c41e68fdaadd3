/*
 * Keeps a table of typed handles that CloseHandle empties, opens USB interface paths through the
 * current backend as USB file handles, and tracks LocalAlloc blocks so LocalFree can tell its own
 * from others. Each USB file remembers the backend generation it was opened under; after
 * Set_Backend the handle still closes but no longer yields a connection.
 */
#include "win32/win_file.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "usb/usb_backend.h"
#include "win32/win_error.h"

namespace {

struct HandleEntry {
  uint32_t Kind;
  void* Object;
  HandleCloser Closer;
};

std::mutex g_handle_mutex;
std::map<uintptr_t, HandleEntry> g_handles;
uintptr_t g_next_handle = 0x1000;  // multiples of 4, like the original platform's

std::mutex g_local_mutex;
std::set<void*> g_local_blocks;
bool g_local_fail_next = false;

struct UsbFile {
  int Connection;
  uint32_t BackendGeneration;
};

void Close_Usb_File(void* object) {
  UsbFile* f = static_cast<UsbFile*>(object);
  // The connection number belongs to the backend it came from, so a replaced backend is never
  // asked to close it; the record is freed either way.
  if (f->BackendGeneration == usb::Backend_Generation()) usb::Current_Backend().Close(f->Connection);
  delete f;
}

bool Is_Interface_Path(LPCWSTR name) {
  // Stops at the first mismatch, so a string shorter than four characters is not read past its
  // null.
  return name[0] == u'\\' && name[1] == u'\\' && name[2] == u'?' && name[3] == u'\\';
}

}  // namespace

HANDLE Handle_Create(uint32_t kind, void* object, HandleCloser closer) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  uintptr_t value = g_next_handle;
  g_next_handle += 4;
  g_handles[value] = {kind, object, closer};
  return reinterpret_cast<HANDLE>(value);
}

void* Handle_Object(HANDLE handle, uint32_t kind) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == g_handles.end() || it->second.Kind != kind) return nullptr;
  return it->second.Object;
}

size_t Handle_Live_Count() {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  return g_handles.size();
}

BOOL CloseHandle(HANDLE handle) {
  HandleEntry entry;
  {
    std::lock_guard<std::mutex> lock(g_handle_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) {
      Stand_In_Fail(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    entry = it->second;
    g_handles.erase(it);
  }
  // The entry is removed under the lock and its closer runs after, so a closer that calls the
  // backend does not hold the handle mutex.
  if (entry.Closer) entry.Closer(entry.Object);
  return TRUE;
}

int Usb_File_Connection(HANDLE handle) {
  UsbFile* f = static_cast<UsbFile*>(Handle_Object(handle, HANDLE_KIND_USB_FILE));
  // 0 means no usable connection: unknown handle, another kind, or a backend replaced since the
  // open.
  if (!f || f->BackendGeneration != usb::Backend_Generation()) return 0;
  return f->Connection;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE templateFile) {
  if (!fileName || templateFile) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!Is_Interface_Path(fileName)) {
    Stand_In_Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A device interface can only be opened, never created.
  if (creationDisposition != OPEN_EXISTING || (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE))) {
    Stand_In_Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int connection = 0;
  uint32_t error = 0;
  // Taken before Open, so a backend swap during the open leaves the new handle stale.
  uint32_t generation = usb::Backend_Generation();
  if (!usb::Current_Backend().Open(std::u16string(fileName), &connection, &error)) {
    Stand_In_Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return Handle_Create(HANDLE_KIND_USB_FILE, new UsbFile{connection, generation}, &Close_Usb_File);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  std::lock_guard<std::mutex> lock(g_local_mutex);
  void* p = nullptr;
  // At least one byte, so a zero-size request still gets a block of its own; a pending
  // LocalAlloc_Fail_Next fails this one call and is cleared.
  if (!g_local_fail_next) p = std::malloc(bytes ? bytes : 1);
  g_local_fail_next = false;
  if (!p) {
    Stand_In_Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & LMEM_ZEROINIT) std::memset(p, 0, bytes);
  g_local_blocks.insert(p);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  if (!memory) return nullptr;
  std::lock_guard<std::mutex> lock(g_local_mutex);
  // A pointer not from LocalAlloc, or already freed, comes back unchanged with
  // ERROR_INVALID_HANDLE.
  if (!g_local_blocks.erase(memory)) {
    Stand_In_Fail(ERROR_INVALID_HANDLE);
    return memory;
  }
  std::free(memory);
  return nullptr;
}

size_t LocalAlloc_Live_Count() {
  std::lock_guard<std::mutex> lock(g_local_mutex);
  return g_local_blocks.size();
}

void LocalAlloc_Fail_Next() {
  std::lock_guard<std::mutex> lock(g_local_mutex);
  g_local_fail_next = true;
}
