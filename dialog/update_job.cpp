// "Open File", "FW Update" and the worker's messages. From the start of a job until its end
// message the window takes no other command: the worker alone uses the device, the settings,
// the progress count and the parameter block meanwhile.
#include <string>

#include "win32/win_text.h"
#include "base/print.h"
#include "base/settings.h"
#include "afx_app.h"
#include "afx_common_dialogs.h"
#include "dialog_state.h"
#include "main_dlg.h"
#include "resource.h"
#include "status_text.h"

namespace {

// Shown disabled while a job runs (the handlers refuse them anyway), as they were afterwards.
constexpr int kHeldButtons[2] = {IDC_REFRESH, IDC_OPEN_FILE};

// True for every mode that only reads from the device, so the status says Reading rather than
// Updating.
bool Reading_Job() {
  return ReadVerOnly || BackUpOnly || FlashDumpOnly || SecondSPIReadVerOnly || SecondSPIBackUpOnly ||
         SecondSPIDumpOnly || ReadSPIPDFWOnly || ReadSPIDPFWOnly || ReadSPIHubFWOnly;
}

}  // namespace

void CQNTDemoToolDlg::OnBnClickedOpenFile() {
  // Refused during a job, since the worker reads the path from the parameter block and the PD
  // record.
  if (JobRunning) return;
  CFileDialog dialog(TRUE, u".bin", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     u"BIN File(*.bin)|*.bin| All File (*.*)|*.*||", nullptr, 0, TRUE);
  if (dialog.DoModal() == IDOK) {
    const CString chosen = dialog.GetPathName();
    const std::string narrow = Wide_To_Utf8(chosen.Str());
    // A path the PD record cannot hold whole would name another file: it is not taken.
    if (narrow.size() >= sizeof gPdRec[1].FwPath) {
      AfxMessageBox(u"The file path is too long.", MB_OK);
    } else {
      DlgFWFileName = chosen;
      ThreadParam.FWFileName = chosen;
      Show_Path();
      // From now on, device searches no longer replace the shown path with the settings' path.
      gFileChosen = 1;
      // The length was checked above, so this copy never truncates.
      std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", narrow.c_str());
    }
  }
  // The trace is written whether or not a file was taken.
  CString trace;
  trace.Format(u"DlgFWFileName: %s", DlgFWFileName.GetString());
  OutputDebugStringW(trace);
}

void CQNTDemoToolDlg::OnBnClickedFwUpdate() {
  if (JobRunning) return;
  // Only the low 16 bits of Total fit the progress range; for example, Total 70000 gives a range
  // of 0 to 4464.
  ProgressCtrl->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(ProgressSink.Total & 0xFFFF)));
  ProgressSink.Done = 0;
  ProgressCtrl->SendMessage(PBM_SETPOS, 0);
  // The colour is set first, so the repaint caused by the new text below uses purple.
  StatusText.TextColor = kStatusPurple;
  StatusText.InvalidateRect(nullptr, TRUE);

  CString text;
  if (Reading_Job()) {
    text = u"Device Reading...";
  } else if (CleanFlashOnly) {
    int answer = MessageBox(u"Are you sure to clean flash?", u"Warning Message", MB_OKCANCEL);
    CString trace;
    trace.Format(u"MessageBox = %X", static_cast<unsigned>(answer));
    OutputDebugStringW(trace);
    if (answer != IDOK) return;
    text = u"Device Cleaning...";
  } else {
    text = u"Device Updating...";
  }
  StatusText.SetWindowText(text);
  // End_Job does not re-enable this button; it stays disabled until a view refresh finds a device.
  GetDlgItem(IDC_FW_UPDATE)->EnableWindow(FALSE);
  Hold_Buttons();

  ThreadParam.hDlgWnd = m_hWnd;
  // Both handles are set before the thread starts, so the worker's progress and end messages reach
  // this dialog.
  ProgressSink.StepWindow = m_hWnd;
  {
    std::lock_guard<std::mutex> lock(ThreadParam.Lock);
    // Set under the lock before the thread exists, so that Wait_For_Worker in DestroyWindow waits
    // even if the worker has not begun yet.
    ThreadParam.WorkerRunning = true;
  }
  JobRunning = true;
  // If the thread cannot start, the flag is undone and the buttons are restored, as an end message
  // would do.
  if (!AfxBeginThread(UpdateThreadProc, &ThreadParam, THREAD_PRIORITY_NORMAL, 0, 0, nullptr)) {
    {
      std::lock_guard<std::mutex> lock(ThreadParam.Lock);
      ThreadParam.WorkerRunning = false;
    }
    End_Job();
    StatusText.SetWindowText(u"Device Update Fail");
  }
}

void CQNTDemoToolDlg::Hold_Buttons() {
  for (int i = 0; i < 2; ++i) {
    CWnd* button = GetDlgItem(kHeldButtons[i]);
    // The state is recorded before disabling, so End_Job restores exactly it; for example, Open
    // File disabled in QC mode stays disabled.
    HeldEnabled[i] = button->IsWindowEnabled();
    button->EnableWindow(FALSE);
  }
}

void CQNTDemoToolDlg::End_Job() {
  // Cleared first, so the commands refused during the job are accepted again.
  JobRunning = false;
  for (int i = 0; i < 2; ++i) GetDlgItem(kHeldButtons[i])->EnableWindow(HeldEnabled[i]);
}

LRESULT CQNTDemoToolDlg::OnUpdateProgress(WPARAM, LPARAM lParam) {
  ProgressCtrl = GetDlgItem(IDC_PROGRESS);
  // lParam is the new position; the range was set when the job started.
  ProgressCtrl->SendMessage(PBM_SETPOS, static_cast<WPARAM>(lParam));
  return 0;
}

LRESULT CQNTDemoToolDlg::OnUpdateFail(WPARAM, LPARAM) {
  End_Job();
  StatusText.SetWindowText(u"Device Update Fail");
  return 0;
}

LRESULT CQNTDemoToolDlg::OnUpdateSuccess(WPARAM wParam, LPARAM lParam) {
  End_Job();
  CString text;
  // A version read shows what the worker stored in the chip records.
  if (ReadVerOnly) {
    const ChipRecord& pd = gPdRec[1];
    // The first byte is printed without padding, so 0x0A shows as A.
    text.Format(u"Device:%04X/%04X, Ver:%X.%02X.%02X.%02X", pd.FoundVid, pd.FoundPid, Byte(pd.FwVersion, 0),
                Byte(pd.FwVersion, 1), Byte(pd.FwVersion, 2), Byte(pd.FwVersion, 3));
    if (PDVMM6ShareSPI) {
      const uint32_t v = gVmm6Rec[1].FwVersion;
      CString vmm6;
      // The VMM6 bytes are printed in decimal; for example, 0x01020304 shows as 1.02.003 v04.
      vmm6.Format(u", VMM6:%d.%02d.%03d v%02d", Byte(v, 0), Byte(v, 1), Byte(v, 2), Byte(v, 3));
      text += vmm6;
    }
  } else if (wParam == 1) {
    text.Format(u"Return_Value = 0x%X", static_cast<unsigned>(lParam));
  } else {
    text = u"Device Update Success";
  }
  StatusText.SetWindowText(text);
  return 0;
}

void CQNTDemoToolDlg::OnOK() {
  // Enter is refused during a job, so the dialog does not end while the worker still uses the
  // parameter block.
  if (!JobRunning) CDialog::OnOK();
}

void CQNTDemoToolDlg::OnCancel() {
  // Escape and closing the window are refused during a job for the same reason.
  if (!JobRunning) CDialog::OnCancel();
}
