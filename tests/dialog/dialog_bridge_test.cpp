// One dialog update over the libusb path: the dialog program, started as the program starts and
// clicked as a user clicks it, on the simulated device reached through usbfs on a umockdev testbed. The device comes back from its
// resets at once (ResetTime=0), so the waits after them always end with the device there.
#include <gtest/gtest.h>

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

}  // namespace
