#include "base/working_folder.h"

#include "win32/win_folder.h"

bool Get_Working_Folder(std::u16string* folder) {
  // The first call tells the size needed, NUL included; a folder that grew meanwhile (another
  // thread changed it) is asked again.
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  for (int attempt = 0; attempt < 3 && needed != 0; ++attempt) {
    std::u16string buffer(needed, u'\0');
    const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0) return false;
    if (length < needed) {
      buffer.resize(length);
      *folder = buffer;
      return true;
    }
    needed = length;
  }
  return false;
}
