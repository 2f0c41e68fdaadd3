// The device view: the search at start and on "Refresh", the cable hint, and QC mode 3 with the
// simulator plugging and unplugging the device while the window runs.
#include "dialog_bench.h"

#include "base/settings.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
const uint8_t kVersion[4] = {0x01, 0x02, 0x03, 0x04};

TEST(DeviceView, NothingChangesOnArrivalUntilRefresh) {
  DialogBench b;
  b.Dir.Write("flash.bin", Flash_With_Pd(kVersion));
  b.Start(Pd_Settings(), One_Device("Flash=flash.bin\nPlugged=0\n"));
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_EQ(b.StatusColor(), kRed);
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
  EXPECT_TRUE(b.Enabled(IDC_OPEN_FILE));
  EXPECT_TRUE(b.Enabled(IDC_REFRESH));

  b.Dev().Plug();
  b.Pump();
  EXPECT_EQ(b.Count("-----> OnDeviceChange=8000, 0"), 1u);
  EXPECT_EQ(b.Count("==== DBT_DEVICEARRIVAL !!!!!"), 1u);
  EXPECT_EQ(b.Count("FindQNTDevice"), 1u);
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));

  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.Status(), "Device:3A17/5A01, Ver:01.02.03.04");
  EXPECT_EQ(b.StatusColor(), kBlue);
  EXPECT_TRUE(b.Enabled(IDC_FW_UPDATE));
  EXPECT_EQ(b.Text(IDC_FW_PATH_EDIT), "pd.bin");
  EXPECT_EQ(b.Dlg->ThreadParam.FWFileName.Str(), u"pd.bin");
  EXPECT_EQ(b.Position(), 0);
  b.Screenshot("main-device-found");

  b.Dev().Unplug();
  b.Pump();
  EXPECT_EQ(b.Count("==  DBT_DEVICEREMOVECOMPLETE  =="), 1u);
  EXPECT_EQ(b.Status(), "Device:3A17/5A01, Ver:01.02.03.04");
  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_EQ(b.StatusColor(), kRed);
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
}

TEST(DeviceView, SharedVmm6ChipInTheDeviceLine) {
  DialogBench b;
  b.Dir.Write("flash.bin", Flash_With_Pd(kVersion));
  b.Start(Pd_Settings("PDVMM6ShareSPI=1\nVMM6Bin=vmm6.bin\n"), One_Device("Flash=flash.bin\n"));
  EXPECT_EQ(b.Status(), "Device:3A17/5A01, Ver:01.02.03.04, VMM6 Share SPI");
  EXPECT_EQ(b.StatusColor(), kBlue);
  EXPECT_TRUE(b.Enabled(IDC_FW_UPDATE));
  // Two devices' worth of progress: the bar's range follows the total.
  EXPECT_EQ(b.RangeHigh(), 200);
}

TEST(DeviceView, UpsideDownCableShowsTheFlipHintAtOnce) {
  DialogBench b;
  b.Dir.Write("flash.bin", Flash_With_Pd(kVersion));
  b.Start(Pd_Settings(), One_Device("Flash=flash.bin\nCable=0x00\n"));
  EXPECT_EQ(b.Status(), "Please flip the USB-C cable and retry again.");
  EXPECT_EQ(b.StatusColor(), kBlue);
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
  b.Screenshot("main-flip-cable");

  // Turned the right way: the next search finds it, and the hint is gone.
  b.Dev().Set_Reg(0x1005, 0x01);
  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.Status(), "Device:3A17/5A01, Ver:01.02.03.04");
  EXPECT_EQ(b.StatusColor(), kBlue);
  EXPECT_TRUE(b.Enabled(IDC_FW_UPDATE));
  EXPECT_EQ(gPdRec[1].FlipCable, 0);
}

TEST(DeviceView, SettingsNotLoaded) {
  DialogBench b;
  b.Start("", One_Device());  // no Setting.ini
  EXPECT_EQ(gSettingsLoaded, 0u);
  EXPECT_EQ(b.Boxes, std::vector<std::string>{"Open Setting File Error"});
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_EQ(b.StatusColor(), kRed);
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
  EXPECT_TRUE(b.Enabled(IDC_OPEN_FILE));
  // The refusal went to the debugger output; no device was searched.
  EXPECT_EQ(b.Count("PD1_Config_Error\n"), 1u);
  EXPECT_EQ(b.Dev().Request_Count(sim::RequestKind::ReadReg), 0u);
}

struct QcBench : DialogBench {
  // QC mode 3 against the device's own version unless `target` says otherwise; the device starts
  // unplugged, a second device of another maker too.
  void StartQc(const std::string& extra, const std::string& simExtra = "") {
    Dir.Write("flash.bin", Flash_With_Pd(kVersion));
    Start(Pd_Settings("QCModeOnly=3\n" + extra),
          One_Device("Flash=flash.bin\nPlugged=0\n" + simExtra) + "[Other]\nVid=0x1234\nPid=0x0001\nPlugged=0\n");
  }
  LOGFONTW StatusFont() const {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(Item(IDC_STATUS_TEXT)->SendMessage(WM_GETFONT)), sizeof lf, &lf);
    return lf;
  }
};

TEST(DeviceView, QcModeFollowsArrivalAndRemoval) {
  QcBench b;
  b.StartQc("TargetPDVer=0x01020304\n");
  EXPECT_EQ(b.Text(IDC_FW_PATH_EDIT), "Check PD Version Only");
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
  EXPECT_FALSE(b.Enabled(IDC_OPEN_FILE));
  EXPECT_EQ(b.Status(), "");  // nothing until a device arrives
  EXPECT_EQ(b.StatusColor(), kBlack);

  b.Dev().Plug();
  b.Pump();
  EXPECT_EQ(b.Status(), "Device_FW_Match");
  EXPECT_EQ(b.StatusColor(), kGreen);
  EXPECT_EQ(b.RangeHigh(), 100);
  EXPECT_EQ(b.Position(), 100);
  EXPECT_EQ(ProgressSink.Done, 100u);
  LOGFONTW lf = b.StatusFont();
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial Black");
  EXPECT_EQ(lf.lfHeight, -22);  // 16.5 points
  b.Screenshot("qc-match");

  // A device of another maker arrives: the search finds the same board with the same versions,
  // and the screen is not drawn again.
  b.Dev(1).Plug();
  b.Pump();
  EXPECT_EQ(b.Count("FindQNTDevice"), 3u);
  EXPECT_EQ(b.Count("Refresh QCView"), 1u);
  EXPECT_EQ(b.Status(), "Device_FW_Match");

  // The same board now answers with other firmware: "Refresh" judges it again.
  const uint8_t other[4] = {0x01, 0x02, 0x03, 0x05};
  std::string flash = Flash_With_Pd(other, 2);
  std::copy(flash.begin(), flash.end(), b.Dev().Flash_Bytes().begin());
  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.Count("Refresh QCView"), 2u);
  EXPECT_EQ(b.Status(), "FW_Mismatch (02)");
  EXPECT_EQ(b.StatusColor(), kRed);
  EXPECT_EQ(b.Position(), 50);

  b.Dev().Unplug();
  b.Pump();
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_EQ(b.StatusColor(), kBlack);
  EXPECT_EQ(b.Position(), 0);
  b.Screenshot("qc-unplugged");
  EXPECT_FALSE(b.Enabled(IDC_FW_UPDATE));
  EXPECT_FALSE(b.Enabled(IDC_OPEN_FILE));
}

// The simulator file's timed cable: the device arrives two seconds after the start and leaves at
// six, with nobody touching the window; the clock is moved on as a waiting user's time passes.
TEST(DeviceView, QcModeFollowsATimedArrivalAndRemoval) {
  QcBench b;
  b.StartQc("TargetPDVer=0x01020304\n", "PlugAfter=2\nUnplugAfter=6\n");
  // Until the window shows `text`, or for `ms` milliseconds: the bound only keeps a missing
  // event from hanging the test.
  auto wait_for = [&b](const std::string& text, int ms = 5000) {
    QDeadlineTimer bound(ms);
    while (b.Status() != text && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  };
  EXPECT_EQ(b.Status(), "");
  Sleep(1999);
  wait_for("Device_FW_Match", 100);
  EXPECT_EQ(b.Status(), "");
  Sleep(1);
  wait_for("Device_FW_Match");
  EXPECT_EQ(b.Status(), "Device_FW_Match");
  EXPECT_EQ(b.StatusColor(), kGreen);
  EXPECT_EQ(b.Position(), 100);
  b.Screenshot("qc-timed-arrival");
  Sleep(4000);
  wait_for("Device Disconnect...");
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_EQ(b.StatusColor(), kBlack);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(b.Count("==== DBT_DEVICEARRIVAL !!!!!"), 1u);
  EXPECT_EQ(b.Count("==  DBT_DEVICEREMOVECOMPLETE  =="), 1u);
  b.Screenshot("qc-timed-removal");
}

// The next board plugged in before the last one is unplugged: board A (the target version, port
// 1) arrives at 2 s, board B of the same IDs at 4 s on port 2 of the hub, A leaves at 6 s. From
// then on the window judges B, also on "Refresh": green only when B matches too.
TEST(DeviceView, QcVerdictFollowsTheBoardFound) {
  const uint8_t target[4] = {0x01, 0x02, 0x03, 0x04};
  const uint8_t older[4] = {0x01, 0x02, 0x03, 0x03};
  struct Case {
    const char* name;
    const uint8_t* versionB;
    std::string afterA;  // what the window shows once A is gone
    COLORREF color;
    int position;
  } cases[] = {
      {"B runs older firmware", older, "FW_Mismatch (02)", kRed, 50},
      {"B runs the target firmware", target, "Device_FW_Match", kGreen, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBench b;
    b.Dir.Write("a.bin", Flash_With_Pd(target));
    b.Dir.Write("b.bin", Flash_With_Pd(c.versionB, 2));
    std::string boardB = One_Device("Flash=b.bin\nPlugged=0\nPlugAfter=4\nLocation=Port_#0002.Hub_#0001\n");
    boardB.replace(0, 9, "[Device2]");
    b.Start(Pd_Settings("QCModeOnly=3\nTargetPDVer=0x01020304\n"),
            One_Device("Flash=a.bin\nPlugged=0\nPlugAfter=2\nUnplugAfter=6\nLocation=Port_#0001.Hub_#0001\n") + boardB);
    if (HasFatalFailure()) return;
    // Until `events` arrivals and removals have come, or for 5 s: the bound only keeps a missing
    // event from hanging the test.
    auto wait_events = [&b](size_t events) {
      QDeadlineTimer bound(5000);
      while (b.Count("-----> OnDeviceChange=8000, 0") + b.Count("-----> OnDeviceChange=8004, 0") < events &&
             !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      b.Pump();
    };
    Sleep(2000);
    wait_events(1);
    EXPECT_EQ(b.Status(), "Device_FW_Match");
    Sleep(2000);
    wait_events(2);
    // A is still the board found first: the same board, the same versions, nothing drawn again.
    EXPECT_EQ(b.Status(), "Device_FW_Match");
    EXPECT_EQ(b.Count("Refresh QCView"), 1u);
    Sleep(2000);
    wait_events(3);
    EXPECT_EQ(b.Status(), c.afterA);
    EXPECT_EQ(b.StatusColor(), c.color);
    EXPECT_EQ(b.Position(), c.position);
    EXPECT_EQ(b.Count("Refresh QCView"), 2u);
    b.Click(IDC_REFRESH);
    EXPECT_EQ(b.Status(), c.afterA);
    EXPECT_EQ(b.StatusColor(), c.color);
  }
}

TEST(DeviceView, QcModeMismatchBits) {
  struct Case {
    const char* name;
    std::string settings;
    std::string status;
    const char* device = "Mode=firmware\n";
    bool readsFail = false;  // every read of the DP headers fails; the flash has no VMM6 bank
  } cases[] = {
      {"PD differs", "TargetPDVer=0x01020399\n", "FW_Mismatch (02)"},
      // The shared DP chip's version is read from the flash before the comparison.
      {"shared DP matches", "TargetPDVer=0x01020304\nPDDPShareSPI=1\nDP1VID=3A17\nTargetDPVer=0x0708090A\n",
       "Device_FW_Match"},
      {"shared DP left at its default target", "TargetPDVer=0x01020304\nPDDPShareSPI=1\nDP1VID=3A17\n",
       "FW_Mismatch (04)"},
      {"PD and DP differ", "TargetPDVer=0x01020305\nPDDPShareSPI=1\nDP1VID=3A17\nTargetDPVer=0x0708090B\n",
       "FW_Mismatch (06)"},
      // A version that could not be read is no 0 that a target of 0 matches.
      {"shared DP not read, target 0", "TargetPDVer=0x01020304\nPDDPShareSPI=1\nDP1VID=3A17\nTargetDPVer=0\n",
       "FW_Mismatch (04)", "Mode=firmware\n", true},
      {"shared VMM6 not found, target 0",
       "TargetPDVer=0x01020304\nPDVMM6ShareSPI=1\nVMM6Bin=vmm6.bin\nTargetVMMVer=0\n", "FW_Mismatch (08)", "Mode=firmware\n", true},
      // ROM code runs no firmware: whatever it answers to the version request matches no target.
      {"ROM code", "TargetPDVer=0x01020304\nPDDPShareSPI=1\nDP1VID=3A17\nTargetDPVer=0x0708090A\n",
       "FW_Mismatch (02)", "Mode=rom\nRomPdVersion=0x01020304\n"},
      // A version that was not read matches no target, not even the default 0: the first
      // register read of the DP header fails.
      {"shared DP header register read fails", "TargetPDVer=0x01020304\nPDDPShareSPI=1\nDP1VID=3A17\nTargetDPVer=0\n",
       "FW_Mismatch (04)", "Mode=firmware\nFailRequest=read_reg,8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QcBench b;
    b.StartQc(c.settings, c.device);
    const uint8_t dpVersion[4] = {0x07, 0x08, 0x09, 0x0A};
    std::vector<uint8_t> dp = Make_Image(0x8000, dpVersion, MakerVendorId, 3);
    // DPStrapping's default 1 puts the DP copies high.
    std::copy(dp.begin(), dp.end(), b.Dev().Flash_Bytes().begin() + FLASH_DP_HIGH_COPY1_ADDR);
    for (uint32_t n : {1u, 2u, 3u, 4u})
      if (c.readsFail) b.Dev().Add_Request_Fault({sim::RequestKind::SpiRead, n, sim::Outcome::Stall});
    b.Dev().Plug();
    b.Pump();
    EXPECT_EQ(b.Status(), c.status);
    bool match = c.status == "Device_FW_Match";
    EXPECT_EQ(b.StatusColor(), match ? kGreen : kRed);
    EXPECT_EQ(b.Position(), match ? 100 : 50);
    if (std::string(c.name) == "PD differs") b.Screenshot("qc-mismatch");
  }
}

}  // namespace
