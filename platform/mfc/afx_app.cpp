/*
 * Gives the dialog layer an application object, a program entry and worker threads on top of Qt.
 * Each constructed CWinApp registers itself as the one AfxGetApp returns. AfxWinMain must create
 * the QApplication before anything else; it then calls InitInstance, runs Qt's event loop only on
 * TRUE, and calls ExitInstance in every case.
 */
#include "afx_app.h"

#include <QApplication>

#include <thread>

namespace {
CWinApp* gApp = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName ? appName : u"kestrivon-dialog") { gApp = this; }

CWinApp::~CWinApp() {
  // Cleared only if no later application object has replaced this one.
  if (gApp == this) gApp = nullptr;
}

int CWinApp::Run() { return QApplication::exec(); }

void CWinApp::SetRegistryKey(LPCWSTR key) { m_pszRegistryKey = key; }

CWinApp* AfxGetApp() { return gApp; }

int AfxWinMain(int argc, char** argv) {
  QApplication qt(argc, argv);
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  int code = 0;
  if (app->InitInstance()) code = app->Run();
  int exitCode = app->ExitInstance();
  // A nonzero code from Run wins over ExitInstance's.
  return code ? code : exitCode;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD, SECURITY_ATTRIBUTES*) {
  if (!proc) return nullptr;
  auto* thread = new CWinThread;
  try {
    std::thread([thread, proc, param]() {
      UINT code = proc(param);
      thread->m_exitCode = code;
      // With m_bAutoDelete set, the object is freed when proc returns, so the returned pointer is
      // usable only until then.
      if (thread->m_bAutoDelete) delete thread;
    }).detach();
  } catch (...) {
    delete thread;
    return nullptr;
  }
  return thread;
}
