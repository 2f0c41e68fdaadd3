/*
 * Each thread keeps its own last error; Stand_In_Fail stores ERROR_GEN_FAILURE instead of 0.
 */
#include "win32/win_error.h"

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD error) { t_last_error = error; }

void Stand_In_Fail(DWORD error) { t_last_error = error != 0 ? error : ERROR_GEN_FAILURE; }
