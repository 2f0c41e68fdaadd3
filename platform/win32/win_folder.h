// The program's own file and the working folder.
#pragma once

#include "win32/win_types.h"

typedef HANDLE HMODULE;

// Full path of the running program (module must be null: only the program itself is known).
// Returns the number of characters copied, without the NUL. A buffer that is too small receives
// the first size-1 characters and a NUL, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL SetCurrentDirectoryW(LPCWSTR path);

// Working folder as a wide text. Returns its length without the NUL when it fits in size
// characters; otherwise the size needed (NUL included) and the buffer is left alone. 0 on failure.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
