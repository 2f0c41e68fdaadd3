// kestrivon-console in working folders whose names are longer than 259 characters: every file of
// the run is read from and written to that folder, also after the legacy-driver uninstall, and
// never to another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_run.h"

namespace fs = std::filesystem;

namespace {

PdImageRecipe Version(uint8_t c) {
  PdImageRecipe recipe;
  recipe.Version[0] = 1;
  recipe.Version[1] = 2;
  recipe.Version[2] = c;
  return recipe;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Settings(const std::string& extra) {
  char ids[200];
  std::snprintf(ids, sizeof ids, "PD1VID=%04X\nPD1PID=%04X\nPD1RomVID=%04X\nPD1RomPID=%04X\n", kFwVid, kFwPid, kRomVid,
                kRomPid);
  return std::string("[Config]\nDeviceNum=1\n") + ids + "PD1Bin=fw.bin\nOutputResult=1\n" + extra;
}

class LongWorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = Make_PD_Image(Version(3));
    wanted_ = Make_PD_Image(Version(4));
    decoy_ = Make_PD_Image(Version(9));
    folder_.Write_Flash(old_);
    folder_.Write_Sim("firmware");
    // The program's own folder holds a firmware file too: it must never be the one flashed.
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), decoy_));
    // The legacy driver's installer on drive D; it does nothing but exit.
    const fs::path installer = fs::path(folder_.File("drives")) / "D" / "SDRV" / "dpinst.exe";
    fs::create_directories(installer.parent_path());
    std::ofstream(installer) << "#!/bin/sh\nexit 0\n";
    chmod(installer.c_str(), 0755);
  }

  // A folder below the program's whose full name is longer than 259 characters.
  std::string Make_Long(const std::string& settings) {
    const std::string relative = std::string(130, 'w') + "/" + std::string(130, 'x');
    fs::create_directories(folder_.File(relative));
    const std::string path = folder_.File(relative);
    EXPECT_GT(path.size(), 259u);
    folder_.Write(relative + "/Setting.ini", Settings(settings));
    EXPECT_TRUE(Write_File(path + "/fw.bin", wanted_));
    return path;
  }

  ProcessRun Run(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    folder_.Write("console-input.txt", input);
    return Run_Process(argv,
                       {"KESTRIVON_SIM=" + folder_.File("sim.ini"), "KESTRIVON_CLOCK=",
                        "KESTRIVON_DRIVES=" + folder_.File("drives")},
                       fs::temp_directory_path(), folder_.File("console-input.txt"));
  }

  bool Flashed(const std::vector<uint8_t>& image) const {
    return folder_.Copy_Holds(kCopy1, image) && folder_.Copy_Holds(kCopy2, image);
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  ConsoleFolder folder_;
  std::vector<uint8_t> old_, wanted_, decoy_;
};

// /PATH names the long folder; the legacy driver is found and uninstalled ('y'), which leaves
// and comes back to the working folder before the job.
TEST_F(LongWorkingFolder, PathFolderHoldsEveryFileOfTheRun) {
  struct Case {
    const char* name;
    const char* settings;
    bool backup;
  };
  const Case cases[] = {
      {"update", "Checklibusb=2\n", false},
      {"backup", "Checklibusb=2\nBackUpOnly=1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write_Flash(old_);
    const std::string path = Make_Long(c.settings);
    for (const char* name : {"Result.txt", "PDFWBackup.bin", "PDFWBackupAll.bin"}) {
      fs::remove(path + "/" + name);
      fs::remove(folder_.File(name));
    }
    const ProcessRun run = Run(folder_.Program, {"/PATH", path}, "y\n");
    EXPECT_TRUE(Contains(run.Out, "    New_Path: " + path + "\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "'Y' to continue, others to quit. ")) << run.Out;
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_EQ(Read(path + "/Result.txt"), "0x00000001");
    EXPECT_EQ(folder_.Read("Result.txt"), "<missing>");
    if (c.backup) {
      EXPECT_TRUE(Read(path + "/PDFWBackup.bin").starts_with(std::string(old_.begin(), old_.end())));
      EXPECT_TRUE(fs::exists(path + "/PDFWBackupAll.bin"));
      EXPECT_FALSE(fs::exists(folder_.File("PDFWBackup.bin")));
      EXPECT_FALSE(fs::exists(folder_.File("PDFWBackupAll.bin")));
      EXPECT_TRUE(Flashed(old_));
    } else {
      EXPECT_TRUE(Flashed(wanted_));  // the firmware file of the named folder
      EXPECT_FALSE(Flashed(decoy_));
    }
  }
}

// The program itself in the long folder: its whole path is taken for its working folder.
TEST_F(LongWorkingFolder, ProgramFolderOfAnyLength) {
  const std::string path = Make_Long("");
  const std::string program = path + "/kestrivon-console";
  fs::copy_file(folder_.Program, program);
  const ProcessRun run = Run(program, {}, "");
  EXPECT_TRUE(run.Out.starts_with("ToolPath   = " + program + "\nWorkingDir = " + path + "/\n")) << run.Out;
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_EQ(Read(path + "/Result.txt"), "0x00000001");
  EXPECT_TRUE(Flashed(wanted_));
}

}  // namespace
