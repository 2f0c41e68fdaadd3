// Message boxes and the file dialog, each with a hook that answers in its place (tests).
#pragma once

#include <functional>

#include "afx_window.h"

// Called in place of showing a message box: text, caption and type in, the button pressed out.
using AfxMessageBoxHook = std::function<int(const CString& text, const CString& caption, UINT type)>;
void AfxSetMessageBoxHook(AfxMessageBoxHook hook);
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);

#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u

class CFileDialog;
// Called in place of showing the file dialog: IDOK with the chosen path, or IDCANCEL.
using AfxFileDialogHook = std::function<INT_PTR(const CFileDialog& dialog, CString* path)>;
void AfxSetFileDialogHook(AfxFileDialogHook hook);

class CFileDialog {
 public:
  // filter: "Name|pattern|Name|pattern||"
  explicit CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt = nullptr, LPCWSTR fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr,
                       CWnd* parent = nullptr, DWORD size = 0, BOOL vistaStyle = TRUE);
  INT_PTR DoModal();
  CString GetPathName() const { return path_; }

  BOOL m_bOpenFileDialog;
  CString m_defaultExt, m_fileName, m_filter;
  DWORD m_flags;

 private:
  CString path_;
};
