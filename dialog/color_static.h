// The status line: a static text whose text and background colours the owner sets, and whose
// font it fits to the text.
#pragma once

#include <memory>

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
  // The text and the owner's font, each followed by the fit of the font.
  LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
  LRESULT OnSetFont(WPARAM wParam, LPARAM lParam);

 private:
  // The owner's font when the text fits the control in it; else the largest smaller size of it
  // in which the text fits in one line, or else in lines broken at blanks, as the control draws
  // it. A text that fits in no size down to the smallest readable one gets that size.
  void Fit_Font(BOOL redraw);
  HFONT OwnerFont = nullptr;
  std::unique_ptr<CFont> FitFont;

  DECLARE_MESSAGE_MAP()
};
