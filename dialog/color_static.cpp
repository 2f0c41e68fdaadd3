#include "color_static.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "status_text.h"

namespace {

// Room kept free at the control's left and right: a bold letter may reach beyond its advance.
constexpr LONG kSideRoom = 2;
// No text gets a line lower than this, in pixels.
constexpr LONG kSmallestLine = 10;

}  // namespace

CColorStatic::CColorStatic() : TextColor(kStatusBlack), BkColor(GetSysColor(COLOR_BTNFACE)) {
  BkBrush.CreateSolidBrush(BkColor);
}

CColorStatic::~CColorStatic() = default;

BEGIN_MESSAGE_MAP(CColorStatic, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
  ON_MESSAGE(WM_SETTEXT, &CColorStatic::OnSetText)
  ON_MESSAGE(WM_SETFONT, &CColorStatic::OnSetFont)
END_MESSAGE_MAP()

HBRUSH CColorStatic::CtlColor(CDC* dc, UINT) {
  dc->SetTextColor(TextColor);
  dc->SetBkColor(BkColor);
  return BkBrush;
}

LRESULT CColorStatic::OnSetText(WPARAM wParam, LPARAM lParam) {
  LRESULT result = DefWindowProc(WM_SETTEXT, wParam, lParam);
  Fit_Font(TRUE);
  return result;
}

LRESULT CColorStatic::OnSetFont(WPARAM wParam, LPARAM lParam) {
  OwnerFont = reinterpret_cast<HFONT>(wParam);
  if (OwnerFont) {
    Fit_Font(static_cast<BOOL>(lParam));
  } else {
    // The system's font, as the owner asked.
    DefWindowProc(WM_SETFONT, 0, lParam);
    FitFont.reset();
  }
  return 0;
}

void CColorStatic::Fit_Font(BOOL redraw) {
  if (!OwnerFont) {
    // Not given one yet: the control keeps the dialog's font.
    OwnerFont = reinterpret_cast<HFONT>(DefWindowProc(WM_GETFONT, 0, 0));
    if (!OwnerFont) return;
  }
  CString text;
  GetWindowText(text);
  RECT client;
  GetClientRect(&client);
  const LONG width = client.right - client.left - 2 * kSideRoom;
  const LONG height = client.bottom - client.top;
  CClientDC dc(this);
  // No line is lower than the smallest one and every character that draws takes a pixel, so a
  // text longer than this fits in no size: it gets the smallest at once, as the control shows
  // any text too long for it (from its start, cut at the bottom), and is never laid out whole.
  const int64_t lines = std::max<LONG>(height, 0) / kSmallestLine;
  const bool tooLong = text.GetLength() > lines * (std::max<LONG>(width, 0) + 1);
  // In one line, else as the control draws a longer text: centred and broken at blanks.
  auto fits = [&](CFont* font) {
    if (tooLong) return false;
    dc.SelectObject(font);
    const CSize line = dc.GetTextExtent(text);
    if (line.cx <= width) return line.cy <= height;
    RECT box{0, 0, width, 0};
    return dc.DrawText(text, &box, DT_CALCRECT | DT_CENTER | DT_WORDBREAK) <= height && box.right <= width;
  };

  HFONT chosen = OwnerFont;
  std::unique_ptr<CFont> smaller;
  if (!fits(CFont::FromHandle(OwnerFont))) {
    LOGFONTW lf{};
    CFont::FromHandle(OwnerFont)->GetLogFont(&lf);
    const LONG sign = lf.lfHeight < 0 ? -1 : 1;
    for (LONG size = std::abs(lf.lfHeight) - 1; size > 0; --size) {
      auto candidate = std::make_unique<CFont>();
      lf.lfHeight = sign * size;
      if (!candidate->CreateFontIndirect(&lf)) break;
      dc.SelectObject(candidate.get());
      if (dc.GetTextExtent(CString()).cy < kSmallestLine) break;
      smaller = std::move(candidate);
      if (fits(smaller.get())) break;
    }
    if (smaller) chosen = *smaller;
  }
  DefWindowProc(WM_SETFONT, reinterpret_cast<WPARAM>(chosen), redraw);
  // The font given before goes only now that the control no longer uses it.
  FitFont = std::move(smaller);
}
