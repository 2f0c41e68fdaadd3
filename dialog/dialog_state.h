// Process-wide state of the dialog program, the language-file reader and the print sink.
#pragma once

#include <cstdint>
#include <string>

#include "afx_base.h"

// Result of Dlg_Load_Settings (low byte), set once at start; 0: the settings were not loaded.
extern uint32_t gSettingsLoaded;
// 0xFF until the first device search in QC mode has run.
extern uint8_t gQcFirstSearch;
// gDeviceFound at the previous search in QC mode.
extern uint8_t gQcLastFound;
// What the QC view last judged: the device found (where it sits) and the versions it compared.
// Another board plugged in at another port, or the same one with other firmware, is judged anew
// even though a device was found both times.
struct QcJudgedDevice {
  bool Located = false;  // false: the place could not be read, so no later search counts as the same
  std::string Paths;
  uint32_t PdVersion = 0;
  uint32_t DpVersion = 0;
  uint32_t VmmVersion = 0;
  bool operator==(const QcJudgedDevice& o) const {
    return Located && o.Located && Paths == o.Paths && PdVersion == o.PdVersion && DpVersion == o.DpVersion &&
           VmmVersion == o.VmmVersion;
  }
};
extern QcJudgedDevice gQcLastDevice;
// 1 once "Open File" chose a file: the searches no longer replace the shown path.
extern uint32_t gFileChosen;

// The value of key in section of file, else def; a value of any length comes back whole.
CString ReadIniString(CString section, CString key, CString def, CString file);

// The dialog's print sink: every library message goes to the debugger output.
void Dialog_Print_Sink(void* context, const char* text, size_t length);

// Start values of the variables above, for tests.
void Reset_Dialog_State();
