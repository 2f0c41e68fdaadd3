// Resets, the switch to ROM code and the boot after a reset.
//
// Our model of the chip:
// - Chips whose chip-mode byte (register 0x0018) has the high nibble 8 or 0xA go to ROM code with
//   the one command 0xC0; 0xA0 is taken there but changes nothing, so 0xA0 then 0xB0 is a plain
//   reset. Every other chip selects ROM code with 0xA0 for the next 0xB0, and does not know 0xC0
//   (it stalls).
// - A reset is answered first; then the device leaves the bus and comes back after ResetTimeMs
//   with the next USB address, in ROM code when that was asked for, else as the boot rule says:
//   the first PD copy that is valid over the chip's image size (its first byte and its CRC-16,
//   the rule the host checks copies by), else the second, else ROM code. A chip without an
//   image size in the firmware type table always stays in ROM code.
// - What the host unlocked stays unlocked across resets; only a power cut locks it again.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_request.h"

namespace sim {

enum class Mode { Firmware, Rom };

struct ResetModes {
  uint32_t ResetTimeMs = 1000;  // off the bus after a reset; 0: back within the request
  int64_t RomPdVersion = 0;     // PD version answered in ROM code; -1: the request stalls
  bool RomSelected = false;     // 0xA0 taken: the next reset goes to ROM code
  bool ResetRequested = false;  // takes effect once the request is answered
  bool ResetToRom = false;
  bool Returning = false;       // off the bus until ReturnAtUs
  uint64_t ReturnAtUs = 0;
  Mode ReturnMode = Mode::Rom;
  int ReturnCopy = 0;
  int RunningCopy = 0;          // 0: not chosen by a reset
};

void Modes_Power_On(ResetModes& modes);
// SelectRom, Reset and ResetToRom on a chip with this chip-mode byte.
Outcome Modes_Command(ResetModes& modes, RequestKind kind, uint8_t chip_mode);
// After a request is answered: true when it asked for a reset, which now begins (the device
// leaves the bus and comes back at ReturnAtUs in ReturnMode).
bool Modes_Take_Reset(ResetModes& modes, const std::vector<uint8_t>& flash, uint16_t chip);
void Modes_Start_Return(ResetModes& modes, uint64_t now_us);
// True when the device off the bus for a reset comes back now.
bool Modes_Return_Due(const ResetModes& modes, uint64_t now_us);
// The first PD copy whose CRC-16 over the chip's image size holds, else the second; 0: none.
int Boot_Copy(const std::vector<uint8_t>& flash, uint16_t chip);
// The PD version request: ROM code answers RomPdVersion, firmware the version in its own header.
Outcome Pd_Version_Answer(const ResetModes& modes, Mode mode, int running_copy, const std::vector<uint8_t>& flash,
                          uint16_t chip, const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred);

}  // namespace sim
