#include "target/same_id_search.h"

#include <cstring>

#include "protocol/register_map.h"
#include "win32/win_text.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "target/device_control.h"
#include "target/device_search.h"

uint8_t gSameIdAddresses[SAME_ID_ADDRESS_SLOTS] = {};
DeviceLocation gSameIdSwitched[SEARCH_MAX_INTERFACES] = {};
uint8_t gSameIdSwitchedCount = 0;

namespace {

enum Look : uint8_t { Nothing, NotOurs, Ours };

// Opens interface i and reads its IDs; a device of other IDs is closed at once. Ours: open, with
// `desc` read.
Look Open_Ours(uint32_t i, UsbDevice& device, const ChipRecord& rec, uint8_t romOnly, uint32_t* noMore,
               USB_DEVICE_DESCRIPTOR* desc) {
  if (DbgMsg) Console_Print("Loop = %d\n", static_cast<int>(i));
  if (Open_USB_Device(i, device, noMore) != S_OK) return Nothing;
  if (DbgMsg) Console_Print("    DevicePath=%s\n", Wide_To_Utf8(device.DevicePath).c_str());
  // A device whose descriptor cannot be read is not taken for ours.
  if (Read_Device_Ids(device, desc) && Pd_Ids_Match(rec, desc->idVendor, desc->idProduct, romOnly)) return Ours;
  Console_Print("    Not_Our_billboard_%d\n", static_cast<int>(i));
  Close_USB_Device(device);
  return NotOurs;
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

void Remember_Switched(const DeviceLocation& at) {
  for (uint8_t i = 0; i < gSameIdSwitchedCount; ++i)
    if (gSameIdSwitched[i] == at) return;
  if (gSameIdSwitchedCount < SEARCH_MAX_INTERFACES) gSameIdSwitched[gSameIdSwitchedCount++] = at;
}

// The count holds only when no device sent to its ROM code is missing from it: a device of the
// same IDs already in ROM code elsewhere must not stand in for one that has not come back.
int Count_Result(uint8_t count, uint8_t expected, const bool* back) {
  for (uint8_t i = 0; i < gSameIdSwitchedCount; ++i) {
    if (!back[i]) {
      Console_Print("    Switched_Device_Not_Back.\n");
      return 0;
    }
  }
  return count == expected ? 1 : 0;
}

}  // namespace

int Same_IDFW_Reset_All(UsbDevice& device, uint8_t index) {
  Console_Print("Same_IDFW_Reset_All\n");
  Close_USB_Device(device);
  if (index < 1 || index >= kPdRecords) return 1;
  ChipRecord& rec = gPdRec[index];
  for (uint32_t i = 0; i < SEARCH_MAX_INTERFACES; ++i) {
    uint32_t noMore = 0;
    USB_DEVICE_DESCRIPTOR desc{};
    const Look look = Open_Ours(i, device, rec, 0, &noMore, &desc);
    if (look == Nothing && noMore) return 1;
    if (look != Ours) continue;
    Record_Found(rec, desc);
    if (Flip_Cable(device, rec)) return 0;
    uint8_t run = 0;
    if (Read_Reg(device.WinUsbHandle, REG_RUN_STATE, &run, 0) && (run & RUN_STATE_FIRMWARE)) {
      // The count knows the device by where it sits: its IDs change with the switch.
      DeviceLocation at;
      if (!Read_Device_Location(device, &at)) {
        Console_Print("    Registry_Location_Not_Found\n");
        Close_USB_Device(device);
        return 0;
      }
      Remember_Switched(at);
      Reset_To_Default_Mode(device.WinUsbHandle, 0);  // the count afterwards tells whether it went
    }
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
  bool back[SEARCH_MAX_INTERFACES] = {};  // per entry of gSameIdSwitched
  for (uint32_t i = 0; i < SEARCH_MAX_INTERFACES; ++i) {
    uint32_t noMore = 0;
    USB_DEVICE_DESCRIPTOR desc{};
    // Only the ROM-code IDs count here.
    const Look look = Open_Ours(i, device, rec, 1, &noMore, &desc);
    if (look == Ours) {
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
      DeviceLocation at;
      if (Read_Device_Location(device, &at))
        for (uint8_t k = 0; k < gSameIdSwitchedCount; ++k)
          if (gSameIdSwitched[k] == at) back[k] = true;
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
    } else if (look == Nothing && noMore) {
      Console_Print("    DeviceNotFound\n");
      return Count_Result(count, expected, back);
    }
  }
  return Count_Result(count, expected, back);
}

void Same_IDFW_Forget_Switched() {
  for (DeviceLocation& at : gSameIdSwitched) at = {};
  gSameIdSwitchedCount = 0;
}

void Reset_Same_Id_Search() {
  std::memset(gSameIdAddresses, 0, sizeof gSameIdAddresses);
  Same_IDFW_Forget_Switched();
}
