// One dialog update over the libusb path: the dialog program, started as the program starts and
// clicked as a user clicks it, on the simulated device reached through usbfs on a umockdev testbed. The device comes back from its
// resets at once (ResetTime=0), so the waits after them always end with the device there.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "console_run.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DialogOverLibusb, FwUpdate) {
  PdImageRecipe oldRecipe, newRecipe;
  newRecipe.Version[2] = 0x04;
  const std::vector<uint8_t> oldImage = Make_PD_Image(oldRecipe), newImage = Make_PD_Image(newRecipe);
  ConsoleFolder folder;
  folder.Write_Flash(oldImage);
  folder.Write_Settings("OutputResult=1\n");
  folder.Write_Sim("firmware", "ResetTime=0\n");
  ASSERT_TRUE(Write_File(folder.File("fw.bin"), newImage));

  ProcessRun run = Run_Process({KESTRIVON_USB_BRIDGE, folder.File("sim.ini"), KESTRIVON_DIALOG_CHILD},
                               {"KESTRIVON_SIM=", "KESTRIVON_CLOCK=", "KESTRIVON_CLOCK_FILE=", "QT_QPA_PLATFORM=offscreen"},
                               folder.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nStatus before: Device:3B29/0101, Ver:09.01.02.03\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "=    QNT Kestrivon Dialog Tool v0.8e    =\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Return_Value = 0x1\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nStatus after: Device Update Success\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nStart ended: yes\n")) << run.Out;
  EXPECT_FALSE(Contains(run.Out, "\nEnter left the window open\n")) << run.Out;
  EXPECT_EQ(folder.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(folder.Copy_Holds(kCopy1, newImage) && folder.Copy_Holds(kCopy2, newImage));
}

// The dialog program killed in the middle of a job, on the simulator: the earlier job's
// Result.txt went at the job's start, so a station script never reads its PASS for this job; the
// next job in the folder writes its own and leaves no temporary of the killed one.
TEST(DialogProgram, KilledJobLeavesNoEarlierResult) {
  struct Case {
    const char* name;
    std::string settings;
    std::string stop;
    int signal;
  } cases[] = {
      {"SIGKILL during an update", "", "spi_page_program,20", SIGKILL},
      {"SIGTERM during an update", "", "spi_page_program,20", SIGTERM},
      {"SIGKILL during a backup", "BackUpOnly=1\n", "spi_read,300", SIGKILL},
  };
  PdImageRecipe newRecipe;
  newRecipe.Version[2] = 0x04;
  const std::vector<uint8_t> oldImage = Make_PD_Image(PdImageRecipe{}), newImage = Make_PD_Image(newRecipe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFolder folder;
    folder.Write_Flash(oldImage);
    folder.Write_Settings("OutputResult=1\n" + c.settings);
    ASSERT_TRUE(Write_File(folder.File("fw.bin"), newImage));
    folder.Write("Result.txt", "0x00000001");
    const std::vector<std::string> env = {"KESTRIVON_SIM=" + folder.File("sim.ini"), "KESTRIVON_CLOCK=",
                                          "KESTRIVON_CLOCK_FILE=", "QT_QPA_PLATFORM=offscreen"};
    folder.Write_Sim("rom", "FailRequest=" + c.stop + ",stop\n");
    const ProcessRun killed = Run_Process_Stopped({KESTRIVON_DIALOG_CHILD}, env, folder.Path, c.signal);
    EXPECT_TRUE(killed.Stopped) << killed.Out;
    EXPECT_EQ(killed.Signal, c.signal) << killed.Out;
    EXPECT_EQ(folder.Read("Result.txt"), "<missing>");

    folder.Write_Sim("rom");
    const ProcessRun next = Run_Process({KESTRIVON_DIALOG_CHILD}, env, folder.Path);
    EXPECT_EQ(next.ExitCode, 0) << next.Out;
    EXPECT_TRUE(Contains(next.Out, "\nStatus after: Device Update Success\n")) << next.Out;
    EXPECT_EQ(folder.Read("Result.txt"), "0x00000001");
    for (const auto& e : std::filesystem::directory_iterator(folder.Path))
      EXPECT_EQ(e.path().filename().string().find(".kestrivon-"), std::string::npos) << e.path();
  }
}

}  // namespace
