// What the main dialog shows of the device: the search, the normal view, the QC view and the
// reaction to device arrival and removal.
#include <cstdio>

#include "win32/win_text.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/usb_device.h"
#include "target/device_search.h"
#include "target/device_version.h"
#include "afx_common_dialogs.h"
#include "dialog_state.h"
#include "main_dlg.h"
#include "resource.h"
#include "status_text.h"

namespace {

CString Version_Text(LPCWSTR format, uint32_t v) {
  CString s;
  s.Format(format, Byte(v, 0), Byte(v, 1), Byte(v, 2), Byte(v, 3));
  return s;
}

}  // namespace

void CQNTDemoToolDlg::Show_Path() {
  CDataExchange dx(this, FALSE);
  DDX_Text(&dx, IDC_FW_PATH_EDIT, DlgFWFileName);
}

void CQNTDemoToolDlg::Set_Status(COLORREF color, const CString& text) {
  StatusText.TextColor = color;
  StatusText.InvalidateRect(nullptr, TRUE);
  StatusText.SetWindowText(text);
}

void CQNTDemoToolDlg::Set_Progress(uint32_t position) {
  ProgressCtrl->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(ProgressSink.Total & 0xFFFF)));
  ProgressCtrl->SendMessage(PBM_SETPOS, position);
}

LRESULT CQNTDemoToolDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam) {
  CString trace;
  trace.Format(u"-----> OnDeviceChange=%X, %X", static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
  OutputDebugStringW(trace);
  if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) {
    OutputDebugStringW(wParam == DBT_DEVICEARRIVAL ? u"==== DBT_DEVICEARRIVAL !!!!!" : u"==  DBT_DEVICEREMOVECOMPLETE  ==");
    if (QCModeOnly != 0 && !JobRunning) FindQNTDevice();
  }
  return 1;
}

void CQNTDemoToolDlg::FindQNTDevice() {
  OutputDebugStringW(u"FindQNTDevice");
  DevicesFound = 0;
  UsbDevice device{};
  uint32_t romFlag = 0;
  // Each search tells the cable's orientation afresh.
  gPdRec[1].FlipCable = 0;
  if (gSettingsLoaded == 0) {
    AfxMessageBox(u"Open Setting File Error", MB_OK);
    RefreshView();
    return;
  }
  if (QCModeOnly != 0) {
    if (gQcFirstSearch == 0xFF) {
      DlgFWFileName = Utf8_To_Wide(gPdRec[1].FwPath);
      Show_Path();
      GetDlgItem(IDC_FW_UPDATE)->EnableWindow(FALSE);
      GetDlgItem(IDC_OPEN_FILE)->EnableWindow(FALSE);
      gQcFirstSearch = 0;
    }
    // The shared chips' versions are read here, as the search reads them only for a version job.
    QcJudgedDevice seen;
    if (Find_Target_Device(device, 1, 0, &romFlag, 0) == 1) {
      if (PDDPShareSPI != 0) Get_DP_FW(device.WinUsbHandle, romFlag);
      if (PDVMM6ShareSPI != 0) Get_VMM_FW_Version(device.WinUsbHandle, romFlag);
      DeviceLocation at;
      seen.Located = Read_Device_Location(device, &at);
      seen.Paths = at.Paths;
      seen.PdVersion = gPdRec[1].FwVersion;
      seen.DpVersion = PDDPShareSPI != 0 ? gDpRec[1].FwVersion : 0;
      seen.VmmVersion = PDVMM6ShareSPI != 0 ? gVmm6Rec[1].FwVersion : 0;
      Close_USB_Device(device);
    }
    // The verdict shown belongs to one board: a new one found (the next board plugged in before
    // the last is unplugged) or other versions read are judged again.
    const bool another = gDeviceFound != 0 && !(seen == gQcLastDevice);
    if (gDeviceFound != gQcLastFound || another) {
      gQcLastFound = gDeviceFound;
      gQcLastDevice = seen;
      if (QCModeOnly == 3) RefreshQCView();
    }
    return;
  }
  if (gFileChosen == 0) {
    DlgFWFileName = Utf8_To_Wide(gPdRec[1].FwPath);
    Show_Path();
    ThreadParam.FWFileName = DlgFWFileName;
  }
  DevicesFound = 1;
  for (uint32_t i = 1; i <= DeviceNum; ++i) {
    if (Find_Target_Device(device, static_cast<uint8_t>(i), 0, &romFlag, 1) == 0) DevicesFound = 0;
  }
  RefreshView();
}

void CQNTDemoToolDlg::RefreshView() {
  OutputDebugStringW(u"RefreshView");
  CWnd* update = GetDlgItem(IDC_FW_UPDATE);
  const ChipRecord& pd = gPdRec[1];
  CString text;
  COLORREF color;
  if (DevicesFound == 1) {
    color = kStatusBlue;
    text.Format(u"Device:%04X/%04X, Ver:%02X.%02X.%02X.%02X", pd.FoundVid, pd.FoundPid, Byte(pd.FwVersion, 0),
                Byte(pd.FwVersion, 1), Byte(pd.FwVersion, 2), Byte(pd.FwVersion, 3));
    if (PDVMM6ShareSPI != 0) text += u", VMM6 Share SPI";
    update->EnableWindow(TRUE);
  } else if (pd.FlipCable != 0) {
    // The device is there, only turned the wrong way: a hint, not a missing device.
    color = kStatusBlue;
    text = u"Please flip the USB-C cable and retry again.";
    update->EnableWindow(FALSE);
  } else {
    color = kStatusRed;
    text = ReadIniString(LanguageSection, u"NoDevice", u"Device Disconnect...", LanguageIniPath);
    update->EnableWindow(FALSE);
  }
  if (ReadBinOnly != 0) {
    text = Version_Text(u"BinVer:%02X.%02X.%02X.%02X", pd.BinVersion);
    if (DisplayFormalVer != 0) text += Version_Text(u" (%02X.%02X.%02X.%02X)", pd.BinFormalVersion);
    update->EnableWindow(FALSE);
  }
  // The image and CRC-16 file were made at start-up; there is no device job behind them.
  if (CreatePDImgOnly != 0 || CreateCRC16Only != 0) update->EnableWindow(FALSE);
  Set_Status(color, text);
  ProgressSink.Done = 0;
  Set_Progress(0);
}

void CQNTDemoToolDlg::RefreshQCView() {
  OutputDebugStringW(u"Refresh QCView");
  uint32_t differs = 0;
  if (!Version_Matches(gPdRec[1], TargetPDVer)) differs |= 0x02;
  if (PDDPShareSPI != 0 && !Version_Matches(gDpRec[1], TargetDPVer)) differs |= 0x04;
  if (PDVMM6ShareSPI != 0 && !Version_Matches(gVmm6Rec[1], TargetVMMVer)) differs |= 0x08;
  uint32_t position;
  if (gDeviceFound == 0) {
    Set_Status(kStatusBlack, u"Device Disconnect...");
    position = 0;
  } else if (differs == 0) {
    Set_Status(kStatusGreen, u"Device_FW_Match");
    position = ProgressSink.Total;
  } else {
    CString text;
    text.Format(u"FW_Mismatch (%02X)", differs);
    Set_Status(kStatusRed, text);
    position = ProgressSink.Total / 2;
  }
  ProgressSink.Done = position;
  if (!QcFont.GetSafeHandle()) QcFont.CreatePointFont(165, u"Arial Black");
  StatusText.SetFont(&QcFont, TRUE);
  Set_Progress(ProgressSink.Done);
}
