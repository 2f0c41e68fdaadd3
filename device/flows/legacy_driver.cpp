/*
 * Looks for the driver package installer on drives C to L and warns when one is found. When
 * Checklibusb is 2 and the user answers Y, it runs that installer hidden to uninstall the
 * billboard package. Check_Legacy_Driver first names the working folder, then enters the
 * installer's folder and runs it through Run_Hidden_Process. Afterwards it goes back to the named
 * folder and reports what became of it.
 */
#include "flows/legacy_driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "win32/win_file.h"
#include "win32/win_folder.h"
#include "win32/win_path.h"
#include "win32/win_process.h"
#include "win32/win_text.h"
#include "base/console_input.h"
#include "base/print.h"
#include "base/settings.h"
#include "base/working_folder.h"

uint32_t Run_Hidden_Process(char* command_line, const char* program) {
  // The installer runs in its own folder.
  char folder[MAX_PATH] = {};
  // Cutting at the last backslash leaves the folder: "C:\SDRV\dpinst.exe" gives "C:\SDRV". A
  // program with no backslash starts in this process's current folder.
  std::snprintf(folder, sizeof(folder), "%s", program);
  char* cut = std::strrchr(folder, '\\');
  if (cut != nullptr) *cut = '\0';

  STARTUPINFOA si;
  std::memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof(pi));
  if (!CreateProcessA(program, command_line, nullptr, nullptr, FALSE, 0, nullptr,
                      cut != nullptr ? folder : nullptr, &si, &pi))
    return 1;
  // Only the process handle is needed, for the wait and the exit code.
  CloseHandle(pi.hThread);
  // No timeout: a hung installer blocks the flow.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD exit_code = 1;
  // An exit code that cannot be read counts as failure, 1.
  if (!GetExitCodeProcess(pi.hProcess, &exit_code)) exit_code = 1;
  CloseHandle(pi.hProcess);
  return exit_code;
}

LegacyDriverFolder Check_Legacy_Driver() {
  char command_line[MAX_PATH];
  std::snprintf(command_line, sizeof(command_line), "dpinst.exe /u Usb_2.0_Billboard.inf /s");

  char letter = 0;
  // The first drive that holds the installer is used; later drives are not searched.
  for (char drive = 'C'; drive <= 'L'; ++drive) {
    char path[MAX_PATH];
    std::snprintf(path, sizeof(path), "%c:\\SDRV\\dpinst.exe", drive);
    if (PathFileExistsW(Utf8_To_Wide(path).c_str())) {
      letter = drive;
      break;
    }
  }
  if (letter == 0) return LegacyFolderKept;

  Console_Print("****************************************\n");
  Console_Print("*         Legacy driver exists         *\n");
  Console_Print("*     Please remove legacy QNT tools   *\n");
  Console_Print("****************************************\n");
  if (Checklibusb != 2) return LegacyFolderKept;

  Console_Print("Do you want to run quick uninstall driver only now? \n");
  Console_Print("'Y' to continue, others to quit. ");
  int answer = Console_Read_Answer();
  if (answer != 'Y' && answer != 'y') return LegacyFolderKept;

  // Come back to the folder that was current, so a folder given with /PATH still holds; one that
  // cannot be named could not be come back to, and no other folder may take its place.
  std::u16string current;
  if (!Get_Working_Folder(&current)) {
    Console_Print("    Get_Working_Path_Fail\n");
    return LegacyFolderUnnamed;
  }

  char folder[MAX_PATH];
  std::snprintf(folder, sizeof(folder), "%c:\\SDRV", letter);
  SetCurrentDirectoryW(Utf8_To_Wide(folder).c_str());
  char program[MAX_PATH];
  std::snprintf(program, sizeof(program), "%c:\\SDRV\\dpinst.exe", letter);
  uint32_t exit_code = Run_Hidden_Process(command_line, program);
  // The folder is entered again whatever the installer's exit code was.
  const bool back = SetCurrentDirectoryW(current.c_str()) != FALSE;

  // A failed uninstall prints guidance only; the result still depends only on whether the folder
  // came back.
  if (exit_code != 0) {
    Console_Print("Remove driver failed, please reference User Guide v0.4\n");
    Console_Print("to uninstall driver from Windows Device Manager.\n\n");
  }
  if (!back) {
    Console_Print("    Illegal_Working_Path.\n");
    return LegacyFolderLost;
  }
  return LegacyFolderKept;
}
