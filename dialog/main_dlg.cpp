/*
 * Builds the main dialog and takes it down. OnInitDialog wires the controls, adds the About item
 * to the system menu and registers for USB device-interface notifications. It also gives the
 * status line its bold font, fills the flash-type list, finds the language file, loads the
 * settings and runs the first device search. DestroyWindow waits for any worker before it gives
 * back the notification, whichever path the window is closed by. The small handlers for the system
 * menu, the drag icon, Refresh and the flash-type list are refused or limited while a job runs.
 */
#include "main_dlg.h"

#include <unistd.h>

#include "base/print.h"
#include "base/working_folder.h"
#include "flows/settings_loader.h"
#include "about_dlg.h"
#include "afx_app.h"
#include "afx_common_dialogs.h"
#include "dialog_state.h"
#include "resource.h"

CQNTDemoToolDlg::CQNTDemoToolDlg() : CDialog(IDD_MAIN_DIALOG) {
  CWinApp* app = AfxGetApp();
  // Without an application object the same IDR_MAINFRAME icon is loaded directly.
  DlgIcon = app ? app->LoadIcon(IDR_MAINFRAME) : AfxLoadIcon(IDR_MAINFRAME);
}

// Runs this class's DestroyWindow, so the worker wait and the release of the notification also
// happen when the object goes without a close message.
CQNTDemoToolDlg::~CQNTDemoToolDlg() { DestroyWindow(); }

BEGIN_MESSAGE_MAP(CQNTDemoToolDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_QUERYDRAGICON()
  ON_MESSAGE(WM_DEVICECHANGE, &CQNTDemoToolDlg::OnDeviceChange)
  ON_BN_CLICKED(IDC_REFRESH, &CQNTDemoToolDlg::OnBnClickedRefresh)
  ON_CBN_SELCHANGE(IDC_FLASH_TYPE_COMBO, &CQNTDemoToolDlg::OnCbnSelchangeFlashType)
  ON_BN_CLICKED(IDC_OPEN_FILE, &CQNTDemoToolDlg::OnBnClickedOpenFile)
  ON_BN_CLICKED(IDC_FW_UPDATE, &CQNTDemoToolDlg::OnBnClickedFwUpdate)
  ON_MESSAGE(WM_UPDATE_PROGRESS, &CQNTDemoToolDlg::OnUpdateProgress)
  ON_MESSAGE(WM_UPDATE_FAIL, &CQNTDemoToolDlg::OnUpdateFail)
  ON_MESSAGE(WM_UPDATE_SUCCESS, &CQNTDemoToolDlg::OnUpdateSuccess)
END_MESSAGE_MAP()

void CQNTDemoToolDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // Subclassing the status static lets CColorStatic's reflected colours and its text and font
  // fitting apply to it.
  DDX_Control(dx, IDC_STATUS_TEXT, StatusText);
  DDX_Control(dx, IDC_FLASH_TYPE_COMBO, FlashTypeCombo);
}

BOOL CQNTDemoToolDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Cached only after the base OnInitDialog has created the controls.
  ProgressCtrl = GetDlgItem(IDC_PROGRESS);

  CMenu* systemMenu = GetSystemMenu(FALSE);
  CString about;
  // The About item is added only when its string loads and is not empty.
  if (systemMenu && about.LoadString(IDS_ABOUTBOX) && !about.IsEmpty()) {
    systemMenu->AppendMenu(MF_SEPARATOR);
    systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
  }

  SetIcon(DlgIcon, TRUE);
  SetIcon(DlgIcon, FALSE);

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  // Without this registration, USB arrivals and removals do not reach OnDeviceChange; a failure is
  // reported, but the dialog still runs.
  DeviceNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!DeviceNotify) AfxMessageBox(u"Can't register device notification: ", MB_OK);

  LOGFONTW lf{};
  // The status control's current font is copied so that only its height and weight change; with no
  // font, lf stays zeroed.
  CFont* current = CFont::FromHandle(reinterpret_cast<HFONT>(GetDlgItem(IDC_STATUS_TEXT)->SendMessage(WM_GETFONT)));
  if (current) current->GetLogFont(&lf);
  lf.lfHeight = 20;
  lf.lfWeight = FW_BOLD;
  StatusFont.CreateFontIndirect(&lf);
  // This goes through CColorStatic::OnSetFont, which may shrink the font to fit the status text.
  GetDlgItem(IDC_STATUS_TEXT)->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(StatusFont)), TRUE);

  for (LPCWSTR name : {u"SST25VF010A", u"PMC25LV010", u"WindBond W20P10", u"ST 25P10", u"MXIC MX25L1005"})
    FlashTypeCombo.AddString(name);
  FlashTypeCombo.SetCurSel(4);
  // The index is kept apart from the shown selection; only OnCbnSelchangeFlashType sets it from
  // the list.
  SPIFlashTypeIndex = 0;

  // The language file of the folder the dialog works in, however long its name; a folder that
  // cannot be named leaves the built-in texts, never another folder's file.
  std::u16string folder;
  if (Get_Working_Folder(&folder)) {
    // The folder separator of this system, where Windows has its backslash.
    LanguageIniPath = CString(folder) + CString(u"/Multilingual.ini");
    // No language file is that large: refused once here, and the built-in texts stand.
    if (Profile_File_Too_Large(LanguageIniPath)) {
      Console_Print("Protection : Language_File_Too_Large: Multilingual.ini\n");
      LanguageIniPath = CString();
    }
  } else {
    Console_Print("    Get_Working_Path_Fail\n");
    LanguageIniPath = CString();
  }
  // The section named by Config/Language, ENG by default, is where RefreshView looks up its texts.
  LanguageSection = ReadIniString(u"Config", u"Language", u"ENG", LanguageIniPath);

  // Stored as 1 or 0; FindQNTDevice refuses to search while it is 0.
  gSettingsLoaded = static_cast<uint8_t>(Dlg_Load_Settings() ? 1 : 0);
  // Must be set before the search below, so the first QC search shows the settings' path and
  // disables Update and Open File once.
  gQcFirstSearch = 0xFF;
  FindQNTDevice();
  return TRUE;
}

BOOL CQNTDemoToolDlg::DestroyWindow() {
  // Only a close from outside the window gets here during a job: the worker still reads the
  // parameter block and the device.
  Wait_For_Worker(ThreadParam);
  // The worker has finished after the wait, so OnOK and OnCancel are no longer refused.
  JobRunning = false;
  if (DeviceNotify) {
    UnregisterDeviceNotification(DeviceNotify);
    // Cleared so that a second call, from the destructor, skips the unregistering.
    DeviceNotify = nullptr;
  }
  return CDialog::DestroyWindow();
}

void CQNTDemoToolDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The system uses the low four bits of a system command id, so they are masked; for example
  // 0x0013 matches IDM_ABOUTBOX 0x0010.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

HICON CQNTDemoToolDlg::OnQueryDragIcon() { return DlgIcon; }

void CQNTDemoToolDlg::OnBnClickedRefresh() {
  // Ignored during a job, because a search would open the device the worker is using.
  if (!JobRunning) FindQNTDevice();
}

void CQNTDemoToolDlg::OnCbnSelchangeFlashType() {
  int selection = FlashTypeCombo.GetCurSel();
  // A selection outside 0 to 4, such as -1 for none, keeps the previous index.
  if (selection >= 0 && selection <= 4) SPIFlashTypeIndex = static_cast<uint8_t>(selection);
  CString trace;
  trace.Format(u"SPIFlashTypeIndex = 0x%x", SPIFlashTypeIndex);
  OutputDebugStringW(trace);
}
