// The dialog program as a user runs it, on whatever USB devices the system shows (run under the
// USB bridge): the main window made as InitInstance makes it, one "FW Update" clicked, the job
// awaited. Prints the status line before and after and every library line; exit code 0 when the
// update reported success.
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "afx_qt.h"
#include "base/console_input.h"
#include "base/print.h"
#include "dialog_app.h"
#include "dialog_state.h"
#include "main_dlg.h"
#include "resource.h"
#include "win32/win_text.h"

namespace {

void Print_Debug(void*, const std::u16string& text) {
  std::fputs(Wide_To_Utf8(text).c_str(), stdout);
}

std::string Status(CQNTDemoToolDlg& dialog) {
  CString s;
  dialog.GetDlgItem(IDC_STATUS_TEXT)->GetWindowText(s);
  return Wide_To_Utf8(s.Str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qt(argc, argv);
  Debug_Set_Sink(Print_Debug, nullptr);
  CQNTDemoToolApp app;
  Print_Set_Sink(Dialog_Print_Sink, nullptr);
  Print_Set_Program(PrintProgramDialog);
  Console_Set_Input("");
  int code = 1;
  {
    CQNTDemoToolDlg dialog;
    app.m_pMainWnd = &dialog;
    if (!dialog.Create(IDD_MAIN_DIALOG)) return 2;
    std::printf("\nStatus before: %s\n", Status(dialog).c_str());
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(dialog.GetDlgItem(IDC_FW_UPDATE)->m_hWnd));
    if (button && button->isEnabled()) {
      button->click();
      QDeadlineTimer bound(300000);
      while (dialog.JobRunning && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      QCoreApplication::processEvents();
      const std::string status = Status(dialog);
      std::printf("\nStatus after: %s\n", status.c_str());
      if (status == "Device Update Success") code = 0;
    }
    app.m_pMainWnd = nullptr;
  }
  std::fflush(stdout);
  return code;
}
