/*
 * Implements fonts, brushes and icons as heap records behind handles, and CDC's text measuring
 * through Qt font metrics. Font and brush records begin with a tag that DeleteObject and
 * GetObjectW read to learn the record's type. Icons are cached per resource id and never freed.
 * CFont::FromHandle hangs a non-owning CFont on the font record, and DeleteObject detaches it
 * before freeing the record. GetTextExtent and DrawText add the characters they measure to a
 * process-wide atomic counter.
 */
#include "afx_gdi.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "afx_qt.h"
#include "afx_resources.h"

namespace {

// Distinct tag values, each placed first in its record, so a handle's type can be read through
// GdiHeader.
enum GdiKind : uint32_t { GdiFont = 0x464E5430, GdiBrush = 0x42525530 };

struct GdiHeader {
  uint32_t Kind;
};

}  // namespace

struct HFONT__ {
  GdiHeader Header{GdiFont};
  LOGFONTW Log{};
  QFont Font;
  std::unique_ptr<CFont> StandIn;  // FromHandle's object; it never owns the handle
};
struct HBRUSH__ {
  GdiHeader Header{GdiBrush};
  COLORREF Color = 0;
};
struct HICON__ {
  QIcon Icon;
};

namespace {

std::u16string Face_Of(const LOGFONTW& lf) {
  std::u16string face;
  // The loop stops at the first zero or after LF_FACESIZE characters, so a name without a
  // terminator is still bounded.
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) face += lf.lfFaceName[i];
  return face;
}

QFont Make_Font(const LOGFONTW& lf) {
  QFont font;
  // Every face maps to a generic sans family; only the weight changes for the one face checked
  // below.
  font.setFamilies({QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  int weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
  if (Face_Of(lf) == u"Arial Black" && weight < FW_BLACK) weight = FW_BLACK;
  // The weight is clamped to 1..1000, the range Qt accepts.
  font.setWeight(static_cast<QFont::Weight>(weight < 1 ? 1 : (weight > 1000 ? 1000 : weight)));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  int height = lf.lfHeight;
  // A height of zero is the default 8 points at 96 dots per inch.
  if (height == 0) height = -MulDiv(8, AFX_LOGICAL_DPI, 72);
  if (height < 0) {
    font.setPixelSize(-height);
  } else {
    // A cell height: the size whose line height comes closest to it.
    font.setPixelSize(height);
    int line = QFontMetrics(font).height();
    // The size scales by height over line: a cell height of 20 whose line measures 25 at size 20
    // gives size 16.
    if (line > 0) font.setPixelSize(std::max(1, MulDiv(height, height, line)));
  }
  return font;
}

}  // namespace

QColor Afx_Color(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QFont Afx_Font(HFONT font) { return font ? font->Font : QFont(); }

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    // Any other index, COLOR_WINDOWTEXT included, is black.
    default: return RGB(0, 0, 0);
  }
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  auto* f = new HFONT__;
  f->Log = *lf;
  f->Font = Make_Font(*lf);
  return f;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new HBRUSH__;
  b->Color = color;
  return b;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  switch (static_cast<GdiHeader*>(object)->Kind) {
    case GdiFont: {
      auto* f = static_cast<HFONT__*>(object);
      if (f->StandIn) f->StandIn->m_hObject = nullptr;
      delete f;
      return TRUE;
    }
    case GdiBrush: delete static_cast<HBRUSH__*>(object); return TRUE;
    default: return FALSE;
  }
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  // Only fonts carry a LOGFONTW; a brush, a null handle, a null buffer or one too small all give
  // 0.
  if (!object || static_cast<GdiHeader*>(object)->Kind != GdiFont || size < static_cast<int>(sizeof(LOGFONTW)) || !out)
    return 0;
  *static_cast<LOGFONTW*>(out) = static_cast<HFONT__*>(object)->Log;
  return sizeof(LOGFONTW);
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  BOOL ok = ::DeleteObject(m_hObject);
  // The handle is cleared even when deletion fails, so the destructor does not delete it a second
  // time.
  m_hObject = nullptr;
  return ok;
}

BOOL CFont::CreatePointFont(int pointSize, LPCWSTR faceName) {
  LOGFONTW lf{};
  // The size is in tenths of a point, so 90 gives -MulDiv(90, 96, 720) = -12 pixels.
  lf.lfHeight = -MulDiv(pointSize, AFX_LOGICAL_DPI, 720);
  lf.lfWeight = FW_NORMAL;
  for (int i = 0; faceName && faceName[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = faceName[i];
  return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* font) {
  // An object that already holds a font keeps it, and the call fails.
  if (m_hObject || !font) return FALSE;
  m_hObject = CreateFontIndirectW(font);
  return m_hObject != nullptr;
}

int CFont::GetLogFont(LOGFONTW* font) const { return GetObjectW(m_hObject, sizeof(LOGFONTW), font); }

CFont* CFont::FromHandle(HFONT font) {
  if (!font) return nullptr;
  if (!font->StandIn) {
    font->StandIn = std::make_unique<CFont>();
    font->StandIn->m_hObject = font;
  }
  return font->StandIn.get();
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  if (m_hObject) return FALSE;
  m_hObject = ::CreateSolidBrush(color);
  return TRUE;
}

COLORREF Afx_Brush_Color(HBRUSH brush) { return brush ? brush->Color : 0; }

HICON AfxLoadIcon(UINT id) {
  static std::mutex lock;
  static std::map<UINT, std::unique_ptr<HICON__>> icons;
  std::lock_guard<std::mutex> g(lock);
  auto it = icons.find(id);
  // A cached id returns the same handle each time; a failed load is not cached and is tried again
  // on the next call.
  if (it != icons.end()) return it->second.get();
  const char* path = Afx_Find_Icon_Path(id);
  if (!path) return nullptr;
  auto icon = std::make_unique<HICON__>();
  icon->Icon = QIcon(QString::fromUtf8(path));
  if (icon->Icon.isNull()) return nullptr;
  return (icons[id] = std::move(icon)).get();
}

QIcon Afx_Icon(HICON icon) { return icon ? icon->Icon : QIcon(); }

CFont* CDC::SelectObject(CFont* font) {
  CFont* old = CFont::FromHandle(m_font);
  m_font = font ? static_cast<HFONT>(*font) : nullptr;
  return old;
}

namespace {

std::atomic<uint64_t> gMeasured{0};

}  // namespace

uint64_t AfxMeasuredCharacters() { return gMeasured.load(); }

CSize CDC::GetTextExtent(const CString& text) const {
  gMeasured += static_cast<uint64_t>(text.GetLength());
  QFontMetrics fm(Afx_Font(m_font));
  return CSize(fm.horizontalAdvance(QString::fromUtf16(text.GetString())), fm.height());
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) const {
  if (!rect || !(format & DT_CALCRECT)) return 0;
  gMeasured += static_cast<uint64_t>(text.GetLength());
  QFontMetrics fm(Afx_Font(m_font));
  const bool wrap = (format & DT_WORDBREAK) != 0;
  const int width = std::max<int>(0, rect->right - rect->left);
  // This large bound means no limit, for the unwrapped width and for the height.
  constexpr int kUnbounded = 1 << 24;
  int flags = Qt::AlignTop | ((format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft);
  flags |= wrap ? Qt::TextWordWrap : Qt::TextSingleLine;
  const QRect box = fm.boundingRect(QRect(0, 0, wrap ? width : kUnbounded, kUnbounded), flags,
                                    QString::fromUtf16(text.GetString()));
  // The right edge moves only for single-line text, or when a wrapped word is wider than the
  // rectangle; the bottom always follows the text.
  if (!wrap || box.width() > width) rect->right = rect->left + box.width();
  rect->bottom = rect->top + box.height();
  return box.height();
}
