// Kernel objects of the stand-in: CreateFileW on a USB device interface path, CloseHandle, and
// LocalAlloc/LocalFree. Files the library reads and writes go through the C++ library; the only
// paths CreateFileW knows are device interface paths (\\?\usb#...).
#pragma once

#include "win32/win_types.h"

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);  // NULL on success, the argument on failure

// Our own: the handle table behind CloseHandle. Each kind of kernel object a stand-in hands out
// registers with its closer; CloseHandle closes any of them and refuses handles it never gave
// (or already closed). Handle values are never reused.
constexpr uint32_t HANDLE_KIND_USB_FILE = 1;
typedef void (*HandleCloser)(void* object);
HANDLE Handle_Create(uint32_t kind, void* object, HandleCloser closer);
void* Handle_Object(HANDLE handle, uint32_t kind);  // null: not a live handle of that kind
size_t Handle_Live_Count();                         // tests: nothing left open

// The backend connection behind a USB file handle; 0 when the handle is not one, or belongs to
// a backend that has since been replaced.
int Usb_File_Connection(HANDLE handle);

// Tests: live LocalAlloc blocks, and making the next LocalAlloc fail.
size_t LocalAlloc_Live_Count();
void LocalAlloc_Fail_Next();
