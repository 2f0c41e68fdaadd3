// The operation chosen on the console's command line and its arguments. The command-line
// parser sets them once at start-up; the settings loader, the device search, the progress
// report and the console's dispatch read them.
#pragma once

#include <cstdint>

#include "win32/win_types.h"

// Layout of ControlMode: bits 0-7 target (0x10 PD, 0x01 hub 1, 0x40 DP, 0x80 VMM6), bits 4-5
// device index, bit 8 write / level high, bits 8-11 function number, bit 9 second SPI port,
// bits 12-15 GPIO number, bit 16 update group, bits 18-22 the switch group (device queries,
// file versions, Billboard information area, GPIO, reset and registers). 0 = no switch.
extern uint32_t ControlMode;
// The Billboard information-area value: a text as 16-bit little-endian characters, a bcdDevice
// high byte first, or 0xFF bytes for a clear.
extern uint8_t gInfoArg[128];
// 1 when the information switch came with its value (arg2), so a check compares; a value's bytes
// alone cannot tell (bcdDevice 0012 begins with a zero byte).
extern uint8_t gInfoArgGiven;
extern uint16_t gRegAddress;
extern uint8_t gRegValue;
// The window that receives progress messages; 0 = none.
extern HWND ghWnd;
// The settings file the loader reads, relative to the working folder unless absolute.
extern char gIniPath[MAX_PATH];

void Reset_Control_Mode();
