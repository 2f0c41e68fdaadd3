#include "target/same_id_search.h"

#include <cstring>

#include "base/print.h"
#include "base/settings.h"
#include "protocol/register_map.h"
#include "target/device_control.h"
#include "target/device_search.h"
#include "transport/vendor_request.h"
#include "win32/win_text.h"

uint8_t gSameIdAddresses[SAME_ID_ADDRESS_SLOTS] = {};

namespace {

constexpr uint8_t kPdRecords = sizeof(gPdRec) / sizeof(gPdRec[0]);

// Opens interface i and reads its IDs. 1: open with `desc` read; 0: nothing to look at there.
int Open_And_Describe(uint32_t i, UsbDevice& device, uint32_t* noMore, USB_DEVICE_DESCRIPTOR* desc, bool debug) {
  if (debug) Console_Print("Loop = %d\n", static_cast<int>(i));
  if (Open_USB_Device(i, device, noMore) != S_OK) return 0;
  if (debug) Console_Print("    DevicePath=%s\n", Wide_To_Utf8(device.DevicePath).c_str());
  // A device whose descriptor cannot be read is not taken for ours.
  if (!Read_Device_Ids(device, desc)) *desc = USB_DEVICE_DESCRIPTOR{};
  return 1;
}

// What the target search records of a device it takes; the unlock check reads FoundVid.
void Record_Found(ChipRecord& rec, const USB_DEVICE_DESCRIPTOR& desc) {
  Console_Print("    Found Target Device: \n");
  rec.FoundVid = desc.idVendor;
  rec.FoundPid = desc.idProduct;
  rec.BcdDevice = desc.bcdDevice;
}

bool Flip_Cable(UsbDevice& device, ChipRecord& rec) {
  if (!Cable_Upside_Down(device.WinUsbHandle)) return false;
  rec.FlipCable = 1;
  Console_Print("    Please flip the USB-C cable and retry again.\n");
  Close_USB_Device(device);
  return true;
}

}  // namespace

int Same_IDFW_Reset_All(UsbDevice& device, uint8_t index) {
  const bool debug = DbgMsg != 0;
  Console_Print("Same_IDFW_Reset_All\n");
  Close_USB_Device(device);
  if (index < 1 || index >= kPdRecords) return 1;
  ChipRecord& rec = gPdRec[index];
  for (uint32_t i = 0; i < SEARCH_MAX_INTERFACES; ++i) {
    uint32_t noMore = 0;
    USB_DEVICE_DESCRIPTOR desc{};
    if (!Open_And_Describe(i, device, &noMore, &desc, debug)) {
      if (noMore) return 1;
      continue;
    }
    if (!(desc.bLength && Pd_Ids_Match(rec, desc.idVendor, desc.idProduct, 0))) {
      Console_Print("    Not_Our_billboard_%d\n", static_cast<int>(i));
      Close_USB_Device(device);
      continue;
    }
    Record_Found(rec, desc);
    if (Flip_Cable(device, rec)) return 0;
    uint8_t run = 0;
    if (Read_Reg(device.WinUsbHandle, REG_RUN_STATE, &run, 0) && (run & RUN_STATE_FIRMWARE))
      Reset_To_Default_Mode(device.WinUsbHandle, 0);  // the count afterwards tells whether it went
    Close_USB_Device(device);
  }
  return 1;
}

int Same_IDFW_Check_Rom(UsbDevice& device, uint8_t index, uint8_t expected) {
  const bool debug = DbgMsg != 0;
  std::memset(gSameIdAddresses, 0, sizeof gSameIdAddresses);
  uint8_t count = 0;
  Console_Print("Same_IDFW_Check_Rom\n");
  Close_USB_Device(device);
  if (index < 1 || index >= kPdRecords) return 0;
  ChipRecord& rec = gPdRec[index];
  for (uint32_t i = 0; i < SEARCH_MAX_INTERFACES; ++i) {
    uint32_t noMore = 0;
    USB_DEVICE_DESCRIPTOR desc{};
    if (Open_And_Describe(i, device, &noMore, &desc, debug)) {
      if (!(desc.bLength && desc.idVendor == rec.RomVid && desc.idProduct == rec.RomPid)) {
        Console_Print("    Not_Our_billboard_%d\n", static_cast<int>(i));
        Close_USB_Device(device);
        continue;
      }
      Record_Found(rec, desc);
      const WINUSB_INTERFACE_HANDLE handle = device.WinUsbHandle;
      const uint32_t project = Get_PD_ProjectID(handle, index, 0);
      if (debug) {
        if (project != 0) Console_Print("    PJID = 0x%08X, %s\n", project, rec.ChipName);
        else Console_Print("    No_Matched_PJID.\n");
      }
      Get_USB_Set_Address(handle);
      if (Flip_Cable(device, rec)) return 0;
      uint8_t run = 0xFF;
      const bool read = Read_Reg(handle, REG_RUN_STATE, &run, 0) != 0;
      Close_USB_Device(device);
      if (!read || (run & RUN_STATE_FIRMWARE)) {
        Console_Print("    Still_Find_FW_Mode_Device.\n");
        return 0;
      }
      gSameIdAddresses[count++] = gUsbAddress;
      if (count == SAME_ID_ADDRESS_SLOTS) {
        Console_Print("    Device_Cnt_Over.\n");
        return 0;
      }
    } else if (noMore) {
      Console_Print("    DeviceNotFound\n");
      return count == expected ? 1 : 0;
    }
  }
  return count == expected ? 1 : 0;
}

void Reset_Same_Id_Search() { std::memset(gSameIdAddresses, 0, sizeof gSameIdAddresses); }
