/*
 * Sets up and runs the dialog program. Constructing the application object installs the dialog's
 * resource tables. InitInstance sends library prints to the debugger output, initialises the
 * common controls, and then runs the main dialog modally until it closes.
 */
#include "dialog_app.h"

#include "base/print.h"
#include "dialog_state.h"
#include "main_dlg.h"
#include "resource.h"

CQNTDemoToolApp::CQNTDemoToolApp() : CWinAppEx(TRUE) { AfxSetResources(&gDialogResources); }
CQNTDemoToolApp::~CQNTDemoToolApp() = default;

BEGIN_MESSAGE_MAP(CQNTDemoToolApp, CWinAppEx)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CQNTDemoToolApp::InitInstance() {
  Print_Set_Sink(Dialog_Print_Sink, nullptr);
  Print_Set_Program(PrintProgramDialog);
  INITCOMMONCONTROLSEX init = {sizeof init, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  CWinAppEx::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  CQNTDemoToolDlg dialog;
  // m_pMainWnd points at the stack dialog only while DoModal runs, and is cleared before that
  // object goes out of scope.
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  // Returning FALSE ends the application once the modal dialog has closed, with no message pump
  // started after it.
  return FALSE;
}
