// Windows and their message maps.
//
// A window is a Qt widget behind a handle. Messages sent to it (SendMessage, the controls'
// notifications) run its handler at once; messages posted to it (PostMessage from any thread)
// become Qt events in its queue, so their handlers run on the user-interface thread.
#pragma once

#include <memory>
#include <vector>

#include "win32/win_message.h"
#include "afx_base.h"
#include "afx_gdi.h"

class CCmdTarget;
class CWnd;

// Handler signatures a message-map entry can have.
enum AfxSig : uint8_t {
  AfxSig_end = 0,
  AfxSig_vv,    // void ()
  AfxSig_lwl,   // LRESULT (WPARAM, LPARAM)
  AfxSig_vwl,   // void (UINT, LPARAM): WM_SYSCOMMAND
  AfxSig_hDu,   // HBRUSH (CDC*, UINT): reflected WM_CTLCOLOR
  AfxSig_hv,    // HCURSOR/HICON (): WM_QUERYDRAGICON
};

typedef void (CCmdTarget::*AFX_PMSG)();

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;   // notification code (WM_COMMAND)
  UINT nID;     // first control id
  UINT nLastID;
  UINT_PTR nSig;
  // The handler, in the member of its signature.
  AFX_PMSG pfn;
  LRESULT (CWnd::*pfnLwl)(WPARAM, LPARAM);
  void (CWnd::*pfnVwl)(UINT, LPARAM);
  HBRUSH (CWnd::*pfnHDu)(CDC*, UINT);
  HICON (CWnd::*pfnHv)();
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                      \
 protected:                                        \
  static const AFX_MSGMAP* GetThisMessageMap();    \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                     \
    using ThisClass [[maybe_unused]] = theClass;                                        \
    using TheBaseClass [[maybe_unused]] = baseClass;                                    \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                  \
  {0, 0, 0, 0, AfxSig_end, nullptr, nullptr, nullptr, nullptr, nullptr}    \
  };                                                                       \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, \
                                        &_messageEntries[0]};              \
  return &messageMap;                                                      \
  }

#define ON_COMMAND(id, memberFxn)                                                                \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_vv,              \
   static_cast<AFX_PMSG>(static_cast<void (ThisClass::*)()>(memberFxn)), nullptr, nullptr, nullptr, nullptr},
#define ON_CONTROL(code, id, memberFxn)                                                          \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_vv, \
   static_cast<AFX_PMSG>(static_cast<void (ThisClass::*)()>(memberFxn)), nullptr, nullptr, nullptr, nullptr},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_MESSAGE(message, memberFxn)                                                           \
  {static_cast<UINT>(message), 0, 0, 0, AfxSig_lwl, nullptr,                                     \
   static_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFxn)), \
   nullptr, nullptr, nullptr},
#define ON_WM_SYSCOMMAND()                                                                       \
  {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vwl, nullptr, nullptr,                                         \
   static_cast<void (CWnd::*)(UINT, LPARAM)>(static_cast<void (ThisClass::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand)), \
   nullptr, nullptr},
#define ON_WM_QUERYDRAGICON()                                                                    \
  {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv, nullptr, nullptr, nullptr, nullptr,                     \
   static_cast<HICON (CWnd::*)()>(static_cast<HICON (ThisClass::*)()>(&ThisClass::OnQueryDragIcon))},
#define ON_WM_CTLCOLOR_REFLECT()                                                                 \
  {WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0, AfxSig_hDu, nullptr, nullptr, nullptr,               \
   static_cast<HBRUSH (CWnd::*)(CDC*, UINT)>(static_cast<HBRUSH (ThisClass::*)(CDC*, UINT)>(&ThisClass::CtlColor)), nullptr},

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
  static const AFX_MSGMAP* GetThisMessageMap();
  // The first entry for this message (and, for WM_COMMAND, code and id), searched from this
  // class's map to its bases'.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
};

// A menu: only the window's system menu, which here is its context menu.
class CMenu {
 public:
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
  UINT GetMenuItemCount() const;
  HWND m_owner = nullptr;
};
#define MF_STRING 0x0000u
#define MF_SEPARATOR 0x0800u

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object of a handle: the one attached to it, else a stand-in kept for the window's life.
  static CWnd* FromHandle(HWND window);
  BOOL Attach(HWND window);
  HWND Detach();

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // The window's own handling: the controls' messages (fonts, text, ranges, lists).
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  void SetWindowText(LPCWSTR text);
  void GetWindowText(CString& text) const;
  BOOL InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void Invalidate(BOOL erase = TRUE) { InvalidateRect(nullptr, erase); }
  void UpdateWindow();
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON icon, BOOL big);
  void GetClientRect(LPRECT rect) const;
  // Position in the parent's client area (a dialog: on the screen).
  void GetWindowRect(LPRECT rect) const;
  CMenu* GetSystemMenu(BOOL revert) const;
  BOOL IsIconic() const;
  int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);
  virtual BOOL DestroyWindow();

  void OnSysCommand(UINT id, LPARAM lParam);
  HICON OnQueryDragIcon() { return nullptr; }
  HBRUSH CtlColor(CDC*, UINT) { return nullptr; }
};
#define SW_HIDE 0
#define SW_SHOW 5

class CStatic : public CWnd {};
class CButton : public CWnd {};
class CEdit : public CWnd {};
class CComboBox : public CWnd {
 public:
  int AddString(LPCWSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  int GetCurSel() { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int GetCount() { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
};
class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int GetPos() { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};

// Runs the handlers of a message at once (the user-interface thread only).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);
