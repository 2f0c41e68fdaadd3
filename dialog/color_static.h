// The status line: a static text whose text and background colours the owner sets.
#pragma once

#include "afx_window.h"

class CColorStatic : public CStatic {
 public:
  CColorStatic();
  ~CColorStatic() override;
  // The owner writes it and then invalidates the control.
  COLORREF TextColor;
  COLORREF BkColor;
  CBrush BkBrush;

  HBRUSH CtlColor(CDC* dc, UINT controlType);

  DECLARE_MESSAGE_MAP()
};
