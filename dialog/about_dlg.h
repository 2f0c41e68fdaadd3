// The About box.
#pragma once

#include "afx_dialog.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override;

  DECLARE_MESSAGE_MAP()
};
