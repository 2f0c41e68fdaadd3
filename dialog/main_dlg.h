// The main dialog: firmware path, coloured status line, progress bar, and the buttons "Open
// File", "FW Update" and "Refresh"; the About item in the window's menu.
#pragma once

#include "afx_dialog.h"
#include "color_static.h"
#include "update_thread.h"

class CQNTDemoToolDlg : public CDialog {
 public:
  CQNTDemoToolDlg();
  ~CQNTDemoToolDlg() override;

  HICON DlgIcon;
  CColorStatic StatusText;
  CFont StatusFont;
  CComboBox FlashTypeCombo;
  CWnd* ProgressCtrl = nullptr;
  UpdateThreadParam ThreadParam;
  int32_t DevicesFound = 0;
  uint8_t SPIFlashTypeIndex = 0;
  CString DlgFWFileName;
  CString LanguageIniPath;
  CString LanguageSection;
  // The QC view's font, made at its first use.
  CFont QcFont;
  // The device-interface notification, given back when the window goes.
  HDEVNOTIFY DeviceNotify = nullptr;
  // From the start of a job until its end message (user-interface thread only).
  bool JobRunning = false;
  // Whether "Refresh" and "Open File" were enabled when the job started.
  BOOL HeldEnabled[2] = {TRUE, TRUE};

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL DestroyWindow() override;
  void OnSysCommand(UINT id, LPARAM lParam);
  HICON OnQueryDragIcon();
  LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
  void OnBnClickedRefresh();
  void OnCbnSelchangeFlashType();
  void OnBnClickedOpenFile();
  void OnBnClickedFwUpdate();
  LRESULT OnUpdateProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnUpdateFail(WPARAM wParam, LPARAM lParam);
  LRESULT OnUpdateSuccess(WPARAM wParam, LPARAM lParam);
  void OnOK() override;
  void OnCancel() override;

  // The device view.
  void FindQNTDevice();
  void RefreshView();
  void RefreshQCView();

 private:
  void Show_Path();
  void Set_Status(COLORREF color, const CString& text);
  void Set_Progress(uint32_t position);
  // "Refresh" and "Open File" disabled for a job, and the end of the job with them as before.
  void Hold_Buttons();
  void End_Job();

  DECLARE_MESSAGE_MAP()
};
