// Windows base types as the system's code expects them, declared for a POSIX host.
// WCHAR is two bytes so that byte counts written for the original platform hold.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
// Fixed at 32 bits, as on Windows, whereas long itself is 64 bits on LP64 hosts.
typedef int32_t LONG;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t HRESULT;
// Being char16_t lets u"..." literals pass directly where LPCWSTR is expected.
typedef char16_t WCHAR;
typedef char CHAR;
// An opaque pointer-sized value: the registry and WinUSB code put counters in it, not addresses.
typedef void* HANDLE;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef DWORD* LPDWORD;
typedef ULONG* PULONG;
typedef BYTE* PBYTE;
typedef BYTE* PUCHAR;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

// An incomplete struct makes HWND a pointer type of its own, so another handle does not convert to
// it implicitly.
struct HWND__;
typedef HWND__* HWND;
typedef HANDLE HKEY;
typedef HANDLE HDEVINFO;
typedef HANDLE HLOCAL;
typedef const WCHAR* PCWSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
// All bits set, which keeps it distinct from a null handle.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// On a little-endian host, u.LowPart overlays the low 32 bits of QuadPart.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;

// HRESULT helpers.
#define S_OK ((HRESULT)0)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
// Any negative value, that is any value with the top bit set, is a failure.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

inline HRESULT HRESULT_FROM_WIN32(DWORD error) {
  // Zero, and any code already negative as an HRESULT, pass through unchanged. Other codes take
  // facility 7 and the failure bit: ERROR_INVALID_PARAMETER, 87 (0x57), gives 0x80070057, which
  // equals E_INVALIDARG.
  return (HRESULT)error <= 0 ? (HRESULT)error : (HRESULT)((error & 0x0000FFFF) | 0x80070000u);
}

// Win32 error codes the stand-in reports.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_COMMAND 22u
#define ERROR_GEN_FAILURE 31u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_INVALID_USER_BUFFER 1784u
