#include "flows/same_id_mode.h"

#include "win32/win_clock.h"
#include "base/print.h"
#include "base/settings.h"
#include "target/device_search.h"
#include "target/same_id_search.h"
#include "target/unlock.h"
#include "flows/pd_update.h"

namespace {

constexpr int kCountAttempts = 5;
constexpr DWORD kCountWaitMs = 3000;
constexpr uint8_t kPdIndex = 1;

// Phase 1: 1 when exactly `wanted` devices were counted in ROM code within the attempts.
int All_To_Rom_Code(UsbDevice& device, uint8_t wanted) {
  for (int attempt = 0; attempt < kCountAttempts; ++attempt) {
    if (Same_IDFW_Reset_All(device, kPdIndex) != 1) return 0;
    Sleep(kCountWaitMs);
    if (Same_IDFW_Check_Rom(device, kPdIndex, wanted) == 1) return 1;
  }
  Console_Print("Device_Number_Mismatch\n");
  return 0;
}

// Addresses are unique on one bus only: two devices under one address could not be told apart,
// and one of them would be updated twice.
bool Addresses_Repeat(uint8_t wanted) {
  for (uint8_t i = 0; i < wanted; ++i)
    for (uint8_t j = i + 1; j < wanted; ++j)
      if (gSameIdAddresses[i] != 0 && gSameIdAddresses[i] == gSameIdAddresses[j]) return true;
  return false;
}

// Phase 2: the devices one by one, each found by its address.
int Update_Each(UsbDevice& device, uint8_t wanted, const RunFlowOptions& options) {
  for (uint8_t i = 0; i < wanted; ++i) {
    const uint8_t address = gSameIdAddresses[i];
    if (address == 0) {
      Console_Print("Illegal_Address_Record.\n");
      return 0;
    }
    USBSetAddress = address;
    uint32_t inRom = 0;
    // A device gone since the count: nothing is done without it, and nothing after it.
    if (!Find_Target_Device(device, kPdIndex, 1, &inRom, 0)) return 0;
    const WINUSB_INTERFACE_HANDLE handle = device.WinUsbHandle;
    if (NeedMathChallenge && !Unlock_Check(handle, UnlockPlaceSameId)) {
      Close_USB_Device(device);
      return 0;
    }
    const int result = PD_FW_Update(handle, kPdIndex, 0, options.Pd1Path);
    Close_USB_Device(device);
    if (result != 1) return 0;
  }
  return 1;
}

}  // namespace

RunResult Same_ID_Mode(UsbDevice& device, const RunFlowOptions& options) {
  const uint8_t wanted = SameIDFWMode;
  const uint8_t savedAddress = USBSetAddress;
  Same_IDFW_Forget_Switched();
  int result = 0;
  if (wanted >= 1 && wanted <= SAME_ID_MAX_DEVICES && All_To_Rom_Code(device, wanted)) {
    if (Addresses_Repeat(wanted)) Console_Print("Device_Number_Mismatch\n");
    else result = Update_Each(device, wanted, options);
  }
  Close_USB_Device(device);
  // A later search (the dialog's next one) would otherwise look for the last device's address.
  USBSetAddress = savedAddress;
  return {result == 1 ? 1u : 0u, ResultPassFail};
}
