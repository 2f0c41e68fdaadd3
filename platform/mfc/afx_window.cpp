#include "afx_window.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <set>

#include "win32/win_message.h"
#include "afx_qt.h"

namespace {

// Handles are the records' addresses; only live ones are taken.
std::set<AfxWindowRecord*>& Live() {
  // A function-local static exists before the first window is made, whatever order static
  // initialisation takes.
  static std::set<AfxWindowRecord*> live;
  return live;
}

QString To_Q(LPCWSTR text) { return text ? QString::fromUtf16(text) : QString(); }

// The window's own record of its text (the default handling of WM_SETTEXT).
void Store_Text(AfxWindowRecord* r, LPCWSTR text);

void Apply_Range(AfxWindowRecord* r) {
  auto* bar = static_cast<QProgressBar*>(r->Widget);
  // An empty range shows an empty bar (Qt would show a busy bar).
  if (r->RangeHigh <= r->RangeLow) {
    bar->setRange(0, 1);
    bar->setValue(0);
    return;
  }
  bar->setRange(r->RangeLow, r->RangeHigh);
  bar->setValue(r->Position);
}

}  // namespace

AfxWindowRecord* Afx_Record(HWND window) {
  // Only handles in the live set are accepted, so a stale handle gives null without its memory
  // being read.
  auto* r = reinterpret_cast<AfxWindowRecord*>(window);
  return r && Live().count(r) ? r : nullptr;
}

HWND Afx_Handle(AfxWindowRecord* record) { return reinterpret_cast<HWND>(record); }

QWidget* AfxWidget(HWND window) {
  AfxWindowRecord* r = Afx_Record(window);
  return r ? r->Widget : nullptr;
}

HWND Afx_Handle_Of(QWidget* widget) {
  // This is a linear search over every live record.
  for (AfxWindowRecord* r : Live())
    if (r->Widget == widget) return Afx_Handle(r);
  return nullptr;
}

HWND Afx_New_Window(std::unique_ptr<AfxWindowRecord> record) {
  // The live set now holds the record, and Afx_Destroy_Window deletes it.
  AfxWindowRecord* r = record.release();
  Live().insert(r);
  // When the parent is null or no longer live, the record stays top-level with no entry in any
  // Children list.
  if (AfxWindowRecord* parent = Afx_Record(r->Parent)) parent->Children.push_back(Afx_Handle(r));
  return Afx_Handle(r);
}

void Afx_Destroy_Window(HWND window) {
  AfxWindowRecord* r = Afx_Record(window);
  if (!r) return;
  // The loop runs over a copy, because each child's destruction erases it from this vector.
  for (HWND child : std::vector<HWND>(r->Children)) Afx_Destroy_Window(child);
  // Build registers only dialogs for posted messages, so only dialogs unregister here.
  if (r->Kind == AfxKind::Dialog) Unregister_Window(window);
  if (AfxWindowRecord* parent = Afx_Record(r->Parent))
    std::erase(parent->Children, window);
  // The attached object is left with no dangling handle.
  if (r->Object) r->Object->m_hWnd = nullptr;
  Live().erase(r);
  // Children's widgets go with their parent's; a top-level widget goes here.
  if (r->Kind == AfxKind::Dialog || !Afx_Record(r->Parent)) delete r->Widget;
  if (r->OwnFont) DeleteObject(r->OwnFont);
  delete r;
}

BOOL IsWindow(HWND window) { return Afx_Record(window) != nullptr; }

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  AfxWindowRecord* r = Afx_Record(window);
  if (!r) return 0;
  CWnd* object = r->Object ? r->Object : CWnd::FromHandle(window);
  return object->WindowProc(message, wParam, lParam);
}

// --- Message maps ---

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The base map holds only the end marker, and its null base stops the search in
  // FindMessageEntry.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr, nullptr, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
  // The search walks from the object's own map up through each base; the first match wins, so a
  // derived class overrides its base.
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      if (e->nMessage != message) continue;
      // Command entries match on notification code and on the id range nID..nLastID, so an entry
      // for 100..105 catches id 103; other messages match on the message alone.
      if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID)) continue;
      return e;
    }
  }
  return nullptr;
}

// --- CMenu ---

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) {
  AfxWindowRecord* r = Afx_Record(m_owner);
  if (!r || !r->Menu) return FALSE;
  if (flags & MF_SEPARATOR) {
    r->Menu->addSeparator();
    return TRUE;
  }
  QAction* action = r->Menu->addAction(To_Q(text));
  HWND owner = m_owner;
  // Choosing the item sends WM_SYSCOMMAND with its id, which DefWindowProc passes to OnSysCommand.
  QObject::connect(action, &QAction::triggered, [owner, id]() {
    SendMessageW(owner, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
  });
  return TRUE;
}

UINT CMenu::GetMenuItemCount() const {
  AfxWindowRecord* r = Afx_Record(m_owner);
  // Separators are actions too, so they are counted.
  return r && r->Menu ? static_cast<UINT>(r->Menu->actions().size()) : 0;
}

// --- CWnd ---

CWnd::~CWnd() {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return;
  // A dialog's object owns its window, so destroying the object destroys the window and its
  // children; a control's object only detaches.
  if (r->Kind == AfxKind::Dialog && r->Object == this) {
    Afx_Destroy_Window(m_hWnd);
  } else if (r->Object == this) {
    r->Object = nullptr;
  }
  m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND window) {
  AfxWindowRecord* r = Afx_Record(window);
  if (!r) return nullptr;
  if (r->Object) return r->Object;
  if (!r->StandIn) {
    r->StandIn = std::make_unique<CWnd>();
    r->StandIn->m_hWnd = window;
  }
  return r->StandIn.get();
}

BOOL CWnd::Attach(HWND window) {
  AfxWindowRecord* r = Afx_Record(window);
  // Attaching fails for a dead handle, for an object that already has a window, or when another
  // object is attached.
  if (!r || m_hWnd || (r->Object && r->Object != this)) return FALSE;
  r->Object = this;
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (AfxWindowRecord* r = Afx_Record(h); r && r->Object == this) r->Object = nullptr;
  m_hWnd = nullptr;
  return h;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The map comes first; DefWindowProc runs only when no entry handled the message.
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
  if (!e) return FALSE;
  (this->*(e->pfn))();
  return TRUE;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  // OnCommand handles every WM_COMMAND, and its result decides whether DefWindowProc runs.
  if (message == WM_COMMAND) return OnCommand(wParam, lParam);
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
  if (!e) return FALSE;
  // nSig says which member-pointer field holds the handler and how wParam and lParam are passed;
  // an unknown signature counts as unhandled.
  switch (e->nSig) {
    case AfxSig_vv: (this->*(e->pfn))(); break;
    case AfxSig_lwl: *result = (this->*(e->pfnLwl))(wParam, lParam); break;
    case AfxSig_vwl: (this->*(e->pfnVwl))(static_cast<UINT>(wParam), lParam); break;
    case AfxSig_hDu:
      *result = reinterpret_cast<LRESULT>((this->*(e->pfnHDu))(reinterpret_cast<CDC*>(wParam), static_cast<UINT>(lParam)));
      break;
    case AfxSig_hv: *result = reinterpret_cast<LRESULT>((this->*(e->pfnHv))()); break;
    default: return FALSE;
  }
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return 0;
  switch (message) {
    case WM_SETFONT:
      r->Font = reinterpret_cast<HFONT>(wParam);
      r->Widget->setFont(Afx_Font(r->Font));
      if (lParam) r->Widget->update();
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(r->Font);
    case WM_SETICON: {
      // Any wParam other than ICON_BIG goes to the small slot.
      int slot = wParam == ICON_BIG ? 1 : 0;
      HICON old = r->Icons[slot];
      r->Icons[slot] = reinterpret_cast<HICON>(lParam);
      // The big icon is shown when one is set, and the small one otherwise.
      r->Widget->setWindowIcon(Afx_Icon(r->Icons[1] ? r->Icons[1] : r->Icons[0]));
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETTEXT: Store_Text(r, reinterpret_cast<LPCWSTR>(lParam)); return TRUE;
    case WM_SYSCOMMAND: OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;
    default: break;
  }
  if (r->Kind == AfxKind::Progress) {
    switch (message) {
      case PBM_SETRANGE:
      case PBM_SETRANGE32: {
        // The old range is returned packed as low and high words.
        LRESULT old = MAKELPARAM(static_cast<WORD>(r->RangeLow), static_cast<WORD>(r->RangeHigh));
        if (message == PBM_SETRANGE) {
          r->RangeLow = LOWORD(static_cast<uintptr_t>(lParam));
          r->RangeHigh = HIWORD(static_cast<uintptr_t>(lParam));
        } else {
          r->RangeLow = static_cast<int>(wParam);
          r->RangeHigh = static_cast<int>(lParam);
        }
        // The position is clamped into the new range; with high at or below low it is pinned to
        // low.
        r->Position = std::clamp(r->Position, r->RangeLow, std::max(r->RangeLow, r->RangeHigh));
        Apply_Range(r);
        return old;
      }
      case PBM_SETPOS: {
        int old = r->Position;
        // With a range of 0..100, a wParam of 150 sets 100, and the old position is returned.
        r->Position = std::clamp(static_cast<int>(wParam), r->RangeLow, std::max(r->RangeLow, r->RangeHigh));
        Apply_Range(r);
        return old;
      }
      case PBM_GETPOS: return r->Position;
      // A nonzero wParam asks for the low end of the range.
      case PBM_GETRANGE: return wParam ? r->RangeLow : r->RangeHigh;
      default: return 0;
    }
  }
  if (r->Kind == AfxKind::ComboBox) {
    auto* combo = static_cast<QComboBox*>(r->Widget);
    switch (message) {
      case CB_ADDSTRING:
        combo->addItem(To_Q(reinterpret_cast<LPCWSTR>(lParam)));
        // Items are appended, so the new item's index is the last one.
        return combo->count() - 1;
      case CB_SETCURSEL: {
        int i = static_cast<int>(wParam);
        // An index out of range clears the selection and returns CB_ERR. setCurrentIndex does not
        // emit activated, so no CBN_SELCHANGE is sent.
        if (i < 0 || i >= combo->count()) {
          combo->setCurrentIndex(-1);
          return CB_ERR;
        }
        combo->setCurrentIndex(i);
        return i;
      }
      case CB_GETCURSEL: return combo->currentIndex() < 0 ? CB_ERR : combo->currentIndex();
      case CB_GETCOUNT: return combo->count();
      default: return 0;
    }
  }
  return 0;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(m_hWnd, message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int id) const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return nullptr;
  // Only direct children are searched, and the first one with the id is returned.
  for (HWND child : r->Children) {
    if (Afx_Record(child)->Id == id) return FromHandle(child);
  }
  return nullptr;
}

int CWnd::GetDlgCtrlID() const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  return r ? r->Id : 0;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return FALSE;
  BOOL wasDisabled = !r->Widget->isEnabled();
  r->Widget->setEnabled(enable != FALSE);
  // The result says whether the window was disabled before the call.
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  return r && r->Widget->isEnabled();
}

BOOL CWnd::ShowWindow(int command) {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return FALSE;
  // isHidden reflects the widget's own flag only, not its parents'.
  BOOL wasVisible = !r->Widget->isHidden();
  r->Widget->setVisible(command != SW_HIDE);
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  // Visible as the window style says: shown itself and every parent shown.
  for (; r; r = Afx_Record(r->Parent)) {
    if (r->Widget->isHidden()) return FALSE;
  }
  // A null handle is never visible.
  return m_hWnd != nullptr;
}

// As on the system, the text goes through the window's own handling of WM_SETTEXT, so a control
// class can follow its text.
void CWnd::SetWindowText(LPCWSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

namespace {

void Store_Text(AfxWindowRecord* r, LPCWSTR text) {
  QString t = To_Q(text);
  switch (r->Kind) {
    case AfxKind::Dialog: r->Widget->setWindowTitle(t); break;
    case AfxKind::Static:
      r->Text = text;
      r->Widget->update();
      break;
    case AfxKind::Edit: static_cast<QLineEdit*>(r->Widget)->setText(t); break;
    case AfxKind::Button: static_cast<QPushButton*>(r->Widget)->setText(t); break;
    case AfxKind::ComboBox:
    case AfxKind::Progress: break;
  }
}

}  // namespace

void CWnd::GetWindowText(CString& text) const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  QString t;
  if (r) {
    switch (r->Kind) {
      case AfxKind::Dialog: t = r->Widget->windowTitle(); break;
      case AfxKind::Static: text = r->Text; return;
      case AfxKind::Edit: t = static_cast<QLineEdit*>(r->Widget)->text(); break;
      case AfxKind::Button: t = static_cast<QPushButton*>(r->Widget)->text(); break;
      case AfxKind::ComboBox: t = static_cast<QComboBox*>(r->Widget)->currentText(); break;
      case AfxKind::Progress: break;
    }
  }
  // A dead handle or a progress bar gives an empty string.
  text = CString(std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), static_cast<size_t>(t.size())));
}

BOOL CWnd::InvalidateRect(LPCRECT rect, BOOL) {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) return FALSE;
  // RECT's right and bottom are exclusive, so the width is right minus left.
  if (rect)
    r->Widget->update(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  else
    r->Widget->update();
  return TRUE;
}

void CWnd::UpdateWindow() {
  // repaint paints at once, where update waits for the event loop.
  if (AfxWindowRecord* r = Afx_Record(m_hWnd)) r->Widget->repaint();
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  // A null CFont sends a null handle, and Afx_Font then gives the widget a default QFont.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? static_cast<HFONT>(*font) : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void CWnd::GetClientRect(LPRECT rect) const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  *rect = RECT{0, 0, r ? r->Widget->width() : 0, r ? r->Widget->height() : 0};
}

void CWnd::GetWindowRect(LPRECT rect) const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  if (!r) {
    *rect = RECT{0, 0, 0, 0};
    return;
  }
  // The geometry is relative to the parent for a child, and to the screen for a top-level widget.
  QRect g = r->Widget->geometry();
  *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

CMenu* CWnd::GetSystemMenu(BOOL) const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  return r ? r->SystemMenu.get() : nullptr;
}

BOOL CWnd::IsIconic() const {
  AfxWindowRecord* r = Afx_Record(m_hWnd);
  return r && r->Widget->isMinimized();
}


BOOL CWnd::DestroyWindow() {
  if (!Afx_Record(m_hWnd)) return FALSE;
  Afx_Destroy_Window(m_hWnd);
  m_hWnd = nullptr;
  return TRUE;
}

void CWnd::OnSysCommand(UINT id, LPARAM) {
  // The low four bits are masked off before the comparison; only SC_CLOSE sends WM_CLOSE, and any
  // other id does nothing here.
  if ((id & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
}
