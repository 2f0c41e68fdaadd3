// One device of the simulator file as a record: what the file's keys set, from which the device
// and each of its parts take their settings when the device is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_flash_bank.h"
#include "sim_modes.h"
#include "sim_request.h"

namespace sim {

struct DeviceConfig {
  std::string Name;  // section name in the simulator file
  int Number = 1;    // position, 1-based
  uint16_t Chip = 0x0103;
  int ChipMode = -1;  // register 0x0018; -1: from Chip
  uint8_t ChipVersion = 0;
  uint8_t CableState = 0x01;  // register 0x1005: low nibble 0 or 0xF is a cable upside down
  uint16_t UfpStatus = 0;    // registers 0x2CF2 (low byte) and 0x2CF3
  uint16_t Vid = 0, Pid = 0;
  uint16_t RomVid = 0, RomPid = 0;
  Mode PowerOnMode = Mode::Firmware;
  uint16_t BcdDevice = 0x0100;
  uint8_t Address = 0;   // 0: 1 + Number
  std::string Location;  // empty: from PortPath, else "Port_#000<Number>.Hub_#0001"
  // Where it sits: "<bus>-<port>[.<port>...]" (usb::Parse_Port_Path); empty: "<hub>-<port>" of
  // the location's numbers, none without them.
  std::string PortPath;
  std::string Instance;  // interface path's instance part; empty: derived from Number
  bool Openable = true;  // false: opening the interface is refused
  bool Plugged = true;   // false: off the bus until Plug() (power on) brings it
  // Seconds after the simulator's start at which the device is plugged in or unplugged; 0: never.
  uint32_t PlugAfterSeconds = 0;
  uint32_t UnplugAfterSeconds = 0;
  bool WinUsb = true;    // false: bound to another driver, WinUSB cannot take it
  FlashConfig Flash[SPI_PORTS];
  std::vector<RequestFault> RequestFaults;
  uint32_t PowerCutAt = 0;  // n-th erase or page program (1-based) cuts the power; 0: never
  std::string RequestLog;   // file that takes the request log whenever the simulator saves; empty: none
  // Resets and ROM code (sim_modes.h).
  uint32_t ResetTimeMs = 1000;  // off the bus after a reset; 0: back within the request
  int64_t RomPdVersion = 0;     // PD version answered in ROM code; -1: the request stalls
  // Unlock exchange (sim_unlock.h).
  uint8_t UnlockClient = 0;     // 1 to 127: the client the firmware checks; 0: no exchange
  std::string UnlockKeyFile;    // the client's constants; needed with UnlockClient
  uint16_t UnlockCounter = 0;   // counter at power-on; 0 = locked
  uint64_t LockedRefuses = 0;   // bit (1 << RequestKind): refused (stalled) while locked
  // Security engine of chip 0x0107 (sim_security.h).
  uint64_t TrngSeed = 0;  // 0: a seed from Number
  uint8_t EccStuck = 0;   // ENGINE_STUCK_*
  uint8_t ShaStuck = 0;
  uint32_t ScyCheckSeconds = 12;  // busy time of the device's check of the security zone
};

}  // namespace sim
