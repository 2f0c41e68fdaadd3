// The "FW Update" worker: its parameter block, the messages it posts to the dialog, and the run
// flow it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "win32/win_message.h"
#include "base/print.h"
#include "flows/run_flow.h"
#include "afx_base.h"

constexpr UINT WM_UPDATE_FAIL = WM_USER + 101;     // 1125
constexpr UINT WM_UPDATE_SUCCESS = WM_USER + 102;  // 1126; wParam 1: lParam is the job's value

struct UpdateThreadParam {
  HWND hDlgWnd = nullptr;
  CString FWFileName;
  // Set when a worker starts, cleared by the worker once it no longer touches this block: the
  // dialog waits on it before it goes.
  std::mutex Lock;
  std::condition_variable Ended;
  bool WorkerRunning = false;
};

// What the job gave: whether it passed, its value as printed, and whether that is a value.
struct ToolTaskResult {
  bool Passed = false;
  uint32_t Value = 0;
  ResultKind Kind = ResultPassFail;
};

// The dialog's run flow: the banner, the legacy driver check, the console's run flow with the
// dialog's window and PD 1 file, and the end without the result mapping.
ToolTaskResult RunToolTask(UpdateThreadParam* param);

// The worker: runs the job and posts 1126 when it passed, else 1125.
UINT UpdateThreadProc(LPVOID param);

// Until the worker started on `param` has let go of it.
void Wait_For_Worker(UpdateThreadParam& param);
