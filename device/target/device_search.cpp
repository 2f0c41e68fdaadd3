#include "target/device_search.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/chip_catalogue.h"
#include "protocol/register_map.h"
#include "win32/win_registry.h"
#include "win32/win_text.h"
#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "target/device_control.h"
#include "target/device_version.h"

uint8_t gDeviceFound = 0;
uint32_t gUfpStatus[5] = {};
uint8_t gUfpStatusRead[5] = {};
uint8_t gRunState[5] = {};
uint8_t gPdVersionUnread[5] = {};
uint8_t gUsbAddress = 0;

namespace {

constexpr uint32_t kChipNameChars = 200;
constexpr uint32_t kKeyFieldChars = 200;
constexpr DWORD kLocationBytes = 255;
constexpr DWORD kLocationPathsBytes = 512;  // seven tiers of hubs fit many times

uint32_t Project_From_Chip_Mode(uint8_t mode) {
  const ChipEntry* chip = Chip_Of_Mode(mode);
  return chip ? static_cast<uint32_t>(chip->ChipNumber) << 16 : 0;
}

// A register whose read fails counts as 0; Read_Reg has printed the failure.
uint8_t Reg_Or_Zero(WINUSB_INTERFACE_HANDLE handle, uint16_t reg) {
  uint8_t value = 0;
  if (!Read_Reg(handle, reg, &value, 0)) return 0;
  return value;
}

// The decimal number right after `label` in the location text; 0 when there is none.
uint32_t Location_Number(const std::string& text, const char* label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  uint32_t value = 0;
  size_t digits = 0;
  for (size_t i = at + std::strlen(label); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (++digits > 8) return 0;  // no hub or port number is that long
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return value;
}

// The steps of the search for the chips that share the PD flash.
void Shared_Flash_Steps(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint32_t rom, bool debug) {
  if (index != 1) return;
  if (PDVMM6ShareSPI != 0) {
    if (CreateCRC16Only == 0 && CreatePDImgOnly == 0 && I2CTestOnly == 0 && FuncTestOnly == 0) {
      if (ControlMode == CM_QUERY_PD || (ControlMode & (CM_GPIO_GROUP | CM_RESET_REGISTER_GROUP)) != 0) {
        if (debug) Console_Print("    No_Pull_Down2\n");
      } else if (SkipGPIO8Ctl != 0) {
        Console_Print("    Skip_GPIO8_Low_3\n");
      } else {
        Set_GPIO(handle, 8, 0);
      }
    } else if (debug) {
      Console_Print("    No_Pull_Down1\n");
    }
    if (ReadVerOnly != 0 || ControlMode == CM_QUERY_VMM6) Get_VMM_FW_Version(handle, rom);
  }
  if (PDDPShareSPI != 0 && (ReadVerOnly != 0 || ControlMode == CM_QUERY_DP)) Get_DP_FW(handle, rom);
}

}  // namespace

// The cable check reads the orientation only on the chips that report it. A read that fails
// gives no finding: the cable is not reported upside down on a guess.
bool Cable_Upside_Down(WINUSB_INTERFACE_HANDLE handle) {
  uint8_t mode = 0;
  if (!Read_Reg(handle, REG_CHIP_MODE, &mode, 0)) return false;
  if ((mode >> 4) != 7 && (mode >> 4) != 8) return false;
  uint8_t cable = 0;
  if (!Read_Reg(handle, REG_CABLE_STATE, &cable, 0)) return false;
  return (cable & 0x0F) == 0x00 || (cable & 0x0F) == 0x0F;
}

bool Read_Device_Ids(const UsbDevice& device, USB_DEVICE_DESCRIPTOR* desc) {
  ULONG got = 0;
  return WinUsb_GetDescriptor(device.WinUsbHandle, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, reinterpret_cast<PUCHAR>(desc),
                              sizeof *desc, &got) &&
         got == sizeof *desc;
}

bool Pd_Ids_Match(const ChipRecord& rec, uint16_t vid, uint16_t pid, uint8_t romOnly) {
  return (!romOnly && vid == rec.Vid && pid == rec.Pid) ||
         (!romOnly && rec.Vid2 != 0 && rec.Pid2 != 0 && vid == rec.Vid2 && pid == rec.Pid2) ||
         (!romOnly && rec.Vid3 != 0 && rec.Pid3 != 0 && vid == rec.Vid3 && pid == rec.Pid3) ||
         (vid == rec.RomVid && pid == rec.RomPid);
}

uint32_t Get_PD_ProjectID(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t verbose) {
  if (index >= kPdRecords) return 0;
  ChipRecord& rec = gPdRec[index];
  rec.ProjectId = 0;
  uint32_t project = 0;
  uint8_t mode = 0;
  if (!Read_Reg(handle, REG_CHIP_MODE, &mode, 0)) {
    project = Project_From_Chip_Mode(0x00);  // an unreadable register counts as 0x00
  } else if (mode == CHIP_MODE_EXTENDED_ID) {
    const uint8_t hi = Reg_Or_Zero(handle, REG_EXT_ID_HIGH);
    const uint8_t lo = Reg_Or_Zero(handle, REG_EXT_ID_LOW);
    const uint8_t ver = Reg_Or_Zero(handle, REG_EXT_ID_VERSION);
    const uint32_t chip = Chip_Of_Extended_Id(hi, lo);
    project = chip << 16 | static_cast<uint32_t>(ver) << 8;
    if (verbose) Console_Print("    Reg_ID=0x%02X%02X, Ver=0x%02X\n", hi, lo, ver);
    Console_Print("    ProjectID = 0x%08X\n", project);
  } else {
    project = Project_From_Chip_Mode(mode);
    if (project == 0) Console_Print("    Reg[0018] = 0x%02X\n", mode);
  }
  rec.ProjectId = project;
  if (project >= 0x10000) std::snprintf(rec.ChipName, kChipNameChars + 1, "QM%03X", project >> 16);
  return project;
}

void Get_USB_Set_Address(WINUSB_INTERFACE_HANDLE handle) {
  gUsbAddress = 0;
  uint8_t value = 0;
  if (Read_Reg(handle, REG_USB_ADDRESS, &value, 0) && (value & 0x7F) != 0) {
    gUsbAddress = value & 0x7F;
    Console_Print("    Get_USB_Set_Address = 0x%02X\n", gUsbAddress);
    return;
  }
  Console_Print("    Get_USB_Set_Address_Fail\n");
}

namespace {

// The device's instance key, below
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\<VID&PID>\<instance>, open for reading;
// the lines of the search only when `verbose`.
bool Open_Instance_Key(const std::u16string& path, bool verbose, HKEY* hkey) {
  if (verbose) Console_Print("    DevicePath = %s\n", Wide_To_Utf8(path).c_str());

  // Key: the VID and PID field of the path, upper-cased, and the instance field after it.
  std::u16string key = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
  size_t start = 0;
  for (int field = 1; field <= 3; ++field) {
    size_t end = path.find(u'#', start);
    std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (field == 2) {
      if (part.size() > kKeyFieldChars) part.resize(kKeyFieldChars);
      for (char16_t& c : part)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      key += part;
    } else if (field == 3) {
      key += u"\\";
      key += part;
    }
    if (verbose) {
      Console_Print("    Split_%d = %s\n", field, Wide_To_Utf8(part).c_str());
      Console_Print("    wcRegPath_%d = %s\n", field, Wide_To_Utf8(key).c_str());
    }
    start = end == std::u16string::npos ? path.size() : end + 1;
  }

  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, hkey) != ERROR_SUCCESS) {
    if (verbose) Console_Print("    RegOpenKeyEx FAIL \n");
    return false;
  }
  return true;
}

// A text value of the key, cut to `bytes`; of a list (LocationPaths) its first text.
bool Text_Value(HKEY hkey, const char16_t* name, DWORD bytes, std::string* text) {
  std::vector<WCHAR> value(bytes / sizeof(WCHAR) + 1, 0);
  DWORD type = 0;
  if (RegQueryValueExW(hkey, name, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &bytes) != ERROR_SUCCESS)
    return false;
  value.back() = 0;
  *text = Wide_To_Utf8(value.data());
  return true;
}

// The LocationInformation text of the device's instance key; the lines of the search only when
// `verbose`.
bool Location_Text(const UsbDevice& device, bool verbose, std::string* text) {
  const std::u16string path(device.DevicePath, std::char_traits<char16_t>::length(device.DevicePath));
  HKEY hkey = nullptr;
  if (!Open_Instance_Key(path, verbose, &hkey)) return false;
  if (!Text_Value(hkey, u"LocationInformation", kLocationBytes, text)) {
    if (verbose) Console_Print("    RegQueryValueEx FAIL \n");
    RegCloseKey(hkey);
    return false;
  }
  RegCloseKey(hkey);
  if (verbose) Console_Print("    DevicePath=%s\n", Wide_To_Utf8(path).c_str());
  return true;
}

// The LocationPaths text of the device's instance key, without a line.
bool Location_Paths(const UsbDevice& device, std::string* text) {
  const std::u16string path(device.DevicePath, std::char_traits<char16_t>::length(device.DevicePath));
  HKEY hkey = nullptr;
  if (!Open_Instance_Key(path, false, &hkey)) return false;
  const bool read = Text_Value(hkey, u"LocationPaths", kLocationPathsBytes, text) && !text->empty();
  RegCloseKey(hkey);
  return read;
}

// The whole numbers count, so hub 12 is not taken for hub 2.
bool Hub_And_Port(const std::string& text, uint32_t* hubOut, uint32_t* portOut) {
  const uint32_t port = Location_Number(text, "Port_#");
  const uint32_t hub = Location_Number(text, "Hub_#");
  if (port == 0 || hub == 0) return false;
  *portOut = port;
  *hubOut = hub;
  return true;
}

}  // namespace

uint8_t Get_Registry_Location(uint32_t enumIndex, const UsbDevice& device, uint32_t* hubOut, uint32_t* portOut) {
  std::string text;
  if (!Location_Text(device, true, &text)) return 0;
  const unsigned c19 = text.size() > 19 ? static_cast<unsigned char>(text[19]) : 0;
  const unsigned c9 = text.size() > 9 ? static_cast<unsigned char>(text[9]) : 0;
  Console_Print("    Dev_%d, LocationInformation = %s, %X, %X\n", static_cast<int>(enumIndex), text.c_str(), c19, c9);
  return Hub_And_Port(text, hubOut, portOut) ? 1 : 0;
}

bool Read_Device_Location(const UsbDevice& device, DeviceLocation* at) {
  std::string text;
  DeviceLocation found;
  if (!device.IsOpen || !Location_Text(device, false, &text) || !Hub_And_Port(text, &found.Hub, &found.Port) ||
      !Location_Paths(device, &found.Paths))
    return false;
  *at = found;
  return true;
}

namespace {

// The target search; `switched` (not null) takes only a device at that location.
int Search(UsbDevice& device, uint8_t index, uint8_t romOnly, uint32_t* romFlag, uint8_t closeAfter,
           const DeviceLocation* switched) {
  const bool debug = DbgMsg != 0;
  if (index < 1 || index >= kPdRecords || !romFlag) {
    gDeviceFound = 0;
    return 0;
  }
  // A record still open from an earlier search would lose its handles to the first open here.
  Close_USB_Device(device);
  ChipRecord& rec = gPdRec[index];
  gRunState[index] = RunStateUnknown;
  const bool locationFilter = WinLocationHub != 0 || WinLocationPort != 0;

  for (uint32_t i = 0; i < SEARCH_MAX_INTERFACES; ++i) {
    if (debug) Console_Print("Loop = %d\n", static_cast<int>(i));
    uint32_t noMore = 0;
    if (Open_USB_Device(i, device, &noMore) != S_OK) {
      if (noMore) {
        Console_Print("    DeviceNotFound\n");
        gDeviceFound = 0;
        return 0;
      }
      continue;
    }
    if (debug) Console_Print("    DevicePath=%s\n", Wide_To_Utf8(device.DevicePath).c_str());
    USB_DEVICE_DESCRIPTOR desc{};
    const bool haveDescriptor = Read_Device_Ids(device, &desc);

    uint32_t hub = 0, port = 0;
    bool located = false;
    if (locationFilter) {
      located = Get_Registry_Location(i, device, &hub, &port) != 0;
      if (located)
        Console_Print("    Registry_Location = Hub%04d, Port%04d\n", static_cast<int>(hub), static_cast<int>(port));
      else
        Console_Print("    Registry_Location_Not_Found\n");
    }

    // A device whose descriptor cannot be read is not taken for ours.
    const uint16_t vid = desc.idVendor, pid = desc.idProduct;
    if (!haveDescriptor || !Pd_Ids_Match(rec, vid, pid, romOnly)) {
      Console_Print("    Not_Our_billboard_%d\n", static_cast<int>(i));
      Close_USB_Device(device);
      continue;
    }
    // After a switch to ROM code only the device that was switched is ours: a device of the same
    // IDs elsewhere is another product, whatever mode it runs.
    DeviceLocation at;
    if (switched != nullptr && !(Read_Device_Location(device, &at) && at == *switched)) {
      Close_USB_Device(device);
      Console_Print("    Not_Target_Location_Info\n");
      continue;
    }

    WINUSB_INTERFACE_HANDLE handle = device.WinUsbHandle;
    Console_Print("    Found Target Device: \n");
    rec.FoundVid = vid;
    rec.FoundPid = pid;
    rec.BcdDevice = desc.bcdDevice;

    const uint32_t project = Get_PD_ProjectID(handle, index, 0);
    if (debug) {
      if (project != 0) Console_Print("    PJID = 0x%08X, %s\n", project, rec.ChipName);
      else Console_Print("    No_Matched_PJID.\n");
    }
    Get_PD_FW_Version(handle, index, false);
    gPdVersionUnread[index] = rec.FwVersionFound ? 0 : 1;
    Get_USB_Set_Address(handle);

    // The address chose the device before its switch; it comes back under the address the host
    // gives it then, and is known by where it sits.
    if (switched == nullptr && USBSetAddress != 0 && USBSetAddress != gUsbAddress) {
      Close_USB_Device(device);
      Console_Print("    Not_Target_USB_Address \n");
      continue;
    }
    if (locationFilter && !(located && WinLocationHub == hub && WinLocationPort == port)) {
      Close_USB_Device(device);
      Console_Print("    Not_Target_Location_Info\n");
      continue;
    }

    int result = 1;
    uint8_t run = 0xFF;
    if (!Read_Reg(handle, REG_RUN_STATE, &run, 0)) {
      // Unknown: the answer to the version request may be the ROM code's, so it is no version.
      gRunState[index] = RunStateUnknown;
      rec.FwVersionFound = 0;
    } else if ((run & RUN_STATE_FIRMWARE) == 0) {
      gRunState[index] = RunStateRomCode;
      *romFlag = 1;
      // ROM code runs no firmware: what it answers to the version request is no running version.
      rec.FwVersionFound = 0;
      rec.FwNone = 1;
    } else {
      gRunState[index] = RunStateFirmware;
    }
    Get_PD_Formal_Ver(handle, *romFlag);
    if (SkipJumpRom != 0) *romFlag = 1;

    if (Cable_Upside_Down(handle)) {
      rec.FlipCable = 1;
      Console_Print("    Please flip the USB-C cable and retry again.\n");
      result = 0;
    }

    // Half a status is no status: with a byte that failed (its read has printed the failure) the
    // status is 0, never the other byte alone.
    uint8_t ufpLo = 0, ufpHi = 0;
    const int loRead = Read_Reg(handle, REG_UFP_STATUS_LO, &ufpLo, 0);
    const int hiRead = Read_Reg(handle, REG_UFP_STATUS_HI, &ufpHi, 0);
    gUfpStatusRead[index] = loRead && hiRead ? 1 : 0;
    gUfpStatus[index] = gUfpStatusRead[index] ? ufpLo | static_cast<uint32_t>(ufpHi) << 8 : 0;

    Shared_Flash_Steps(handle, index, *romFlag, debug);

    // No caller works on a device the search did not accept, so none is left open for it.
    if (closeAfter != 0 || result == 0) Close_USB_Device(device);
    gDeviceFound = result == 1 ? 1 : 0;
    return result;
  }
  gDeviceFound = 0;
  return 0;
}

}  // namespace

int Find_Target_Device(UsbDevice& device, uint8_t index, uint8_t romOnly, uint32_t* romFlag, uint8_t closeAfter) {
  return Search(device, index, romOnly, romFlag, closeAfter, nullptr);
}

int Find_Switched_Device(UsbDevice& device, uint8_t index, const DeviceLocation& at, uint32_t* romFlag) {
  return Search(device, index, 1, romFlag, 0, &at);
}

void Reset_Device_Search() {
  gDeviceFound = 0;
  for (uint32_t& s : gUfpStatus) s = 0;
  for (uint8_t& r : gUfpStatusRead) r = 0;
  for (uint8_t& r : gRunState) r = RunStateUnknown;
  for (uint8_t& r : gPdVersionUnread) r = 0;
  gUsbAddress = 0;
}
