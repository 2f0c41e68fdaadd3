// The application object.
#pragma once

#include "afx_app.h"

// Starts the program by running the main dialog from InitInstance.
class CQNTDemoToolApp : public CWinAppEx {
 public:
  CQNTDemoToolApp();
  ~CQNTDemoToolApp() override;
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};
