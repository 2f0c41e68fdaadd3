// The dialog demo as scripts/dialog-demo.sh lays it out (its own setup function, its files), run
// in the window as a user of the demo runs it: an update and "Refresh" show the new version; the
// QC variant shows the device's arrival and removal at their seconds.
#include <QDeadlineTimer>

#include <cstdlib>
#include <filesystem>

#include "dialog_bench.h"

namespace {

constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// The demo's files, laid out by the script for `variant`, copied into the bench's working folder;
// the window started on them.
void Start_Demo(DialogBench& b, const std::string& variant) {
  const std::string folder = (b.Dir.Path / "layout").string();
  const std::string command = "cd '" KESTRIVON_SOURCE_DIR "' && . scripts/demo-setup.sh && MAKE_PD_IMAGE='" KESTRIVON_MAKE_PD_IMAGE
                              "' dialog_demo_setup '" + folder + "' '" KESTRIVON_DIALOG_PROGRAM "' " + variant +
                              " >/dev/null";
  ASSERT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0) << command;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::copy_file(entry.path(), b.Dir.Path / entry.path().filename());
  b.Start("", b.Dir.Read("sim.ini"));
}

TEST(DialogDemo, UpdateThenRefreshShowsTheNewVersion) {
  DialogBench b;
  Start_Demo(b, "update");
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(b.Status(), "Device:3B29/0101, Ver:09.01.02.03");
  b.Click(IDC_FW_UPDATE);
  b.Wait_Job();
  EXPECT_EQ(b.Status(), "Device Update Success");
  b.Click(IDC_REFRESH);
  EXPECT_EQ(b.Status(), "Device:3B29/0101, Ver:09.01.02.04");
  EXPECT_EQ(b.StatusColor(), kBlue);
  EXPECT_TRUE(b.Enabled(IDC_FW_UPDATE));
  b.Screenshot("demo-after-update-and-refresh");
}

TEST(DialogDemo, QcVariantShowsTheArrivalAndTheRemoval) {
  DialogBench b;
  Start_Demo(b, "qc");
  if (::testing::Test::HasFatalFailure()) return;
  auto wait_for = [&b](const std::string& text) {
    QDeadlineTimer bound(5000);
    while (b.Status() != text && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  };
  EXPECT_EQ(b.Text(IDC_FW_PATH_EDIT), "Check PD Version Only");
  EXPECT_EQ(b.Status(), "");
  Sleep(3000);
  wait_for("Device_FW_Match");
  EXPECT_EQ(b.Status(), "Device_FW_Match");
  EXPECT_EQ(b.StatusColor(), kGreen);
  b.Screenshot("demo-qc-arrived");
  Sleep(7000);
  wait_for("Device Disconnect...");
  EXPECT_EQ(b.Status(), "Device Disconnect...");
  EXPECT_EQ(b.StatusColor(), kBlack);
  b.Screenshot("demo-qc-left");
}

}  // namespace
