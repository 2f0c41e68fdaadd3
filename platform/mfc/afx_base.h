// The types, constants and the string class of our MFC-like layer over Qt Widgets: written from
// what the dialog program expects of them, with the names it uses.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "win32/win_types.h"
#include "win32/win_user.h"

typedef intptr_t INT_PTR;
typedef DWORD COLORREF;
typedef void* HGDIOBJ;
struct HFONT__;
typedef HFONT__* HFONT;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HICON__;
typedef HICON__* HICON;
typedef void* HINSTANCE;
typedef WORD ATOM;

struct RECT {
  LONG left, top, right, bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | static_cast<COLORREF>(g) << 8 | static_cast<COLORREF>(b) << 16;
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(static_cast<DWORD>(low) | static_cast<DWORD>(high) << 16); }
constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(static_cast<DWORD>(low) | static_cast<DWORD>(high) << 16); }
// number * numerator / denominator, rounded half away from zero; -1 for a zero denominator.
inline int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t p = static_cast<int64_t>(number) * numerator;
  int64_t d = denominator;
  if (d < 0) {
    p = -p;
    d = -d;
  }
  return static_cast<int>(p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d));
}

// Window messages.
#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_SETTEXT 0x000Cu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_CTLCOLOR 0x0019u
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_QUERYDRAGICON 0x0037u
#define WM_SETICON 0x0080u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_CTLCOLORSTATIC 0x0138u
#define WM_USER 0x0400u
// A control's own handling of a message its parent got first (the colour of a static).
#define WM_REFLECT_BASE 0xBC00u

#define ICON_SMALL 0
#define ICON_BIG 1
#define CTLCOLOR_STATIC 6u

// Notification codes in the high word of WM_COMMAND's wParam.
#define BN_CLICKED 0u
#define CBN_SELCHANGE 1u

// System commands.
#define SC_CLOSE 0xF060u

// Combo boxes.
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_SETCURSEL 0x014Eu

// Progress bars.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_TABSTOP 0x00010000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_GROUP 0x00020000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_SYSMENU 0x00080000u
#define WS_HSCROLL 0x00100000u
#define WS_VSCROLL 0x00200000u
#define WS_BORDER 0x00800000u
#define WS_CAPTION 0x00C00000u
#define WS_DISABLED 0x08000000u
#define WS_VISIBLE 0x10000000u
#define WS_CHILD 0x40000000u
#define WS_POPUP 0x80000000u
#define WS_EX_APPWINDOW 0x00040000u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_FIXEDSYS 0x0008u
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_ICON 0x0003u
#define SS_NOPREFIX 0x0080u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define CBS_DROPDOWNLIST 0x0003u

// Message boxes and their answers.
#define MB_OK 0x0000u
#define MB_OKCANCEL 0x0001u
#define MB_YESNO 0x0004u
#define MB_ICONEXCLAMATION 0x0030u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// System colours.
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_GRAYTEXT 17
COLORREF GetSysColor(int index);

// A wide string with the few members the dialog uses.
class CString {
 public:
  CString() = default;
  CString(LPCWSTR text) : s_(text ? text : u"") {}
  CString(const std::u16string& text) : s_(text) {}
  CString& operator=(LPCWSTR text) {
    s_ = text ? text : u"";
    return *this;
  }
  CString& operator+=(const CString& other) {
    s_ += other.s_;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  bool operator==(const CString& other) const { return s_ == other.s_; }
  operator LPCWSTR() const { return s_.c_str(); }
  LPCWSTR GetString() const { return s_.c_str(); }
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const std::u16string& Str() const { return s_; }
  // printf-style formatting in wide text: %s takes a wide string, %hs a narrow (UTF-8) one.
  void Format(LPCWSTR format, ...);
  void FormatV(LPCWSTR format, va_list args);
  // The string resource with this id; FALSE when there is none.
  BOOL LoadString(UINT id);

 private:
  std::u16string s_;
};
