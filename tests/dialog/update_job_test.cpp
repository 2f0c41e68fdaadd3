// "FW Update", "Open File" and the worker: the real window clicked on the simulator, the job on
// its worker thread, the bar and the status line as the worker's messages leave them, and what
// the flash holds afterwards.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

#include "dialog_bench.h"
#include "base/settings.h"
#include "hub_image.h"
#include "pd_image.h"
#include "update_thread.h"
#include "win32/win_message.h"

namespace {

constexpr COLORREF kPurple = RGB(100, 0, 200);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr uint32_t kCopy1 = FLASH_PD_COPY1_ADDR;
constexpr uint32_t kCopy2 = 0x28000;
const std::string kBanner = "=    QNT Kestrivon Dialog Tool v0.8e    =\n";

PdImageRecipe Version(uint8_t a, uint8_t b, uint8_t c) {
  PdImageRecipe r;
  r.Version[0] = a;
  r.Version[1] = b;
  r.Version[2] = c;
  return r;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A flash with `image` in both PD copies.
std::string Flash_Holding(const std::vector<uint8_t>& image) {
  std::string flash(0x30000, '\xFF');
  flash.replace(kCopy1, image.size(), Bytes(image));
  flash.replace(kCopy2, image.size(), Bytes(image));
  return flash;
}

class UpdateJob : public ::testing::Test {
 protected:
  // The device runs `old_`; pd.bin holds `new_` unless `writeFile` is false.
  void Start(const std::string& settings = "", bool writeFile = true, const std::string& simExtra = "") {
    old_ = Make_PD_Image(Version(1, 2, 3));
    new_ = Make_PD_Image(Version(1, 2, 4));
    b_.Dir.Write("flash.bin", Flash_Holding(old_));
    if (writeFile) b_.Dir.Write("pd.bin", Bytes(new_));
    b_.Start(Pd_Settings(settings), One_Device("Flash=flash.bin\n" + simExtra));
  }
  bool Holds(uint32_t address, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t>& flash = b_.Dev().Flash_Bytes(0);
    return std::equal(image.begin(), image.end(), flash.begin() + address);
  }
  bool Updated() { return Holds(kCopy1, new_) && Holds(kCopy2, new_); }
  bool Untouched() { return Holds(kCopy1, old_) && Holds(kCopy2, old_); }
  size_t Printed(const std::string& line) const { return b_.Count(line); }

  DialogBench b_;
  std::vector<uint8_t> old_, new_;
};

TEST_F(UpdateJob, UpdateShowsItsProgressAndSuccess) {
  Start("ResetAfterUpdate=1\n", true, "ResetTime=0\n");  // back in its new firmware for the next search
  ASSERT_EQ(b_.Status(), "Device:3A17/5A01, Ver:09.01.02.03");
  ASSERT_TRUE(b_.Enabled(IDC_FW_UPDATE));
  b_.Positions.clear();
  b_.Press(IDC_FW_UPDATE);
  ASSERT_TRUE(b_.Dlg->JobRunning);
  EXPECT_EQ(b_.Status(), "Device Updating...");
  EXPECT_EQ(b_.StatusColor(), kPurple);
  EXPECT_FALSE(b_.Enabled(IDC_FW_UPDATE));
  EXPECT_FALSE(b_.Enabled(IDC_REFRESH));
  EXPECT_FALSE(b_.Enabled(IDC_OPEN_FILE));
  b_.Screenshot("update-running");
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Success");
  EXPECT_EQ(b_.StatusColor(), kPurple);
  EXPECT_EQ(b_.RangeHigh(), 100);
  // Each step of the update as the flow posted it: the file check, then erase and write of each
  // copy.
  EXPECT_EQ(b_.Positions, (std::vector<int>{10, 25, 55, 70, 100})) << ::testing::PrintToString(b_.Positions);
  EXPECT_EQ(b_.Position(), 100);
  EXPECT_FALSE(b_.Enabled(IDC_FW_UPDATE));
  EXPECT_TRUE(b_.Enabled(IDC_REFRESH));
  EXPECT_TRUE(b_.Enabled(IDC_OPEN_FILE));
  EXPECT_TRUE(Updated());
  EXPECT_EQ(Printed(kBanner), 1u);
  EXPECT_EQ(Printed("Return_Value = 0x1\n"), 1u);
  b_.Screenshot("update-success");

  // The job's end does not enable "FW Update"; a search that finds the device does.
  b_.Click(IDC_REFRESH);
  EXPECT_EQ(b_.Status(), "Device:3A17/5A01, Ver:09.01.02.04");
  EXPECT_EQ(b_.StatusColor(), kBlue);
  EXPECT_TRUE(b_.Enabled(IDC_FW_UPDATE));
  EXPECT_EQ(b_.Position(), 0);
}

TEST_F(UpdateJob, FailingUpdateShowsFail) {
  Start("", /*writeFile=*/false);
  b_.Click(IDC_FW_UPDATE);
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Fail");
  EXPECT_EQ(b_.StatusColor(), kPurple);
  EXPECT_FALSE(b_.Enabled(IDC_FW_UPDATE));
  EXPECT_TRUE(b_.Enabled(IDC_REFRESH));
  EXPECT_TRUE(b_.Enabled(IDC_OPEN_FILE));
  EXPECT_EQ(Printed("Return_Value = 0x0\n"), 1u);
  EXPECT_TRUE(Untouched());
  b_.Screenshot("update-fail");
}

// Under NoDowngrade a device version that was not read lets no file pass: the first version
// request is the start-up search's, the second the job's.
TEST_F(UpdateJob, OlderFileRefusedWhenTheVersionReadFails) {
  old_ = Make_PD_Image(Version(1, 3, 4));
  new_ = Make_PD_Image(Version(1, 2, 3));
  b_.Dir.Write("flash.bin", Flash_Holding(old_));
  b_.Dir.Write("pd.bin", Bytes(new_));
  b_.Start(Pd_Settings("NoDowngrade=1\n"), One_Device("Flash=flash.bin\nFailRequest=pd_version,2\n"));
  b_.Click(IDC_FW_UPDATE);
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Fail");
  EXPECT_EQ(Printed("Get_PD_FW_Version_FAIL.\n"), 1u);
  EXPECT_EQ(Printed("No_Downgrade, Bin=09010203, Dev=Not_Read\n"), 1u);
  EXPECT_EQ(Printed("Return_Value = 0x0\n"), 1u);
  EXPECT_TRUE(Untouched());
}

// ReturnZeroAsOK only labels the result in the dialog; Result.txt gets it unmapped.
TEST_F(UpdateJob, ResultFileHoldsTheUnmappedResult) {
  Start("ReturnZeroAsOK=1\nOutputResult=1\n");
  b_.Click(IDC_FW_UPDATE);
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Success");
  EXPECT_EQ(Printed("Success, "), 1u);
  EXPECT_EQ(b_.Dir.Read("Result.txt"), "0x00000001");
}

// Each job shows its own result or none: the earlier job's Result.txt goes at the job's start,
// also when this job writes none, and a temporary that a killed run left goes with it.
TEST_F(UpdateJob, JobTakesAwayTheEarlierResult) {
  Start("");  // OutputResult not set
  b_.Dir.Write("Result.txt", "0x00000001");
  b_.Dir.Write("Result.txt.kestrivon-0123456789abcdef.part", "0x0000");
  b_.Click(IDC_FW_UPDATE);
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Success");
  EXPECT_EQ(b_.Dir.Read("Result.txt"), "<missing>");
  EXPECT_EQ(b_.Dir.Read("Result.txt.kestrivon-0123456789abcdef.part"), "<missing>");
}

// While the job runs, the window takes no command: not the buttons (shown disabled, their
// commands sent anyway), not Escape or Enter, not the close box; afterwards the buttons are back
// and each of those keys closes the window, so it was the job that held them. None of these pump
// the window's queue, so the job's end message cannot come between.
TEST_F(UpdateJob, NothingButTheJobWhileItRuns) {
  Start();
  size_t searches = b_.Count("FindQNTDevice");
  int fileDialogs = 0;
  AfxSetFileDialogHook([&fileDialogs](const CFileDialog&, CString* path) -> INT_PTR {
    ++fileDialogs;
    *path = u"/elsewhere/other.bin";
    return IDOK;
  });
  b_.Press(IDC_FW_UPDATE);
  ASSERT_TRUE(b_.Dlg->JobRunning);
  QWidget* window = AfxWidget(b_.Dlg->m_hWnd);
  for (int id : {IDC_FW_UPDATE, IDC_REFRESH, IDC_OPEN_FILE}) {
    EXPECT_FALSE(b_.Enabled(id)) << id;
    // Sent anyway: no search, no file dialog, no second worker.
    b_.Dlg->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
  const int keys[] = {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter};
  for (int key : keys) {
    QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
  }
  b_.Dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  b_.Dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  window->close();
  b_.Dlg->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(b_.Status(), "Device Updating...");
  b_.Screenshot("update-guarded");

  b_.Wait_Job();
  EXPECT_EQ(fileDialogs, 0);
  EXPECT_EQ(b_.Count("FindQNTDevice"), searches);
  EXPECT_EQ(b_.Text(IDC_FW_PATH_EDIT), "pd.bin");
  EXPECT_EQ(b_.Status(), "Device Update Success");
  EXPECT_EQ(Printed(kBanner), 1u);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(Updated());
  EXPECT_TRUE(b_.Enabled(IDC_REFRESH));
  EXPECT_TRUE(b_.Enabled(IDC_OPEN_FILE));

  for (int key : keys) {
    window->show();
    QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    EXPECT_FALSE(window->isVisible()) << key;
  }
}

// A close from outside the window (the session ending) waits for the worker: the flash is whole
// and the worker has let go of the window's block before the window goes.
TEST_F(UpdateJob, WindowGoingWaitsForTheWorker) {
  Start();
  b_.Press(IDC_FW_UPDATE);
  b_.Dlg->DestroyWindow();
  EXPECT_FALSE(b_.Dlg->ThreadParam.WorkerRunning);
  EXPECT_EQ(Printed("Return_Value = 0x1\n"), 1u);
  EXPECT_TRUE(Updated());
}

TEST_F(UpdateJob, WorkerThatCannotStartShowsFail) {
  Start();
  AfxSetThreadStartHook([] { return false; });
  b_.Click(IDC_FW_UPDATE);
  EXPECT_FALSE(b_.Dlg->JobRunning);
  EXPECT_EQ(b_.Status(), "Device Update Fail");
  EXPECT_EQ(b_.StatusColor(), kPurple);
  EXPECT_FALSE(b_.Enabled(IDC_FW_UPDATE));
  EXPECT_EQ(Printed(kBanner), 0u);
  EXPECT_TRUE(Untouched());
  // The window is not stuck: a search enables the button again.
  EXPECT_TRUE(b_.Enabled(IDC_OPEN_FILE));
  AfxSetThreadStartHook(nullptr);
  b_.Click(IDC_REFRESH);
  EXPECT_TRUE(b_.Enabled(IDC_FW_UPDATE));
}

TEST_F(UpdateJob, CleanAskedAndCancelled) {
  Start("CleanFlashOnly=1\n");
  const std::string before = b_.Status();
  b_.BoxAnswer = IDCANCEL;
  b_.Click(IDC_FW_UPDATE);
  EXPECT_EQ(b_.Boxes, (std::vector<std::string>{"Are you sure to clean flash?"}));
  EXPECT_EQ(b_.Captions, (std::vector<std::string>{"Warning Message"}));
  EXPECT_EQ(b_.Count("MessageBox = 2"), 1u);
  EXPECT_FALSE(b_.Dlg->JobRunning);
  EXPECT_EQ(b_.Status(), before);
  EXPECT_EQ(b_.StatusColor(), kPurple);
  EXPECT_EQ(b_.Position(), 0);
  EXPECT_TRUE(b_.Enabled(IDC_FW_UPDATE));
  EXPECT_EQ(Printed(kBanner), 0u);
  EXPECT_TRUE(Untouched());
  b_.Screenshot("clean-cancelled");
}

TEST_F(UpdateJob, CleanAskedAndConfirmed) {
  Start("CleanFlashOnly=1\n");
  b_.BoxAnswer = IDOK;
  b_.Press(IDC_FW_UPDATE);
  ASSERT_TRUE(b_.Dlg->JobRunning);
  EXPECT_EQ(b_.Status(), "Device Cleaning...");
  EXPECT_EQ(b_.Boxes, (std::vector<std::string>{"Are you sure to clean flash?"}));
  EXPECT_EQ(b_.Count("MessageBox = 1"), 1u);
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Success");
  EXPECT_EQ(Printed("Return_Value = 0x1\n"), 1u);
  // Asked once, in the window: the flow asks nothing more.
  EXPECT_EQ(b_.Boxes.size(), 1u);
  const std::vector<uint8_t>& flash = b_.Dev().Flash_Bytes(0);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t v) { return v == 0xFF; }));
  b_.Screenshot("clean-done");
}

TEST_F(UpdateJob, OpenFileTwiceTheSecondWins) {
  const std::string first = (b_.Dir.Path / "first.bin").string();
  const std::string second = (b_.Dir.Path / "second.bin").string();
  Start();
  b_.Dir.Write("second.bin", Bytes(new_));
  b_.Choose_File(first);
  b_.Choose_File(second);
  EXPECT_EQ(b_.Text(IDC_FW_PATH_EDIT), second);
  EXPECT_EQ(Wide_To_Utf8(b_.Dlg->ThreadParam.FWFileName.Str()), second);
  EXPECT_STREQ(gPdRec[1].FwPath, second.c_str());
  EXPECT_EQ(b_.Count("DlgFWFileName: " + second), 1u);
  // Cancelled: nothing changes.
  b_.Choose_File("");
  EXPECT_EQ(b_.Text(IDC_FW_PATH_EDIT), second);
  EXPECT_EQ(b_.Count("DlgFWFileName: " + second), 2u);
  b_.Click(IDC_REFRESH);
  EXPECT_EQ(b_.Text(IDC_FW_PATH_EDIT), second);
  EXPECT_EQ(Wide_To_Utf8(b_.Dlg->ThreadParam.FWFileName.Str()), second);
  b_.Screenshot("open-file");

  // The job takes the chosen file (pd.bin is gone).
  std::filesystem::remove(b_.Dir.Path / "pd.bin");
  b_.Click(IDC_FW_UPDATE);
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device Update Success");
  EXPECT_TRUE(Updated());
}

// "Open File" shows the system's file dialog with the filters named as the program names them,
// each showing its files ("*.*" is every file, also one without a dot).
TEST_F(UpdateJob, OpenFileShowsTheFilterNamesAsTheyAre) {
  Start();
  b_.Dir.Write("firmware", "x");
  b_.Dir.Write("image.hex", "x");
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> listed;
  QTimer::singleShot(0, [&]() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Closed whatever happens here, so that a failure cannot leave the test waiting.
    auto close = qScopeGuard([dialog]() {
      if (dialog->isVisible()) dialog->reject();
    });
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(types, nullptr);
    ASSERT_NE(model, nullptr);
    const QString folder = QString::fromStdString(b_.Dir.Path.string());
    dialog->setDirectory(folder);
    for (int i = 0; i < types->count(); ++i) {
      names.push_back(types->itemText(i).toStdString());
      types->setCurrentIndex(i);
      types->activated(i);
      // The folder is read on the model's own thread; the bound only keeps a hang from hanging.
      std::vector<std::string> files;
      QDeadlineTimer bound(5000);
      while (!bound.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QModelIndex at = model->index(folder);
        files.clear();
        for (int row = 0; row < model->rowCount(at); ++row) files.push_back(model->index(row, 0, at).data().toString().toStdString());
        std::sort(files.begin(), files.end());
        if (!files.empty() && (listed.empty() || files != listed.back())) break;
      }
      listed.push_back(files);
    }
    dialog->grab().save(QStringLiteral(KESTRIVON_SCREENSHOT_DIR "/open-file-dialog.png"));
    // Typed and opened as a user does.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(buttons, nullptr);
    name->setText(QStringLiteral("image.hex"));
    buttons->button(QDialogButtonBox::Open)->click();
  });
  b_.Click(IDC_OPEN_FILE);
  EXPECT_EQ(names, (std::vector<std::string>{"BIN File(*.bin)", "All File (*.*)"}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (std::vector<std::string>{"flash.bin", "pd.bin"}));
  EXPECT_EQ(listed[1], (std::vector<std::string>{"Setting.ini", "firmware", "flash.bin", "image.hex", "pd.bin"}));
  EXPECT_EQ(b_.Text(IDC_FW_PATH_EDIT), (b_.Dir.Path / "image.hex").string());
}

TEST_F(UpdateJob, PathTooLongForTheRecordIsNotTaken) {
  Start();
  b_.Choose_File("/" + std::string(300, 'a') + ".bin");
  EXPECT_EQ(b_.Text(IDC_FW_PATH_EDIT), "pd.bin");
  EXPECT_STREQ(gPdRec[1].FwPath, "pd.bin");
  EXPECT_EQ(gFileChosen, 0u);
  EXPECT_EQ(b_.Boxes, (std::vector<std::string>{"The file path is too long."}));
}

TEST_F(UpdateJob, VersionReadShowsTheVersionLine) {
  PdImageRecipe running = Version(0x01, 0x02, 0x03);
  running.TypeByte = 0x0A;  // the running firmware reports 10.1.2.3
  old_ = Make_PD_Image(running);
  b_.Dir.Write("flash.bin", Flash_Holding(old_));
  b_.Start(Pd_Settings("ReadVerOnly=1\nOutputResult=1\n"), One_Device("Flash=flash.bin\n"));
  b_.Press(IDC_FW_UPDATE);
  ASSERT_TRUE(b_.Dlg->JobRunning);
  EXPECT_EQ(b_.Status(), "Device Reading...");
  b_.Wait_Job();
  EXPECT_EQ(b_.Status(), "Device:3A17/5A01, Ver:A.01.02.03");
  EXPECT_EQ(b_.Dir.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(Holds(kCopy1, old_) && Holds(kCopy2, old_));
  b_.Screenshot("version-read");
}

}  // namespace

namespace {

// The jobs that only read say so while they run, and leave the flash as it was.
TEST(ReadingJobs, SayReadingAndWriteNothing) {
  const char* settings[] = {"ReadVerOnly=1\n",     "BackUpOnly=1\n",      "FlashDumpOnly=1\n",
                            "ReadSPIPDFWOnly=1\n", "ReadSPIDPFWOnly=1\n", "ReadSPIHubFWOnly=1\n"};
  const std::vector<uint8_t> image = Make_PD_Image(Version(1, 2, 3));
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    DialogBench b;
    b.Dir.Write("flash.bin", Flash_Holding(image));
    b.Start(Pd_Settings(setting), One_Device("Flash=flash.bin\nResetTime=0\n"));
    const std::vector<uint8_t> before = b.Dev().Flash_Bytes(0);
    b.Press(IDC_FW_UPDATE);
    ASSERT_TRUE(b.Dlg->JobRunning);
    EXPECT_EQ(b.Status(), "Device Reading...");
    b.Wait_Job();
    EXPECT_TRUE(b.Dev().Flash_Bytes(0) == before);
  }
}

// A job whose result is a value shows it when it was read.
TEST(ReadingJobs, ValueJobShowsItsValue) {
  DialogBench b;
  b.Dir.Write("flash.bin", Flash_Holding(Make_PD_Image(Version(1, 2, 3))));
  b.Start(Pd_Settings("ReadSPIPDFWOnly=1\n"), One_Device("Flash=flash.bin\nResetTime=0\n"));
  b.Click(IDC_FW_UPDATE);
  b.Wait_Job();
  EXPECT_EQ(b.Status(), "Return_Value = 0x9010203");
  EXPECT_EQ(b.Count("Return_Value = 0x9010203\n"), 1u);
  b.Screenshot("value-read");
}

}  // namespace

namespace {

// Same-ID mode in the dialog: both devices updated, and the address filter it set for each
// device is gone afterwards, so the next search finds any device again.
TEST(SameIdJob, UpdatesBothAndLeavesNoAddressFilter) {
  const std::vector<uint8_t> oldImage = Make_PD_Image(Version(1, 2, 3)), newImage = Make_PD_Image(Version(1, 2, 4));
  DialogBench b;
  b.Dir.Write("d1.bin", Flash_Holding(oldImage));
  b.Dir.Write("d2.bin", Flash_Holding(oldImage));
  b.Dir.Write("pd.bin", Bytes(newImage));
  std::string devices;
  for (int n = 1; n <= 2; ++n) {
    std::string one = One_Device("Flash=d" + std::to_string(n) + ".bin\nResetTime=0\nLocation=Port_#000" +
                                 std::to_string(n) + ".Hub_#0001\n");
    one.replace(one.find("[Device1]"), 9, "[Device" + std::to_string(n) + "]");
    devices += one;
  }
  b.Start(Pd_Settings("SameIDFWMode=2\nResetAfterUpdate=1\n"), devices);
  b.Press(IDC_FW_UPDATE);
  ASSERT_TRUE(b.Dlg->JobRunning);
  EXPECT_EQ(b.Status(), "Device Updating...");
  b.Wait_Job();
  EXPECT_EQ(b.Status(), "Device Update Success");
  EXPECT_EQ(b.RangeHigh(), 200);
  EXPECT_EQ(b.Position(), 200);
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t>& flash = b.Dev(i).Flash_Bytes(0);
    EXPECT_TRUE(std::equal(newImage.begin(), newImage.end(), flash.begin() + kCopy1)) << i;
    EXPECT_TRUE(std::equal(newImage.begin(), newImage.end(), flash.begin() + kCopy2)) << i;
  }
  EXPECT_EQ(USBSetAddress, 0);
  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.StatusColor(), kBlue);
  EXPECT_TRUE(b.Enabled(IDC_FW_UPDATE));
}

// The dialog's run updates the device it sent to its ROM code: device 1 runs its firmware and is
// back 4 s after the switch, device 2 of the same IDs already runs its ROM code at port 2 and is
// passed over, also while device 1 is away; device 1 back too late fails the job.
TEST(SwitchedDeviceJob, UpdatesTheDeviceItSwitched) {
  const std::vector<uint8_t> oldImage = Make_PD_Image(Version(1, 2, 3)), newImage = Make_PD_Image(Version(1, 2, 4));
  for (const auto& [resetMs, back] : {std::pair{4000, true}, std::pair{20000, false}}) {
    SCOPED_TRACE(resetMs);
    DialogBench b;
    b.Dir.Write("d1.bin", Flash_Holding(oldImage));
    b.Dir.Write("d2.bin", Flash_Holding(oldImage));
    b.Dir.Write("pd.bin", Bytes(newImage));
    std::string second = One_Device("Flash=d2.bin\nMode=rom\nLocation=Port_#0002.Hub_#0001\n");
    second.replace(second.find("[Device1]"), 9, "[Device2]");
    b.Start(Pd_Settings(),
            One_Device("Flash=d1.bin\nResetTime=" + std::to_string(resetMs) + "\nLocation=Port_#0001.Hub_#0001\n") +
                second);
    const std::string before2 = Bytes(b.Dev(1).Flash_Bytes(0));
    b.Press(IDC_FW_UPDATE);
    b.Wait_Job();
    EXPECT_EQ(b.Status(), back ? "Device Update Success" : "Device Update Fail");
    const std::vector<uint8_t>& flash1 = b.Dev(0).Flash_Bytes(0);
    EXPECT_EQ(std::equal(newImage.begin(), newImage.end(), flash1.begin() + kCopy1), back);
    EXPECT_EQ(std::equal(newImage.begin(), newImage.end(), flash1.begin() + kCopy2), back);
    EXPECT_TRUE(Bytes(b.Dev(1).Flash_Bytes(0)) == before2);
    EXPECT_EQ(b.Dev(1).Request_Count(sim::RequestKind::SpiSectorErase) +
                  b.Dev(1).Request_Count(sim::RequestKind::SpiPageProgram),
              0u);
    EXPECT_GE(b.Count("    Not_Target_Location_Info\n"), 1u);
  }
}

}  // namespace

namespace {

// A value job passes only with a value read: the version behind the second SPI port, found or
// not there.
TEST(ReadingJobs, SecondPortVersionShownOnlyWhenRead) {
  const uint8_t version[4] = {0x0E, 0x02, 0x07, 0x00};
  struct Case {
    const char* name;
    bool image;
    const char* status;
  } cases[] = {{"image there", true, "Return_Value = 0xE020700"}, {"blank flash", false, "Device Update Fail"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    std::string second(0x80000, '\xFF');
    if (c.image) second.replace(0x20000, 0xC800, Bytes(Make_Image(0xC800, version, MakerVendorId, 3)));
    b.Dir.Write("second.bin", second);
    std::string device = One_Device("Mode=rom\nFlash2=second.bin\nFlash2Size=0x80000\n");
    device.replace(device.find("0x0103"), 6, "0x0107");
    b.Start(Pd_Settings("2ndSPIReadVerOnly=0x10\n"), device);
    b.Press(IDC_FW_UPDATE);
    ASSERT_TRUE(b.Dlg->JobRunning);
    EXPECT_EQ(b.Status(), "Device Reading...");
    b.Wait_Job();
    EXPECT_EQ(b.Status(), c.status);
  }
}

}  // namespace

namespace {

// A version read passes only when every version it reads was found: the PD firmware's and
// those of the chips that share the flash. A VMM6 chip without a valid bank, a DP header whose
// read failed (the device gone at its first register read) or that reads blank, or a device in
// its ROM code, which runs no firmware, ends in 1125, and Result.txt holds the failure.
TEST(ReadingJobs, VersionReadPassesOnlyWhenEveryVersionWasRead) {
  struct Case {
    const char* name;
    const char* settings;
    const char* sim;
    bool vmm6Bank;    // bank 0 flagged valid, version 1.02.003 v04
    bool dpReadGone;  // the device drops off at the DP header's first register read
    const char* status;
    const char* result;  // Result.txt
    bool dpCopy = true;  // a DP image where the header is read first
  } cases[] = {
      {"VMM6 read", "PDVMM6ShareSPI=1\n", "", true, false, "Device:3A17/5A01, Ver:9.01.02.03, VMM6:1.02.003 v04",
       "0x00000001"},
      {"no valid VMM6 bank", "PDVMM6ShareSPI=1\n", "", false, false, "Device Update Fail", "0x00000000"},
      {"DP read", "PDDPShareSPI=1\n", "", false, false, "Device:3A17/5A01, Ver:9.01.02.03", "0x00000001"},
      {"DP read fails", "PDDPShareSPI=1\n", "", false, true, "Device Update Fail", "0x00000000"},
      {"blank DP area", "PDDPShareSPI=1\n", "", false, false, "Device Update Fail", "0x00000000", false},
      {"ROM code", "", "Mode=rom\nRomPdVersion=0x09010203\n", false, false, "Device Update Fail", "0x00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    std::string flash = Flash_Holding(Make_PD_Image(Version(1, 2, 3)));
    flash.resize(0x200000, '\xFF');
    if (c.dpCopy) {
      const std::vector<uint8_t> dp = Make_PD_Image(Version(5, 6, 7));
      flash.replace(0x60000, dp.size(), std::string(dp.begin(), dp.end()));
    }
    if (c.vmm6Bank) {
      flash.replace(0x14FFF0, 2, "\x01\x01");
      flash.replace(0x104000, 3, "\x01\x02\x03");
      flash[0x100200] = 4;
    }
    b.Dir.Write("flash.bin", flash);
    b.Dir.Write("Result.txt", "0x00000001");
    b.Start(Pd_Settings(std::string("ReadVerOnly=1\nOutputResult=1\n") + c.settings),
            One_Device(std::string("Flash=flash.bin\nResetTime=0\n") + c.sim));
    // The job's search reads the DP header after seven register reads of its own.
    if (c.dpReadGone) b.Dev().Add_Request_Fault({sim::RequestKind::ReadReg, 8, sim::Outcome::Gone});
    b.Click(IDC_FW_UPDATE);
    b.Wait_Job();
    EXPECT_EQ(b.Status(), c.status);
    EXPECT_EQ(b.Dir.Read("Result.txt"), c.result);
  }
}

std::vector<PostedMessage> gPostedToWorkerWindow;

void Keep_Posted(void*, HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  gPostedToWorkerWindow.push_back({msg, wParam, lParam});
}

// A version read that finds no image is a failure, as the pass flag of the end says: 1125 and
// "Device Update Fail", also with ReturnZeroAsOK, and Result.txt gets the unmapped 0. A version
// that was found is shown, even a version of 0.
TEST(ReadingJobs, EmptyVersionReadShowsFail) {
  const std::vector<uint8_t> pd = Make_PD_Image(Version(1, 2, 3));
  struct Case {
    const char* setting;
    bool hubImage;  // a hub image of version 0000 at the start of the flash
    UINT posted;
    const char* status;
    const char* label;
  } cases[] = {
      {"ReadSPIHubFWOnly=1\n", false, WM_UPDATE_FAIL, "Device Update Fail", "Failed, "},
      {"ReadSPIDPFWOnly=1\n", false, WM_UPDATE_FAIL, "Device Update Fail", "Failed, "},
      {"ReadSPIHubFWOnly=1\n", true, WM_UPDATE_SUCCESS, "Return_Value = 0x0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.hubImage ? "hub image" : "no image"));
    DialogBench b;
    std::string flash = Flash_Holding(pd);
    if (c.hubImage) {
      const std::vector<uint8_t> header = Hub_Header(0x45, 0x00, 0x4000, kHubFwLength, 0xFF);
      const std::vector<uint8_t> firmware = Hub_Firmware(0x45, 0x0000, 0x0BDA, 0x5411, 3);
      flash.replace(0, header.size(), Bytes(header));
      flash.replace(0x4000, firmware.size(), Bytes(firmware));
    }
    b.Dir.Write("flash.bin", flash);
    b.Start(Pd_Settings(std::string(c.setting) + "ReturnZeroAsOK=1\nOutputResult=1\n"),
            One_Device("Flash=flash.bin\nResetTime=0\n"));
    b.Click(IDC_FW_UPDATE);
    b.Wait_Job();
    EXPECT_EQ(b.Status(), c.status);
    EXPECT_EQ(b.Count(c.label[0] ? c.label : "Success, "), c.label[0] ? 1u : 0u);
    EXPECT_EQ(b.Count("Return_Value = 0x0\n"), 1u);
    EXPECT_EQ(b.Dir.Read("Result.txt"), "0x00000000");
    if (c.posted == WM_UPDATE_FAIL) b.Screenshot(std::string("empty-read-") + (c.setting[7] == 'H' ? "hub" : "dp"));

    // The worker itself, run against a window that keeps what it is sent: its last message is the
    // end message, with the job's value.
    gPostedToWorkerWindow.clear();
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7E57));
    ASSERT_TRUE(Register_Window(window, Keep_Posted, nullptr));
    b.Dlg->ThreadParam.hDlgWnd = window;
    b.Dlg->ThreadParam.WorkerRunning = true;
    UpdateThreadProc(&b.Dlg->ThreadParam);
    Unregister_Window(window);
    ASSERT_FALSE(gPostedToWorkerWindow.empty());
    EXPECT_EQ(gPostedToWorkerWindow.back().Msg, c.posted);
    EXPECT_EQ(gPostedToWorkerWindow.back().wParam, 1u);  // the job's result is a value
    EXPECT_EQ(gPostedToWorkerWindow.back().lParam, 0);
  }
}

// ReadVerOnly on a device already in its ROM code: no running version to read, a failure, and a
// line that says why.
TEST(ReadingJobs, VersionReadInRomCodeSaysWhy) {
  DialogBench b;
  b.Start(Pd_Settings("ReadVerOnly=1\nOutputResult=1\n"), One_Device("Mode=rom\nResetTime=0\n"));
  b.Click(IDC_FW_UPDATE);
  b.Wait_Job();
  EXPECT_EQ(b.Status(), "Device Update Fail");
  EXPECT_EQ(b.Count("    Device_In_Rom_Code, No_FW_Version.\n"), 1u);
  EXPECT_EQ(b.Count("Return_Value = 0x0\n"), 1u);
  EXPECT_EQ(b.Dir.Read("Result.txt"), "0x00000000");
}

}  // namespace
