// The two sweeps of same-ID mode over several identical devices: send every device of a PD
// record that runs its firmware into its ROM code, then count the devices in ROM code and record
// their USB addresses, by which the mode finds each one again.
#pragma once

#include <cstdint>

#include "transport/usb_device.h"
#include "target/device_search.h"

// Most devices the mode updates, and the size of the address list.
constexpr uint8_t SAME_ID_MAX_DEVICES = 4;
constexpr uint8_t SAME_ID_ADDRESS_SLOTS = 5;

// USB addresses of the ROM-code devices the last count found, in enumeration order; 0 = none.
extern uint8_t gSameIdAddresses[SAME_ID_ADDRESS_SLOTS];

// Locations of the devices the reset sweeps of this run sent to their ROM code, each once.
extern DeviceLocation gSameIdSwitched[SEARCH_MAX_INTERFACES];
extern uint8_t gSameIdSwitchedCount;

// 1 = every interface was looked at; 0 = a device with its cable upside down was found (the
// sweep stops there, FlipCable of the record set), or one in its firmware whose location cannot
// be read ("    Registry_Location_Not_Found\n", not sent). Each device sent to its ROM code is
// added to gSameIdSwitched. `device` is closed before and after.
int Same_IDFW_Reset_All(UsbDevice& device, uint8_t index);
// 1 = exactly `expected` devices answer with the record's ROM-code IDs and run their ROM code,
// and every device of gSameIdSwitched is among them; 0 otherwise (also a cable upside down, a
// device still in its firmware, a fifth device; a switched device missing:
// "    Switched_Device_Not_Back.\n").
int Same_IDFW_Check_Rom(UsbDevice& device, uint8_t index, uint8_t expected);
// A new run: no device switched yet.
void Same_IDFW_Forget_Switched();

// Start values, for tests.
void Reset_Same_Id_Search();
