// The application object, start-up and worker threads.
#pragma once

#include <functional>

#include "win32/win_file.h"
#include "afx_window.h"

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCWSTR appName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  // The event loop of a program that keeps running after InitInstance.
  virtual int Run();
  virtual int ExitInstance() { return 0; }
  HICON LoadIcon(UINT id) const { return AfxLoadIcon(id); }
  void SetRegistryKey(LPCWSTR key);
  // There is no help file: help does nothing.
  void OnHelp() {}

  CWnd* m_pMainWnd = nullptr;
  CString m_pszAppName;
  CString m_pszRegistryKey;

  DECLARE_MESSAGE_MAP()
};

class CWinAppEx : public CWinApp {
 public:
  explicit CWinAppEx(BOOL resourceSmartUpdate = FALSE) : m_bResourceSmartUpdate(resourceSmartUpdate) {}
  BOOL m_bResourceSmartUpdate;
};

// The one application object (the latest constructed that still lives), or null.
CWinApp* AfxGetApp();
// The program's entry: the Qt application, InitInstance, then Run when it returned TRUE.
int AfxWinMain(int argc, char** argv);
// Controls live in the widget toolkit: nothing to enable.
inline void AfxEnableControlContainer() {}

#define ID_HELP 0xE146u
#define ICC_WIN95_CLASSES 0x000000FFu
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
// TRUE for a record of the right size; the toolkit has every control class already.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Worker threads.
#define THREAD_PRIORITY_NORMAL 0
typedef UINT (*AFX_THREADPROC)(LPVOID);


class CWinThread {
 public:
  BOOL m_bAutoDelete = TRUE;  // the object goes when its thread ends
  UINT m_exitCode = 0;
};
// Starts proc(param) on a new thread; null when the thread cannot start.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, SECURITY_ATTRIBUTES* security = nullptr);
// Asked before each thread starts; false refuses the start as the system would (tests). Null: none.
void AfxSetThreadStartHook(std::function<bool()> hook);
