// The main window as the program builds it: its controls from the template, the About box from
// the window's menu, the language file's text, and what the loader's special functions show.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "about_dlg.h"
#include "dialog_bench.h"
#include "pd_sim_fixture.h"
#include "protocol/flash_map.h"

namespace {

struct Control {
  int id;
  const char* text;
  bool visible, enabled;
  RECT dlu;
};

TEST(MainWindow, EveryControlWithItsTextStateAndPlace) {
  DialogBench b;
  b.Start(Pd_Settings(), "");
  const Control controls[] = {
      {IDC_FLASH_TYPE_LABEL, "SPI Flash Type:", false, true, {27, 17, 51, 8}},
      {IDC_FLASH_TYPE_COMBO, "MXIC MX25L1005", false, false, {83, 14, 84, 30}},
      {IDC_FW_PATH_LABEL, "FW File Path: ", true, true, {27, 39, 46, 8}},
      {IDC_FW_PATH_EDIT, "pd.bin", true, true, {78, 36, 174, 14}},
      {IDC_OPEN_FILE, "Open File", true, true, {256, 35, 51, 15}},
      {IDC_STATUS_TEXT, "Device Disconnect...", true, true, {27, 58, 276, 15}},
      {IDC_PROGRESS, "", true, true, {52, 83, 199, 14}},
      {IDC_FW_UPDATE, "FW Update", true, false, {255, 82, 53, 16}},
      {IDC_REFRESH, "Refresh", true, true, {255, 13, 51, 15}},
      {IDC_LOGO_ICON, "", true, true, {23, 76, 20, 20}},
  };
  CString caption;
  b.Dlg->GetWindowText(caption);
  EXPECT_EQ(Wide_To_Utf8(caption.Str()), "QNT Kestrivon Tool V 0.0.0.8e");
  ASSERT_GT(b.Dlg->BaseUnitX(), 0);
  ASSERT_GT(b.Dlg->BaseUnitY(), 0);
  RECT client{0, 0, 342, 111}, got;
  b.Dlg->MapDialogRect(&client);
  b.Dlg->GetClientRect(&got);
  EXPECT_EQ(got.right, client.right);
  EXPECT_EQ(got.bottom, client.bottom);
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    CWnd* item = b.Item(c.id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(b.Text(c.id), c.text);
    EXPECT_EQ(item->IsWindowVisible() != FALSE, c.visible);
    EXPECT_EQ(b.Enabled(c.id), c.enabled);
    RECT want{c.dlu.left, c.dlu.top, c.dlu.left + c.dlu.right, c.dlu.top + c.dlu.bottom};
    b.Dlg->MapDialogRect(&want);
    RECT at;
    item->GetWindowRect(&at);
    EXPECT_EQ(at.left, want.left);
    EXPECT_EQ(at.top, want.top);
    EXPECT_EQ(at.right, want.right);
    // A drop-down list's template height is its open list's.
    if (c.id != IDC_FLASH_TYPE_COMBO) {
      EXPECT_EQ(at.bottom, want.bottom);
    }
  }
  // The kinds of control the template names.
  EXPECT_NE(qobject_cast<QLineEdit*>(AfxWidget(b.Item(IDC_FW_PATH_EDIT)->m_hWnd)), nullptr);
  EXPECT_TRUE(qobject_cast<QLineEdit*>(AfxWidget(b.Item(IDC_FW_PATH_EDIT)->m_hWnd))->isReadOnly());
  EXPECT_NE(qobject_cast<QProgressBar*>(AfxWidget(b.Item(IDC_PROGRESS)->m_hWnd)), nullptr);
  auto* combo = qobject_cast<QComboBox*>(AfxWidget(b.Item(IDC_FLASH_TYPE_COMBO)->m_hWnd));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 5);
  const char* flashes[] = {"SST25VF010A", "PMC25LV010", "WindBond W20P10", "ST 25P10", "MXIC MX25L1005"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(combo->itemText(i).toStdString(), flashes[i]);
  EXPECT_EQ(b.Dlg->SPIFlashTypeIndex, 0);
  // The status line's bold font of cell height 20, made from the control's own.
  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(reinterpret_cast<HFONT>(b.Item(IDC_STATUS_TEXT)->SendMessage(WM_GETFONT)), sizeof lf, &lf),
            static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, 20);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Shell Dlg");
  EXPECT_EQ(b.RangeHigh(), 100);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(b.Count("FindQNTDevice"), 1u);
  b.Screenshot("main-no-device");
}

TEST(MainWindow, AboutBoxFromTheWindowMenu) {
  DialogBench b;
  b.Start(Pd_Settings(), "");
  QMenu* menu = AfxWidget(b.Dlg->m_hWnd)->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_TRUE(items[0]->isSeparator());
  EXPECT_EQ(items[1]->text().toStdString(), "&About QNTDemoTool...");

  std::string title, version, ok;
  bool okIsDefault = false;
  QTimer::singleShot(0, [&]() {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    title = box->windowTitle().toStdString();
    HWND about = Afx_Handle_Of(box);
    ASSERT_NE(about, nullptr);
    CWnd* dlg = CWnd::FromHandle(about);
    CString s;
    dlg->GetDlgItem(1012)->GetWindowText(s);
    version = Wide_To_Utf8(s.Str());
    auto* button = qobject_cast<QPushButton*>(AfxWidget(dlg->GetDlgItem(IDOK)->m_hWnd));
    ASSERT_NE(button, nullptr);
    ok = button->text().toStdString();
    okIsDefault = button->isDefault();
    DialogBench::Screenshot(about, "about-box");
    button->click();
  });
  items[1]->trigger();  // returns when the box is closed
  EXPECT_EQ(title, "About QNT Kestrivon Tool");
  EXPECT_EQ(version, "QNT Kestrivon Tool, Version 1.0");
  EXPECT_EQ(ok, "OK");
  EXPECT_TRUE(okIsDefault);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The frame's boxes are those the templates' styles name: the main window has a minimise and a
// maximise box beside its close box, so it can be minimised to its icon; the About box has only
// the close box.
TEST(MainWindow, FrameBoxesAsTheTemplatesSay) {
  DialogBench b;
  b.Start(Pd_Settings(), "");
  QWidget* window = AfxWidget(b.Dlg->m_hWnd);
  ASSERT_NE(window, nullptr);
  const Qt::WindowFlags main = window->windowFlags();
  EXPECT_TRUE(main.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(main.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(main.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(main.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(main.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(main.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_FALSE(window->windowIcon().isNull());
  window->showMinimized();
  b.Pump();
  EXPECT_TRUE(b.Dlg->IsIconic());
  window->showNormal();
  b.Pump();
  EXPECT_FALSE(b.Dlg->IsIconic());

  CAboutDlg about;
  ASSERT_TRUE(about.Create(IDD_ABOUTBOX));
  const Qt::WindowFlags box = AfxWidget(about.m_hWnd)->windowFlags();
  EXPECT_TRUE(box.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(box.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(box.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(box.testFlag(Qt::WindowMaximizeButtonHint));
}

// The message boxes as the program shows them: each wide enough for its caption in the frame's
// bold font with the frame's icon and buttons beside it (eight lines of that font, which the
// frames that cut "Warning Message" short at 210 pixels need), and centred on the window, the
// start-up one too, shown before the window is.
TEST(MainWindow, MessageBoxesShowTheirCaptionWholeCentredOnTheWindow) {
  struct Seen {
    QString text, caption;
    QRect frame;
    QFont font;
  };
  const std::string cleaning = Pd_Settings("CleanFlashOnly=1\n");
  struct Case {
    const char* name;
    std::string settings;  // empty: no Setting.ini
    int click;             // the button that shows the box; 0: the start shows it
    const char* text;
    const char* caption;
  } cases[] = {
      {"start-up", "", 0, "Open Setting File Error", "kestrivon-dialog"},
      {"refresh", "", IDC_REFRESH, "Open Setting File Error", "kestrivon-dialog"},
      {"clean question", cleaning, IDC_FW_UPDATE, "Are you sure to clean flash?", "Warning Message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    b.RealBoxes = true;
    std::vector<Seen> seen;
    // Each box is read and answered from inside its own loop.
    auto answer_next = [&seen] {
      QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) return;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.push_back({label ? label->text() : QString(), box->windowTitle(), box->frameGeometry(), box->font()});
        box->reject();
      });
    };
    // With no settings the start shows its box.
    if (c.settings.empty()) answer_next();
    b.Start(c.settings, c.settings.empty() ? "" : One_Device());
    if (c.click) {
      seen.clear();
      answer_next();
      b.Click(c.click);
    }
    ASSERT_EQ(seen.size(), 1u);
    const Seen& box = seen[0];
    EXPECT_EQ(box.text.toStdString(), c.text);
    EXPECT_EQ(box.caption.toStdString(), c.caption);
    QFont bold = box.font;
    bold.setBold(true);
    const QFontMetrics fm(bold);
    EXPECT_GE(box.frame.width(), fm.horizontalAdvance(box.caption) + 8 * fm.height());
    // The window shown: the box's middle is its middle, within what the frame's edges add (a
    // window not yet shown has no frame to tell).
    const QWidget* window = AfxWidget(b.Dlg->m_hWnd);
    ASSERT_TRUE(window->isVisible());
    const QRect frame = window->frameGeometry(), inner = window->geometry();
    const int edge = std::max({frame.width() - inner.width(), frame.height() - inner.height(), 1});
    const QPoint off = box.frame.center() - inner.center();
    EXPECT_LE(std::abs(off.x()), edge) << "box at " << box.frame.x() << "," << box.frame.y() << ", window at "
                                       << inner.x() << "," << inner.y();
    EXPECT_LE(std::abs(off.y()), edge) << "box at " << box.frame.x() << "," << box.frame.y() << ", window at "
                                       << inner.x() << "," << inner.y();
  }
}

// Run modally as the program runs it, the keys pressed where the window's focus is: Escape is
// the dialog's Cancel, Enter its OK (the template has no default button), both end the loop;
// Enter on a focused push button presses that button instead, as the system does.
TEST(MainWindow, ModalLoopEndsWithEnterOrEscape) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    int focus;  // the control given the focus first; 0: the window's own choice
    INT_PTR result;
    bool stays;
    size_t searches;  // the window's searches: its first one, and one more for "Refresh"
  } cases[] = {
      {"Escape", Qt::Key_Escape, Qt::NoModifier, 0, IDCANCEL, false, 1},
      {"Return", Qt::Key_Return, Qt::NoModifier, 0, IDOK, false, 1},
      {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, 0, IDOK, false, 1},
      {"Return in the path box", Qt::Key_Return, Qt::NoModifier, IDC_FW_PATH_EDIT, IDOK, false, 1},
      {"Return on the focused Refresh", Qt::Key_Return, Qt::NoModifier, IDC_REFRESH, IDCANCEL, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    b.Prepare(Pd_Settings(), "");
    Print_Set_Sink(Dialog_Print_Sink, nullptr);
    CQNTDemoToolDlg dialog;
    bool shown = false, stayed = false;
    QTimer::singleShot(0, [&]() {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      shown = w->isVisible();
      if (c.focus) AfxWidget(dialog.GetDlgItem(c.focus)->m_hWnd)->setFocus();
      QKeyEvent key(QEvent::KeyPress, c.key, c.modifiers);
      QApplication::sendEvent(w->focusWidget() ? w->focusWidget() : w, &key);
      // A window still open after the key is closed with its close box (a timer of the window,
      // which goes with it).
      QTimer::singleShot(0, w, [&stayed, w]() {
        stayed = true;
        w->close();
      });
    });
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_TRUE(shown);
    EXPECT_EQ(stayed, c.stays);
    EXPECT_EQ(b.Count("FindQNTDevice"), c.searches);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// The program's own start: InitInstance puts the library's messages on the debugger output, runs
// the main window modally as the application's main window, and returns FALSE once it is closed
// (here with Enter), so that the program ends.
TEST(MainWindow, ProgramStartRunsTheWindowModally) {
  const uint8_t version[4] = {1, 2, 3, 4};
  DialogBench b;
  b.Dir.Write("flash.bin", Flash_With_Pd(version));
  b.Prepare(Pd_Settings(), One_Device("Flash=flash.bin\n"));
  std::string printed;
  Print_Set_Sink([](void* out, const char* text, size_t n) { static_cast<std::string*>(out)->append(text, n); },
                 &printed);
  Print_Set_Program(PrintProgramConsole);
  std::string title, status, registry;
  bool mainWindow = false;
  PrintProgram program = PrintProgramConsole;
  QTimer::singleShot(0, [&]() {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    title = w->windowTitle().toStdString();
    CWnd* main = b.App->m_pMainWnd;
    ASSERT_NE(main, nullptr);
    mainWindow = AfxWidget(main->m_hWnd) == w;
    CString s;
    main->GetDlgItem(IDC_STATUS_TEXT)->GetWindowText(s);
    status = Wide_To_Utf8(s.Str());
    program = Print_Get_Program();
    DialogBench::Screenshot(main->m_hWnd, "program-start");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w->focusWidget() ? w->focusWidget() : w, &enter);
    QTimer::singleShot(0, w, [w]() { w->close(); });
  });
  EXPECT_EQ(b.App->InitInstance(), FALSE);
  EXPECT_EQ(title, "QNT Kestrivon Tool V 0.0.0.8e");
  EXPECT_TRUE(mainWindow);
  EXPECT_EQ(status, "Device:3A17/5A01, Ver:01.02.03.04");
  EXPECT_EQ(program, PrintProgramDialog);
  // The loader's and the search's lines went to the debugger output, none to the old sink.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(b.Count("    PD1Bin:  \"pd.bin\"\n"), 1u);
  EXPECT_EQ(b.Count("FindQNTDevice"), 1u);
  EXPECT_EQ(Wide_To_Utf8(b.App->m_pszRegistryKey.Str()), "Local AppWizard-Generated Applications");
  EXPECT_EQ(b.App->m_pMainWnd, nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(MainWindow, NoDeviceTextFromTheLanguageFile) {
  const std::string longText(5000, 'x');
  struct Case {
    const char* name;
    std::string file;  // "" = no Multilingual.ini
    std::string shown;
  } cases[] = {
      {"no file", "", "Device Disconnect..."},
      {"default section", "[ENG]\nNoDevice=No device here\n", "No device here"},
      {"chosen section", "[Config]\nLanguage=DEU\n[ENG]\nNoDevice=No device\n[DEU]\nNoDevice=Kein Gerät\n",
       "Kein Gerät"},
      {"chosen section without the key", "[Config]\nLanguage=DEU\n[DEU]\nOther=1\n", "Device Disconnect..."},
      {"a value longer than the first buffer", "[ENG]\nNoDevice=" + longText + "\n", longText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    if (!c.file.empty()) b.Dir.Write("Multilingual.ini", c.file);
    b.Start(Pd_Settings(), "");
    EXPECT_EQ(b.Status(), c.shown);
    EXPECT_EQ(b.StatusColor(), RGB(255, 0, 0));
    EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
  }
}

// The language file is read once for each text, whatever the length of its value, and a file
// larger than any language file is refused with a line: the window shows the built-in texts.
TEST(MainWindow, LanguageFileReadOnceAndBounded) {
  const std::string chosen = "[Config]\nLanguage=DEU\n[DEU]\nNoDevice=Kein Gerät\n";
  const std::string refused = "Protection : Language_File_Too_Large: Multilingual.ini\n";
  const std::string longText(1 << 16, 'x');
  const auto limit = static_cast<uintmax_t>(ProfileFileLimit);
  struct Case {
    const char* name;
    std::string file;
    uintmax_t size;  // the file made this long (sparse); 0: as written
    std::string shown;
    std::u16string section;
    uint64_t reads;  // at the start: the language, then the no-device text
  } cases[] = {
      {"a value of 64 KiB", "[ENG]\nNoDevice=" + longText + "\n", 0, longText, u"ENG", 2},
      {"at the limit", chosen, limit, "Kein Gerät", u"DEU", 2},
      {"a byte over the limit", chosen, limit + 1, "Device Disconnect...", u"ENG", 0},
      {"8 GiB", chosen, uintmax_t{8} << 30, "Device Disconnect...", u"ENG", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    b.Dir.Write("Multilingual.ini", c.file);
    if (c.size) std::filesystem::resize_file(b.Dir.Path / "Multilingual.ini", c.size);
    const uint64_t before = Profile_File_Reads();
    b.Start(Pd_Settings(), "");
    EXPECT_EQ(Profile_File_Reads() - before, c.reads);
    EXPECT_EQ(b.Status(), c.shown);
    EXPECT_EQ(b.StatusColor(), RGB(255, 0, 0));
    EXPECT_EQ(b.Count(refused), c.reads ? 0u : 1u);
    EXPECT_EQ(b.Dlg->LanguageSection.Str(), c.section);
    // "Refresh" without the device reads the no-device text again, once.
    b.Click(IDC_REFRESH);
    EXPECT_EQ(Profile_File_Reads() - before, c.reads ? c.reads + 1 : 0);
    EXPECT_EQ(b.Status(), c.shown);
  }

  // A file that grows past the limit after the start is not read either: the built-in text.
  DialogBench b;
  b.Dir.Write("Multilingual.ini", chosen);
  b.Start(Pd_Settings(), "");
  EXPECT_EQ(b.Status(), "Kein Gerät");
  std::filesystem::resize_file(b.Dir.Path / "Multilingual.ini", limit + 1);
  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.Status(), "Device Disconnect...");
}

// The language file is the one of the working folder also when its name is longer than 259
// characters.
TEST(MainWindow, LanguageFileOfALongWorkingFolder) {
  DialogBench b;
  const std::filesystem::path folder = b.Dir.Path / std::string(140, 'l') / std::string(140, 'm');
  std::filesystem::create_directories(folder);
  ASSERT_GT(folder.string().size(), 259u);
  std::filesystem::current_path(folder);
  std::ofstream(folder / "Setting.ini") << "[Config]\n" << Pd_Settings();
  std::ofstream(folder / "Multilingual.ini") << "[ENG]\nNoDevice=No device in the long folder\n";
  b.Start("", "");
  EXPECT_EQ(b.Status(), "No device in the long folder");
  EXPECT_EQ(b.StatusColor(), RGB(255, 0, 0));
}

// What the window shows after each of the loader's special functions, with the device there.
TEST(MainWindow, SpecialFunctionsInThePathBoxAndTheButtons) {
  struct Case {
    const char* name;
    std::string settings;
    uint32_t loaded;
    std::string box, status;
    bool update, open;
  } cases[] = {
      {"plain update", Pd_Settings(), 1, "pd.bin", "Device:3A17/5A01, Ver:01.02.03.04", true, true},
      {"image made at start", Pd_Settings("CreatePDImgOnly=1\n"), 1, "Generate Image Only",
       "Device:3A17/5A01, Ver:01.02.03.04", false, true},
      {"CRC-16 file made at start", Pd_Settings("CreateCRC16Only=8\n"), 1, "Generate CRC16 Only",
       "Device:3A17/5A01, Ver:01.02.03.04", false, true},
      {"bin version", Pd_Settings("ReadBinOnly=1\n"), 1, "Read BinFile Version Only", "BinVer:01.02.03.04", false,
       true},
      {"backup", Pd_Settings("BackUpOnly=1\n"), 1, "Backup Firmware Only", "Device:3A17/5A01, Ver:01.02.03.04", true,
       true},
      {"QC version check", Pd_Settings("QCModeOnly=3\nTargetPDVer=0x01020304\n"), 1, "Check PD Version Only",
       "Device_FW_Match", false, false},
      {"QC speed check", Pd_Settings("QCModeOnly=1\n"), 1, "Check PD Speed Only ( Disabled )", "", false, false},
      {"set-bin-flag", Pd_Settings("SetBinFlagOnly=1\n"), 0, "", "Device Disconnect...", false, true},
  };
  const uint8_t version[4] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    b.Dir.Write("pd.bin", As_Text(Make_Image(0x8000, version, MakerVendorId, 1)));
    b.Dir.Write("ASIC_SPI.bin", std::string(0x1000, '\x11'));
    b.Dir.Write("flash.bin", Flash_With_Pd(version));
    b.Start(c.settings, One_Device("Flash=flash.bin\n"));
    if (HasFatalFailure()) return;
    EXPECT_EQ(gSettingsLoaded, c.loaded);
    EXPECT_EQ(b.Text(IDC_FW_PATH_EDIT), c.box);
    EXPECT_EQ(b.Status(), c.status);
    EXPECT_EQ(b.Enabled(IDC_FW_UPDATE), c.update);
    EXPECT_EQ(b.Enabled(IDC_OPEN_FILE), c.open);
    EXPECT_EQ(b.Boxes, c.loaded ? std::vector<std::string>{} : std::vector<std::string>{"Open Setting File Error"});
  }
}

}  // namespace
