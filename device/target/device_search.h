// The search for the target device among the present USB device interfaces: the first one whose
// IDs are those of a PD record (firmware-mode pairs or the ROM-code pair), optionally narrowed by
// its USB address or its hub and port, is accepted, described in the record and left open.
#pragma once

#include <cstdint>
#include <string>

#include "win32/winusb.h"
#include "base/settings.h"
#include "transport/usb_device.h"

// Interfaces the search walks, by enumeration position.
constexpr uint32_t SEARCH_MAX_INTERFACES = 20;

// 1 when the last search accepted a device with its cable the right way up, else 0.
extern uint8_t gDeviceFound;
// UFP status of the device found for each PD record index: register 0x2CF2 | 0x2CF3 << 8.
extern uint32_t gUfpStatus[5];
// 1 when both bytes of gUfpStatus[index] were read (a failed byte counts as 0 there).
extern uint8_t gUfpStatusRead[5];
// What the run-state register (0x00F7) said of the device found for each PD record index.
enum RunState : uint8_t { RunStateUnknown = 0, RunStateFirmware = 1, RunStateRomCode = 2 };
extern uint8_t gRunState[5];
// 1 when the version request to the device found for each PD record index failed: the 0 in the
// record's FwVersion is then no version. (In ROM code the answer stands, and FwVersionFound is 0.)
extern uint8_t gPdVersionUnread[5];
// USB address of the last device examined (register 0x0021 & 0x7F); 0 = not read or not set.
extern uint8_t gUsbAddress;

// 1: a device of PD record `index` (1 to 4) was accepted and its cable is the right way up; it is
// open in `device` unless closeAfter. 0: none, or the cable is upside down (FlipCable of the
// record is set); then nothing is left open. romOnly accepts only the ROM-code IDs. *romFlag is
// set to 1 for a device that runs its ROM code (or with SkipJumpRom) and never cleared.
int Find_Target_Device(UsbDevice& device, uint8_t index, uint8_t romOnly, uint32_t* romFlag, uint8_t closeAfter);

// Where a device sits: the hub and port numbers of its LocationInformation, and its
// LocationPaths, which name the bus and every port on the way: the same port number on two hubs
// of one bus gives one location but two paths.
struct DeviceLocation {
  uint32_t Hub = 0;
  uint32_t Port = 0;
  std::string Paths;
  bool operator==(const DeviceLocation&) const = default;
};
// The location of the device open in `device`, read as the location filter of the search reads
// it, and its path, without a line. false when either cannot be read or the location lacks a hub
// or port number.
bool Read_Device_Location(const UsbDevice& device, DeviceLocation* at);
// The search after a switch to ROM code: as Find_Target_Device with romOnly and the device left
// open, but only the device at `at` (the one switched) is taken; one of the same IDs elsewhere
// (another path) is passed over with "    Not_Target_Location_Info\n". USBSetAddress is not compared: it chose
// the device before the switch, and the device comes back under a new address.
int Find_Switched_Device(UsbDevice& device, uint8_t index, const DeviceLocation& at, uint32_t* romFlag);

// Project ID from the chip-mode register (or the extended identification), also stored with the
// chip name in PD record `index`.
uint32_t Get_PD_ProjectID(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t verbose);
// Sets gUsbAddress from register 0x0021.
void Get_USB_Set_Address(WINUSB_INTERFACE_HANDLE handle);
// Hub and port numbers from the device's LocationInformation ("Port_#0001.Hub_#0002"), read
// under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\<VID&PID>\<instance>. 1 when both
// numbers are there and not 0.
uint8_t Get_Registry_Location(uint32_t enumIndex, const UsbDevice& device, uint32_t* hubOut, uint32_t* portOut);

// The 18-byte device descriptor of an open device; false when it cannot be read whole.
bool Read_Device_Ids(const UsbDevice& device, USB_DEVICE_DESCRIPTOR* desc);
// The IDs are one of the record's firmware-mode pairs (not with romOnly) or its ROM-code pair.
bool Pd_Ids_Match(const ChipRecord& rec, uint16_t vid, uint16_t pid, uint8_t romOnly);
// The chips that report the USB-C cable orientation say it is plugged upside down.
bool Cable_Upside_Down(WINUSB_INTERFACE_HANDLE handle);

// Start values of the search state, for tests.
void Reset_Device_Search();
