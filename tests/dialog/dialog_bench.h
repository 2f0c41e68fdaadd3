// The dialog program's main window, made as the program makes it, on one simulated PD controller
// (or none), in a fresh working folder; the debugger output and message boxes captured, and
// screenshots of the window written to the build folder.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProgressBar>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "afx_app.h"
#include "afx_common_dialogs.h"
#include "pd_sim_fixture.h"
#include "protocol/flash_map.h"
#include "afx_qt.h"
#include "base/console_input.h"
#include "base/print.h"
#include "dialog_app.h"
#include "dialog_state.h"
#include "flows/process_state.h"
#include "main_dlg.h"
#include "resource.h"
#include "sim_backend.h"
#include "simulator.h"
#include "temp_folder.h"
#include "usb/usb_backend.h"
#include "win32/win_clock.h"
#include "win32/win_text.h"

inline void Bench_Debug_Capture(void* context, const std::u16string& text) {
  static_cast<std::vector<std::string>*>(context)->push_back(Wide_To_Utf8(text));
}

struct DialogBench {
  TempFolder Dir;
  std::shared_ptr<sim::Simulator> Sim;
  std::vector<std::string> Debug;  // one entry per debugger-output call
  std::vector<std::string> Boxes;  // texts of the message boxes shown
  std::vector<std::string> Captions;
  int BoxAnswer = IDOK;            // the button each message box is answered with
  bool RealBoxes = false;          // the message boxes shown as the program shows them
  std::vector<int> Positions;      // every position the progress bar took
  std::unique_ptr<CQNTDemoToolApp> App;
  std::unique_ptr<CQNTDemoToolDlg> Dlg;

  // Setting.ini from `settings` (section Config added), the simulator from `simText` (none when
  // empty), then the main window made as InitInstance makes it (shown modeless, so that a test
  // drives it), with its first search done.
  void Start(const std::string& settings, const std::string& simText) {
    Prepare(settings, simText);
    if (::testing::Test::HasFatalFailure()) return;
    Print_Set_Sink(Dialog_Print_Sink, nullptr);
    Print_Set_Program(PrintProgramDialog);
    Console_Set_Input("");
    Dlg = std::make_unique<CQNTDemoToolDlg>();
    App->m_pMainWnd = Dlg.get();
    ASSERT_TRUE(Dlg->Create(IDD_MAIN_DIALOG));
    auto* bar = qobject_cast<QProgressBar*>(AfxWidget(Item(IDC_PROGRESS)->m_hWnd));
    ASSERT_NE(bar, nullptr);
    QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { Positions.push_back(v); });
    Pump();
  }

  // Everything but the window: the files, the simulator, the captures and the application object.
  void Prepare(const std::string& settings, const std::string& simText) {
    Reset_Process_State();
    Reset_Dialog_State();
    Clock_Set_Virtual(true);
    if (!settings.empty()) Dir.Write("Setting.ini", "[Config]\n" + settings);
    std::string error;
    Sim = sim::Simulator::Load_Text(simText, Dir.Path.string(), &error);
    ASSERT_TRUE(Sim) << error;
    usb::Set_Backend(Sim_Make_Backend(Sim));
    Debug_Set_Sink(Bench_Debug_Capture, &Debug);
    if (!RealBoxes)
      AfxSetMessageBoxHook([this](const CString& text, const CString& caption, UINT) {
        Boxes.push_back(Wide_To_Utf8(text.Str()));
        Captions.push_back(Wide_To_Utf8(caption.Str()));
        return BoxAnswer;
      });
    App = std::make_unique<CQNTDemoToolApp>();
  }

  ~DialogBench() {
    Dlg.reset();
    App.reset();
    AfxSetMessageBoxHook(nullptr);
    AfxSetFileDialogHook(nullptr);
    AfxSetThreadStartHook(nullptr);
    Debug_Set_Sink(nullptr, nullptr);
    usb::Set_Backend(nullptr);
    Sim.reset();
    Reset_Process_State();
    Reset_Dialog_State();
  }

  // Runs what was posted to the window (device notifications) until nothing is left.
  static void Pump() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  // Runs the window until the job's end message has arrived. The bound only keeps a hung job
  // from hanging the suite.
  void Wait_Job() {
    QDeadlineTimer bound(120000);
    while (Dlg->JobRunning && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Pump();
    ASSERT_FALSE(Dlg->JobRunning);
  }
  // "Open File" answered with `path` (empty: cancelled).
  void Choose_File(const std::string& path) {
    AfxSetFileDialogHook([path](const CFileDialog&, CString* chosen) -> INT_PTR {
      if (path.empty()) return IDCANCEL;
      *chosen = CString(Utf8_To_Wide(path));
      return IDOK;
    });
    Click(IDC_OPEN_FILE);
  }

  sim::Device& Dev(size_t i = 0) { return Sim->At(i); }
  CWnd* Item(int id) const { return Dlg->GetDlgItem(id); }
  std::string Text(int id) const {
    CString s;
    Item(id)->GetWindowText(s);
    return Wide_To_Utf8(s.Str());
  }
  std::string Status() const { return Text(IDC_STATUS_TEXT); }
  COLORREF StatusColor() const { return Dlg->StatusText.TextColor; }
  bool Enabled(int id) const { return Item(id)->IsWindowEnabled() != FALSE; }
  int Position() const { return static_cast<int>(Item(IDC_PROGRESS)->SendMessage(PBM_GETPOS)); }
  int RangeHigh() const { return static_cast<int>(Item(IDC_PROGRESS)->SendMessage(PBM_GETRANGE, FALSE)); }
  // A click on the button itself, as the user makes it.
  void Click(int id) {
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(Item(id)->m_hWnd));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    Pump();
  }
  // The same click, without running the window's queue: a job started by it is still running.
  void Press(int id) {
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(Item(id)->m_hWnd));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
  }
  size_t Count(const std::string& trace) const {
    size_t n = 0;
    for (const std::string& d : Debug) n += d == trace;
    return n;
  }
  // The window as it is drawn now, written as <name>.png in the build folder.
  static void Screenshot(HWND window, const std::string& name) {
    std::filesystem::create_directories(KESTRIVON_SCREENSHOT_DIR);
    QWidget* w = AfxWidget(window);
    ASSERT_NE(w, nullptr);
    std::string path = std::string(KESTRIVON_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(w->grab().save(QString::fromStdString(path), "PNG")) << path;
  }
  void Screenshot(const std::string& name) const { Screenshot(Dlg->m_hWnd, name); }
};

// One controller with the maker's IDs in firmware mode, 2 MiB flash in memory; `extra` adds keys.
inline std::string One_Device(const std::string& extra = "") {
  return "[Device1]\nChip=0x0103\nVid=0x3A17\nPid=0x5A01\nRomVid=0x3A17\nRomPid=0x5A00\nFlashSize=0x200000\n" + extra;
}
// The start of a flash whose first PD copy holds a valid image of this version.
inline std::string Flash_With_Pd(const uint8_t version[4], uint32_t seed = 1) {
  std::string flash(FLASH_PD_COPY1_ADDR, '\xFF');
  std::vector<uint8_t> image = Make_Image(0x8000, version, MakerVendorId, seed);
  return flash + std::string(image.begin(), image.end());
}
// Settings that find that controller; `extra` adds lines.
inline std::string Pd_Settings(const std::string& extra = "") {
  return "PD1VID=3A17\nPD1PID=5A01\nPD1RomVID=3A17\nPD1RomPID=5A00\nPD1Bin=pd.bin\n" + extra;
}
