#include "dialog_state.h"

#include <string>
#include <vector>

#include "win32/win_text.h"

uint32_t gSettingsLoaded = 0;
uint8_t gQcFirstSearch = 0;
uint8_t gQcLastFound = 0;
QcJudgedDevice gQcLastDevice;
uint32_t gFileChosen = 0;

CString ReadIniString(CString section, CString key, CString def, CString file) {
  // The file is read once for all the tries below, and the buffer doubles, so that a value of any
  // length costs time in proportion to its length.
  const ProfileReadScope oneReading;
  std::vector<WCHAR> buffer(2048);
  for (;;) {
    DWORD got = GetPrivateProfileStringW(section, key, def, buffer.data(), static_cast<DWORD>(buffer.size()), file);
    // A value that filled the buffer may have been cut: read again with more room.
    if (got + 1 < buffer.size()) return CString(std::u16string(buffer.data(), got));
    buffer.resize(buffer.size() * 2);
  }
}

void Dialog_Print_Sink(void*, const char* text, size_t length) {
  OutputDebugStringW(Utf8_To_Wide(std::string(text, length)).c_str());
}

void Reset_Dialog_State() {
  gSettingsLoaded = 0;
  gQcFirstSearch = 0;
  gQcLastFound = 0;
  gQcLastDevice = QcJudgedDevice{};
  gFileChosen = 0;
}
