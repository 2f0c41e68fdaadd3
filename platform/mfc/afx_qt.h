// Where the layer meets Qt: the widget behind a handle (tests and screenshots look at it), and
// the records the layer keeps per window and per drawing object.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QWidget>

#include <memory>
#include <vector>

#include "afx_window.h"

class QMenu;

// The widget of a window, or null; and the window of a widget, or null.
QWidget* AfxWidget(HWND window);
HWND Afx_Handle_Of(QWidget* widget);
QColor Afx_Color(COLORREF color);
QFont Afx_Font(HFONT font);
QIcon Afx_Icon(HICON icon);
COLORREF Afx_Brush_Color(HBRUSH brush);

enum class AfxKind { Dialog, Static, Edit, Button, ComboBox, Progress };

struct AfxWindowRecord {
  AfxKind Kind = AfxKind::Dialog;
  QWidget* Widget = nullptr;
  int Id = 0;
  DWORD Style = 0;
  HWND Parent = nullptr;
  CWnd* Object = nullptr;               // the attached object
  std::unique_ptr<CWnd> StandIn;        // FromHandle's object when none is attached
  HFONT Font = nullptr;
  HFONT OwnFont = nullptr;              // a dialog's template font, freed with it
  HICON Icons[2] = {nullptr, nullptr};  // small, big
  std::vector<HWND> Children;
  std::unique_ptr<CMenu> SystemMenu;
  QMenu* Menu = nullptr;
  CString Text;                         // a static's text
  HICON Image = nullptr;                // an icon static's icon
  int RangeLow = 0, RangeHigh = 100, Position = 0;  // a progress bar
};

AfxWindowRecord* Afx_Record(HWND window);
HWND Afx_Handle(AfxWindowRecord* record);
// A new record (registered as live) and the end of one with its children.
HWND Afx_New_Window(std::unique_ptr<AfxWindowRecord> record);
void Afx_Destroy_Window(HWND window);
