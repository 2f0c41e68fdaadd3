// Per-thread last error, as GetLastError/SetLastError keep it.
#pragma once

#include "win32/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Every failing stand-in call goes through this: it never leaves 0 behind, so a failure can
// never turn into S_OK in the caller's HRESULT_FROM_WIN32.
void Stand_In_Fail(DWORD error);
