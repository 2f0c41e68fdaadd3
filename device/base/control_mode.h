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
// The codes and groups below are the only place these numbers are written.
constexpr uint32_t CM_TARGET_PD = 0x10;
constexpr uint32_t CM_TARGET_HUB1 = 0x01;
constexpr uint32_t CM_TARGET_HUB2 = 0x02;
constexpr uint32_t CM_TARGET_HUB3 = 0x03;
constexpr uint32_t CM_TARGET_DP = 0x40;
constexpr uint32_t CM_TARGET_VMM6 = 0x80;
constexpr uint32_t CM_TARGET_BITS = 0xFF;
constexpr uint32_t CM_DEVICE_INDEX_BITS = 0x30;
constexpr uint32_t CM_WRITE_BIT = 0x100;  // the write form, or GPIO level high
constexpr uint32_t CM_SECOND_SPI_BIT = 0x200;

constexpr uint32_t CM_UPDATE_GROUP = 1u << 16;
constexpr uint32_t CM_DEVICE_QUERY_GROUP = 1u << 18;
constexpr uint32_t CM_FILE_VERSION_GROUP = 1u << 19;
constexpr uint32_t CM_INFO_AREA_GROUP = 1u << 20;
constexpr uint32_t CM_GPIO_GROUP = 1u << 21;
constexpr uint32_t CM_RESET_REGISTER_GROUP = 1u << 22;
// The groups that need no firmware file.
constexpr uint32_t CM_NO_FILE_GROUPS =
    CM_DEVICE_QUERY_GROUP | CM_INFO_AREA_GROUP | CM_GPIO_GROUP | CM_RESET_REGISTER_GROUP;

constexpr uint32_t CM_UPDATE = CM_UPDATE_GROUP;                    // /U
constexpr uint32_t CM_CHECK_FW = CM_UPDATE_GROUP | CM_WRITE_BIT;   // /CKFW

constexpr uint32_t CM_QUERY_PD = CM_DEVICE_QUERY_GROUP | CM_TARGET_PD;      // /F0
constexpr uint32_t CM_QUERY_HUB1 = CM_DEVICE_QUERY_GROUP | CM_TARGET_HUB1;  // /F1
constexpr uint32_t CM_QUERY_HUB2 = CM_DEVICE_QUERY_GROUP | CM_TARGET_HUB2;  // /F2
constexpr uint32_t CM_QUERY_HUB3 = CM_DEVICE_QUERY_GROUP | CM_TARGET_HUB3;  // /F3
constexpr uint32_t CM_QUERY_DP = CM_DEVICE_QUERY_GROUP | CM_TARGET_DP;      // /FD
constexpr uint32_t CM_QUERY_VMM6 = CM_DEVICE_QUERY_GROUP | CM_TARGET_VMM6;  // /FV
constexpr uint32_t CM_QUERY_SECOND_SPI = CM_DEVICE_QUERY_GROUP | CM_SECOND_SPI_BIT;
constexpr uint32_t CM_QUERY_SECOND_PD = CM_QUERY_SECOND_SPI | CM_TARGET_PD;      // /FS0
constexpr uint32_t CM_QUERY_SECOND_HUB1 = CM_QUERY_SECOND_SPI | CM_TARGET_HUB1;  // /FS1
constexpr uint32_t CM_QUERY_SECOND_DP = CM_QUERY_SECOND_SPI | CM_TARGET_DP;      // /FSD
constexpr uint32_t CM_QUERY_SECOND_VMM6 = CM_QUERY_SECOND_SPI | CM_TARGET_VMM6;  // /FSV
constexpr uint32_t CM_QUERY_BCD_DEVICE = CM_DEVICE_QUERY_GROUP | 0x1000;         // /BCDDEV

constexpr uint32_t CM_FILE_PD = CM_FILE_VERSION_GROUP | CM_TARGET_PD;      // /B0
constexpr uint32_t CM_FILE_HUB1 = CM_FILE_VERSION_GROUP | CM_TARGET_HUB1;  // /B1
constexpr uint32_t CM_FILE_HUB2 = CM_FILE_VERSION_GROUP | CM_TARGET_HUB2;  // /B2
constexpr uint32_t CM_FILE_HUB3 = CM_FILE_VERSION_GROUP | CM_TARGET_HUB3;  // /B3
constexpr uint32_t CM_FILE_DP = CM_FILE_VERSION_GROUP | CM_TARGET_DP;      // /BD
constexpr uint32_t CM_FILE_VMM6 = CM_FILE_VERSION_GROUP | CM_TARGET_VMM6;  // /BV

// /GPIOnH and /GPIOnL: the pin in bits 12-15, the level in the write bit.
constexpr uint32_t Cm_Gpio(uint32_t pin, bool high) {
  return CM_GPIO_GROUP | pin << 12 | (high ? CM_WRITE_BIT : 0) | CM_TARGET_HUB1;
}
constexpr uint8_t Cm_Gpio_Pin(uint32_t mode) { return static_cast<uint8_t>((mode >> 12) & 0x0F); }

// The Billboard information area: the item's function number in bits 8-11 (odd: write, even:
// check), 0x0F clears.
constexpr uint32_t Cm_Info(uint32_t function) { return CM_INFO_AREA_GROUP | function << 8; }
constexpr uint32_t CM_WRITE_SN = Cm_Info(0x3);    // /WRSN
constexpr uint32_t CM_CHECK_SN = Cm_Info(0x4);    // /CKSN
constexpr uint32_t CM_WRITE_IPR = Cm_Info(0x5);   // /WRIPR
constexpr uint32_t CM_CHECK_IPR = Cm_Info(0x6);   // /CKIPR
constexpr uint32_t CM_WRITE_ISN = Cm_Info(0x7);   // /WRISN
constexpr uint32_t CM_CHECK_ISN = Cm_Info(0x8);   // /CKISN
constexpr uint32_t CM_WRITE_IVR = Cm_Info(0x9);   // /WRIVR
constexpr uint32_t CM_CHECK_IVR = Cm_Info(0xA);   // /CKIVR
constexpr uint32_t CM_WRITE_BCD = Cm_Info(0xB);   // /WRBCD
constexpr uint32_t CM_CHECK_BCD = Cm_Info(0xC);   // /CKBCD
constexpr uint32_t CM_CLEAR_INFO = Cm_Info(0xF);  // /CLEAR

// The reset and register functions; the switches add the PD target.
constexpr uint32_t CM_RESET_FUNCTION = CM_RESET_REGISTER_GROUP | 0x100;
constexpr uint32_t CM_READ_REG_FUNCTION = CM_RESET_REGISTER_GROUP | 0x400;
constexpr uint32_t CM_WRITE_REG_FUNCTION = CM_RESET_REGISTER_GROUP | 0x800;
constexpr uint32_t CM_RESET_PD = CM_RESET_FUNCTION | CM_TARGET_PD;        // /RESET0
constexpr uint32_t CM_READ_REG = CM_READ_REG_FUNCTION | CM_TARGET_PD;     // /RDREG
constexpr uint32_t CM_WRITE_REG = CM_WRITE_REG_FUNCTION | CM_TARGET_PD;   // /WRREG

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
