// The dialog program as a user runs it, on whatever USB devices the system shows (run under the
// USB bridge), or on the simulator's when KESTRIVON_SIM names a simulator file: the program's own
// start (AfxWinMain, InitInstance, the main window run modally), then, from within the window's
// loop, one "FW Update" clicked and the job awaited, and the window closed with Enter. Prints the status line before and after and every library line; exit code 0
// when the update reported success and the start ended as it does when the window closes.
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "afx_qt.h"
#include "base/print.h"
#include "dialog_app.h"
#include "main_dlg.h"
#include "resource.h"
#include "sim_backend.h"
#include "win32/win_text.h"

namespace {

void Print_Debug(void*, const std::u16string& text) { std::fputs(Wide_To_Utf8(text).c_str(), stdout); }

std::string Status(CWnd& dialog) {
  CString s;
  dialog.GetDlgItem(IDC_STATUS_TEXT)->GetWindowText(s);
  return Wide_To_Utf8(s.Str());
}

// The program's application object, with a user at the window once it is shown.
class UserApp : public CQNTDemoToolApp {
 public:
  BOOL InitInstance() override {
    QTimer::singleShot(0, [this]() { Use_Window(); });
    const BOOL result = CQNTDemoToolApp::InitInstance();
    Ended = result == FALSE && m_pMainWnd == nullptr;
    return result;
  }
  bool Updated = false;
  bool Ended = false;

 private:
  void Use_Window() {
    auto* dialog = dynamic_cast<CQNTDemoToolDlg*>(m_pMainWnd);
    QWidget* window = dialog ? AfxWidget(dialog->m_hWnd) : nullptr;
    if (!window || QApplication::activeModalWidget() != window) {
      std::printf("\nThe main window is not the modal window\n");
      if (window) window->close();
      return;
    }
    std::printf("\nStatus before: %s\n", Status(*dialog).c_str());
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(dialog->GetDlgItem(IDC_FW_UPDATE)->m_hWnd));
    if (button && button->isEnabled()) {
      button->click();
      QDeadlineTimer bound(300000);
      while (dialog->JobRunning && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      QCoreApplication::processEvents();
      const std::string status = Status(*dialog);
      std::printf("\nStatus after: %s\n", status.c_str());
      Updated = status == "Device Update Success";
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window->focusWidget() ? window->focusWidget() : window, &enter);
    // Still open: the Enter was not taken, and the close box ends the run.
    QTimer::singleShot(0, window, [window]() {
      std::printf("\nEnter left the window open\n");
      window->close();
    });
  }
};

UserApp theApp;

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Debug_Set_Sink(Print_Debug, nullptr);
  Sim_Register_Backend();
  AfxWinMain(argc, argv);
  std::printf("\nStart ended: %s\n", theApp.Ended ? "yes" : "no");
  std::fflush(stdout);
  return theApp.Updated && theApp.Ended ? 0 : 1;
}
