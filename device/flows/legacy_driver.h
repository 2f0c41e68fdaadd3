// The legacy-driver check: an older installation of the maker's tools leaves the driver
// package installer at <drive>:\SDRV\dpinst.exe. Governed by Checklibusb: 0 no check, 2 look,
// warn and offer to uninstall the package, any other value look and warn.
#pragma once

#include <cstdint>

// What became of the working folder. Kept: as it was (also when nothing was run). Unnamed: it
// could not be named, so the uninstall, which must come back to it, was not started
// ("    Get_Working_Path_Fail\n"). Lost: it could not be entered again after the uninstall
// ("    Illegal_Working_Path.\n"); the current folder is then the installer's. The run does not go
// on after either.
enum LegacyDriverFolder : uint8_t { LegacyFolderKept, LegacyFolderUnnamed, LegacyFolderLost };

LegacyDriverFolder Check_Legacy_Driver();

// Starts program hidden, in the folder that holds it, with command_line (writable, up to 260
// characters) and waits for it. The exit code, or 1 when it cannot be started.
uint32_t Run_Hidden_Process(char* command_line, const char* program);
