// Fonts, brushes, icons and the device context that a control's colour handler sets.
//
// Font faces map to what this machine has: "MS Shell Dlg" (and any other face) to the default
// sans font, "Arial Black" to a heavy sans. Point sizes are taken at 96 dots per inch whatever
// the screen says, so dialog units and the layout come out the same on every run.
#pragma once

#include "afx_base.h"

class CWnd;

constexpr int LF_FACESIZE = 32;
#define FW_NORMAL 400
#define FW_BOLD 700
#define FW_BLACK 900

struct LOGFONTW {
  LONG lfHeight;  // < 0: character height; > 0: cell height (with the internal leading); 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

// The logical dots per inch of every font of the layer.
constexpr int AFX_LOGICAL_DPI = 96;

HFONT CreateFontIndirectW(const LOGFONTW* font);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ object);
// Copies a font's LOGFONTW; the result is the bytes copied, 0 for anything else.
int GetObjectW(HGDIOBJ object, int size, void* out);

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  HGDIOBJ m_hObject = nullptr;
};

class CFont : public CGdiObject {
 public:
  // Size in tenths of a point.
  BOOL CreatePointFont(int pointSize, LPCWSTR faceName);
  BOOL CreateFontIndirect(const LOGFONTW* font);
  int GetLogFont(LOGFONTW* font) const;
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
  // A CFont that stands for a handle it does not own (kept for the handle's life).
  static CFont* FromHandle(HFONT font);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

struct SIZE {
  LONG cx, cy;
};
class CSize : public SIZE {
 public:
  CSize(LONG x = 0, LONG y = 0) : SIZE{x, y} {}
};

// DrawText formats.
#define DT_CENTER 0x0001u
#define DT_WORDBREAK 0x0010u
#define DT_CALCRECT 0x0400u

// A device context: what a colour handler may set for the control being painted, and the
// measure of a text in the font selected into it (controls paint themselves, so nothing is
// drawn through it).
class CDC {
 public:
  // The font text is measured in; the result is the font selected before (null: the default).
  CFont* SelectObject(CFont* font);
  // Width of the text in one line, and the height of that line.
  CSize GetTextExtent(const CString& text) const;
  // Only with DT_CALCRECT: the rectangle's bottom (and, for a word wider than it, its right
  // side) set to what the text takes when drawn from the top left of the rectangle with these
  // formats; the result is the text's height.
  int DrawText(const CString& text, LPRECT rect, UINT format) const;

  COLORREF SetTextColor(COLORREF color) {
    COLORREF old = m_textColor;
    m_textColor = color;
    return old;
  }
  COLORREF SetBkColor(COLORREF color) {
    COLORREF old = m_bkColor;
    m_bkColor = color;
    return old;
  }
  COLORREF GetTextColor() const { return m_textColor; }
  COLORREF GetBkColor() const { return m_bkColor; }
  COLORREF m_textColor = 0;
  COLORREF m_bkColor = 0;
  HFONT m_font = nullptr;
};

// How many characters GetTextExtent and DrawText have measured in this process: what fitting a
// text cost, without a clock.
uint64_t AfxMeasuredCharacters();

// The device context of a window's client area; like the system's, it starts with the default
// font, not the window's.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd*) {}
};

// The icon resource with this id (shared, never freed); null when there is none.
HICON AfxLoadIcon(UINT id);
