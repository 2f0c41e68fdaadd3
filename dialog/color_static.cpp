#include "color_static.h"

CColorStatic::CColorStatic() : TextColor(RGB(0, 0, 0)), BkColor(GetSysColor(COLOR_BTNFACE)) {
  BkBrush.CreateSolidBrush(BkColor);
}

CColorStatic::~CColorStatic() = default;

BEGIN_MESSAGE_MAP(CColorStatic, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

HBRUSH CColorStatic::CtlColor(CDC* dc, UINT) {
  dc->SetTextColor(TextColor);
  dc->SetBkColor(BkColor);
  return BkBrush;
}
