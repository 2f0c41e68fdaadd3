// The block the "FW Update" worker gets: the window that hears from it and the PD 1 file.
#pragma once

#include "afx_base.h"

struct UpdateThreadParam {
  HWND hDlgWnd = nullptr;
  CString FWFileName;
};
