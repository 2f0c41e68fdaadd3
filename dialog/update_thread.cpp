#include "update_thread.h"

#include <string>

#include "protocol/build_constants.h"
#include "base/settings.h"
#include "transport/usb_device.h"
#include "flows/legacy_driver.h"

ToolTaskResult RunToolTask(UpdateThreadParam* param) {
  // Each job shows its own result or none: an earlier job's Result.txt goes at the start.
  Begin_Run_In_Folder();
  Print_Banner(BuildLevel, CustomerId, kDialogToolLine);
  if (Checklibusb) {
    const LegacyDriverFolder folder = Check_Legacy_Driver();
    if (folder != LegacyFolderKept) {
      // Result.txt belongs in the working folder: after that was lost no other folder takes it.
      if (folder == LegacyFolderLost) OutputResult = 0;
      const RunResult failed{0, ResultPassFail};
      const uint32_t value = Finish_Result(failed, ResultLabelOnly);
      return {Run_Passed(failed), value, failed.Kind};
    }
  }
  // The worker's own copy: the block stays the dialog's.
  const std::u16string pd1Path = param->FWFileName.Str();
  RunFlowOptions options;
  options.Program = RunProgramDialog;
  options.StepWindow = param->hDlgWnd;
  options.Pd1Path = pd1Path.empty() ? nullptr : pd1Path.c_str();
  UsbDevice device;
  const RunResult result = Run_Flow(device, 0, options);
  Close_USB_Device(device);
  const uint32_t value = Finish_Result(result, ResultLabelOnly);
  return {Run_Passed(result), value, result.Kind};
}

UINT UpdateThreadProc(LPVOID p) {
  auto* param = static_cast<UpdateThreadParam*>(p);
  const ToolTaskResult result = RunToolTask(param);
  PostMessageW(param->hDlgWnd, result.Passed ? WM_UPDATE_SUCCESS : WM_UPDATE_FAIL,
               result.Kind == ResultValue ? 1 : 0, static_cast<LPARAM>(result.Value));
  {
    std::lock_guard<std::mutex> lock(param->Lock);
    param->WorkerRunning = false;
    param->Ended.notify_all();
  }
  return result.Value;
}

void Wait_For_Worker(UpdateThreadParam& param) {
  std::unique_lock<std::mutex> lock(param.Lock);
  param.Ended.wait(lock, [&param] { return !param.WorkerRunning; });
}
