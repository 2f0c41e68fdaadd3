// The two sweeps of same-ID mode over several identical devices: send every device of a PD
// record that runs its firmware into its ROM code, then count the devices in ROM code and record
// their USB addresses, by which the mode finds each one again.
#pragma once

#include <cstdint>

#include "transport/usb_device.h"

// Most devices the mode updates, and the size of the address list.
constexpr uint8_t SAME_ID_MAX_DEVICES = 4;
constexpr uint8_t SAME_ID_ADDRESS_SLOTS = 5;

// USB addresses of the ROM-code devices the last count found, in enumeration order; 0 = none.
extern uint8_t gSameIdAddresses[SAME_ID_ADDRESS_SLOTS];

// 1 = every interface was looked at; 0 = a device with its cable upside down was found (the
// sweep stops there, FlipCable of the record set). `device` is closed before and after.
int Same_IDFW_Reset_All(UsbDevice& device, uint8_t index);
// 1 = exactly `expected` devices answer with the record's ROM-code IDs and run their ROM code;
// 0 otherwise (also a cable upside down, a device still in its firmware, a fifth device).
int Same_IDFW_Check_Rom(UsbDevice& device, uint8_t index, uint8_t expected);

// Start values, for tests.
void Reset_Same_Id_Search();
