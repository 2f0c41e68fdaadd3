// The working folder by name, whatever its length: the folder that every relative file name
// (Setting.ini, firmware files, backups, Result.txt) resolves against.
#pragma once

#include <string>

// The current folder as a wide text, the buffer grown to the length the system reports. false
// when it cannot be named; then nothing else may be taken in its place.
bool Get_Working_Folder(std::u16string* folder);
