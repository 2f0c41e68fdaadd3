// Dialogs built from a dialog template table, and the data exchange with their controls.
//
// A template places its controls in dialog units; they become pixels through the base units of
// the template's font (the average width of the letters and the height of a line), as the
// dialog manager does, so a layout follows its font.
#pragma once

#include <cstddef>

#include "afx_resources.h"
#include "afx_window.h"

class CDialog;

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
};

// Attaches the object to the dialog's control (once; the control's messages go to its map).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Shows the dialog and runs its own loop until EndDialog; the window is gone afterwards.
  virtual INT_PTR DoModal();
  // Shows it without a loop of its own (a modeless dialog); DestroyWindow ends it.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Dialog units to pixels with this dialog's base units.
  void MapDialogRect(LPRECT rect) const;
  BOOL DestroyWindow() override;

  // The base units of the dialog's font in pixels: average letter width and line height.
  int BaseUnitX() const { return base_x_; }
  int BaseUnitY() const { return base_y_; }

 protected:
  UINT m_nIDHelp = 0;
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

 private:
  BOOL Build(CWnd* parent);
  INT_PTR result_ = -1;
  bool modal_ = false;
  int base_x_ = 0, base_y_ = 0;
};
