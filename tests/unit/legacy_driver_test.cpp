/*
 * Runs Check_Legacy_Driver and its helpers against a drive map in a temporary folder. SetUp points
 * KESTRIVON_DRIVES at that map, whose one-letter subfolders serve as drives, routes printed text
 * into printed_ and moves into a work folder. Each test plants a shell script as dpinst.exe under
 * a drive's SDRV folder that appends its arguments and working folder to a log. It then sets
 * Checklibusb and the console input, runs the check and compares the printed text, the log and the
 * working folder afterwards.
 */
#include "flows/legacy_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/console_input.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "base/settings.h"

namespace fs = std::filesystem;

namespace {

// The context is the fixture's printed_, which gathers every printed piece in order.
void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

const char kBox[] =
    "****************************************\n"
    "*         Legacy driver exists         *\n"
    "*     Please remove legacy QNT tools   *\n"
    "****************************************\n";
// Ends in a blank with no line end, so it is the last text printed before the answer is read.
const char kQuestion[] = "Do you want to run quick uninstall driver only now? \n'Y' to continue, others to quit. ";
const char kFailed[] =
    "Remove driver failed, please reference User Guide v0.4\n"
    "to uninstall driver from Windows Device Manager.\n\n";

// A drive map in a temporary folder; the installer stand-in records its arguments and folder.
class LegacyDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears process-wide state from any earlier test; TearDown clears it again afterwards.
    Reset_Process_State();
    Print_Set_Sink(Capture, &printed_);
    // mkdtemp rewrites the XXXXXX in place, so tmpl names the new folder afterwards.
    char tmpl[] = "/tmp/kestrivon-legacy-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    map_ = root_ / "drives";
    fs::create_directories(root_ / "work");
    // Saved because the tests check the working folder and TearDown must return to it.
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    setenv("KESTRIVON_DRIVES", map_.c_str(), 1);
  }
  void TearDown() override {
    // Leave root_ before removing it.
    fs::current_path(old_cwd_);
    unsetenv("KESTRIVON_DRIVES");
    fs::remove_all(root_);
    Reset_Process_State();
  }

  // dpinst.exe on the drive: logs "<drive> args|folder" and exits with code.
  void Installer(char drive, int code, bool executable = true) {
    // A drive letter is a folder name under map_: D:\SDRV\dpinst.exe is map_/D/SDRV/dpinst.exe.
    fs::path file = map_ / std::string(1, drive) / "SDRV" / "dpinst.exe";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\necho \"" << drive << " $*|$(pwd)\" >> " << (root_ / "log").string()
                        << "\nexit " << code << "\n";
    // A 0644 file exists but cannot be run, as InstallerThatCannotStartCountsAsFailed needs.
    chmod(file.c_str(), executable ? 0755 : 0644);
  }

  std::string Log() {
    std::ifstream in(root_ / "log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The log line a run on the drive must write: the uninstall arguments, then the drive's SDRV
  // folder as the installer's working folder.
  std::string Ran_On(char drive) {
    return std::string(1, drive) + " /u Usb_2.0_Billboard.inf /s|" +
           (map_ / std::string(1, drive) / "SDRV").string() + "\n";
  }

  std::string printed_;
  fs::path root_, map_, old_cwd_;
};

TEST_F(LegacyDriverTest, FindsWarnsAsksAndUninstalls) {
  // The rows show that no installer, or one only on M, prints nothing. Checklibusb 1 and 3 print
  // the box alone, and 2 adds the question. An answer starting with y or Y runs the installer,
  // while n, an empty line or no input does not. D is tried before F.
  struct Case {
    const char* name;
    std::vector<char> drives;  // drives holding an installer
    int exit_code;
    uint8_t check;
    const char* input;
    std::string printed;
    char ran_on;  // 0: installer not started
  } cases[] = {
      {"no installer", {}, 0, 2, "y\n", "", 0},
      {"only on M", {'M'}, 0, 2, "y\n", "", 0},
      {"warn only", {'D', 'F'}, 0, 1, "y\n", kBox, 0},
      {"other value warns", {'D'}, 0, 3, "y\n", kBox, 0},
      {"answer n", {'D'}, 0, 2, "n\n", std::string(kBox) + kQuestion, 0},
      {"empty answer", {'D'}, 0, 2, "\n", std::string(kBox) + kQuestion, 0},
      {"no input", {'D'}, 0, 2, "", std::string(kBox) + kQuestion, 0},
      {"answer y, exit 0", {'D'}, 0, 2, "y\n", std::string(kBox) + kQuestion, 'D'},
      {"answer Y on C", {'C'}, 0, 2, "Y\n", std::string(kBox) + kQuestion, 'C'},
      {"answer on L", {'L'}, 0, 2, "yes\n", std::string(kBox) + kQuestion, 'L'},
      {"D before F, exit 1", {'F', 'D'}, 1, 2, "y\n", std::string(kBox) + kQuestion + kFailed, 'D'},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty map and log, so nothing left by the row before counts.
    fs::remove_all(map_);
    fs::remove(root_ / "log");
    fs::create_directories(map_);
    // F always exits 0, so kFailed in the last row can only come from D's run with exit 1.
    for (char d : c.drives) Installer(d, d == 'F' ? 0 : c.exit_code);
    Checklibusb = c.check;
    Console_Set_Input(c.input);
    printed_.clear();
    Check_Legacy_Driver();
    EXPECT_EQ(printed_, c.printed) << c.name;
    EXPECT_EQ(Log(), c.ran_on ? Ran_On(c.ran_on) : "") << c.name;
    // However the check ends, it must leave the process in the work folder.
    EXPECT_EQ(fs::current_path(), root_ / "work") << c.name;
  }
}

// The uninstall comes back to the folder that was current, however long its name, and to no
// other; a folder that cannot be named is not left, one that cannot be entered again ends it.
TEST_F(LegacyDriverTest, ComesBackToTheWorkingFolderOrFails) {
  // The two 140-character names push the path past 259 characters, which the assertion in the loop
  // checks.
  const fs::path longFolder = root_ / "work" / std::string(140, 'a') / std::string(140, 'b');
  struct Case {
    const char* name;
    bool installerRemoves;      // the installer removes the working folder
    bool removeBefore;          // the working folder is gone before the check
    LegacyDriverFolder result;
    std::string tail;
    bool ran;
  };
  // Kept: the folder still exists and is entered again. Lost: the installer deleted it, so the
  // check prints Illegal_Working_Path and stays in the installer's folder. Unnamed: the folder is
  // gone before the check, which prints Get_Working_Path_Fail and never starts the installer.
  const Case cases[] = {
      {"long folder", false, false, LegacyFolderKept, kQuestion, true},
      {"removed by the installer", true, false, LegacyFolderLost, std::string(kQuestion) + "    Illegal_Working_Path.\n",
       true},
      {"removed before", false, true, LegacyFolderUnnamed, std::string(kQuestion) + "    Get_Working_Path_Fail\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "log");
    fs::create_directories(longFolder);
    ASSERT_GT(longFolder.string().size(), 259u);
    Installer('D', 0);
    if (c.installerRemoves) {
      // This installer logs like the others, then deletes longFolder while the process sits in
      // SDRV.
      const fs::path file = map_ / "D" / "SDRV" / "dpinst.exe";
      std::ofstream(file) << "#!/bin/sh\necho \"D $*|$(pwd)\" >> " << (root_ / "log").string() << "\nrm -rf '"
                          << longFolder.string() << "'\nexit 0\n";
      chmod(file.c_str(), 0755);
    }
    fs::current_path(longFolder);
    // The process still sits in the removed folder, so its current path can no longer be obtained.
    if (c.removeBefore) fs::remove(longFolder);
    Checklibusb = 2;
    Console_Set_Input("y\n");
    printed_.clear();
    EXPECT_EQ(Check_Legacy_Driver(), c.result);
    EXPECT_EQ(printed_, std::string(kBox) + c.tail);
    EXPECT_EQ(Log(), c.ran ? Ran_On('D') : "");
    if (c.result == LegacyFolderKept) {
      EXPECT_EQ(fs::current_path(), longFolder);
    }
    if (c.result == LegacyFolderLost) {
      EXPECT_EQ(fs::current_path(), map_ / "D" / "SDRV");  // the installer's, nothing else
    }
    // Each row leaves a different working folder, so move back before the next one.
    fs::current_path(root_ / "work");
  }
}

TEST_F(LegacyDriverTest, InstallerThatCannotStartCountsAsFailed) {
  // The file exists but cannot be executed: nothing runs, no log line appears, and the check
  // prints the same failure as a nonzero exit.
  Installer('E', 0, false);
  Checklibusb = 2;
  Console_Set_Input("y\n");
  Check_Legacy_Driver();
  EXPECT_EQ(printed_, std::string(kBox) + kQuestion + kFailed);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(fs::current_path(), root_ / "work");
}

TEST_F(LegacyDriverTest, AnswerTakesTheWholeLine) {
  Installer('D', 0);
  Checklibusb = 2;
  // The first line is taken as n although it holds Y, since only its first character counts.
  Console_Set_Input("nY\ny\n");
  Check_Legacy_Driver();
  EXPECT_EQ(Log(), "");
  // The rest of the first line is gone; the next question gets the next line.
  EXPECT_EQ(Console_Read_Answer(), 'y');
  EXPECT_EQ(Console_Read_Answer(), EOF);
}

TEST_F(LegacyDriverTest, RunHiddenProcessReturnsExitCode) {
  Installer('D', 5);
  // A writable MAX_PATH buffer holds the command line; the script's exit code 5 must come back.
  char line[MAX_PATH] = "dpinst.exe /u Usb_2.0_Billboard.inf /s";
  EXPECT_EQ(Run_Hidden_Process(line, "D:\\SDRV\\dpinst.exe"), 5u);
  EXPECT_EQ(Log(), Ran_On('D'));
  // A missing program gives 1, and neither run may move the working folder.
  EXPECT_EQ(Run_Hidden_Process(line, "D:\\SDRV\\missing.exe"), 1u);
  EXPECT_EQ(fs::current_path(), root_ / "work");
}

TEST(ConsoleInput, ReadsCharactersAndLines) {
  // Read_Char takes one character; Read_Answer takes the first character of a line and drops the
  // rest, giving '\n' for an empty line. So after 'c' the d is gone and Read_Char sees EOF.
  Console_Set_Input("ab\n\ncd");
  EXPECT_EQ(Console_Read_Char(), 'a');
  EXPECT_EQ(Console_Read_Answer(), 'b');
  EXPECT_EQ(Console_Read_Answer(), '\n');
  EXPECT_EQ(Console_Read_Answer(), 'c');
  EXPECT_EQ(Console_Read_Char(), EOF);
  Console_Set_Input("");
  EXPECT_EQ(Console_Read_Answer(), EOF);
  // Undo Console_Set_Input so later tests start without this input.
  Reset_Console_Input();
}

}  // namespace
