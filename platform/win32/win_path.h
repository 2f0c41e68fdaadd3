// Paths as the system writes them, and the host paths they stand for.
//
// A path with a drive letter ("D:\SDRV\dpinst.exe") resolves through the drive map: the
// environment variable KESTRIVON_DRIVES names a folder holding one folder per drive letter
// (<map>/D/SDRV/dpinst.exe). With no map set, no drive exists. Any other path is a POSIX path,
// relative to the working folder unless it starts with '/'. Every stand-in that takes a path
// resolves it here.
#pragma once

#include <string>

#include "win32/win_types.h"

// The host path for path. False (no host path) when path is empty or names a drive while no
// drive map is set. "." and ".." inside a drive path never climb above the drive's root.
bool Resolve_Path(const char* path, std::string* host);
bool Resolve_Path(const WCHAR* path, std::string* host);

// TRUE when the file or folder exists.
BOOL PathFileExistsA(LPCSTR path);
BOOL PathFileExistsW(LPCWSTR path);
