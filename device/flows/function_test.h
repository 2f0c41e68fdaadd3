// Factory and diagnostic tests chosen by FuncTestOnly, and the I2C test chosen by I2CTestOnly.
//
// Tests 1 to 4 run on the host alone and may get no handle; tests 0x80 and up act on the open
// device of the caller. Every test prints what it does and returns its result, which ends the
// run flow.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Prints "Function_Test_0x%02X", then runs test `number`. Unknown numbers print the handle and
// give 0 without a request to the device.
int Function_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number);

// The Internet checksum of a fixed IPv4 header, computed two ways. Always 1.
int IPV4_Test();
// 0x80 select the first SPI port, 0x81 the second, 0x82 read 4 bytes at three flash addresses
// from the port selected last.
int SCYIC_2nd_SPI_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number);
// 0x87 sets a fixed flash range in the security engine; 0x88 has the device hash it (1 when it
// was ready and the digest was read; a hash command that failed ends it at once with 0).
int SCYIC_HW_SHA256_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number);
// 0x89 the signing banner only (result 0); 0x8A the device's verification of the zone's signature
// (1 for a valid one); 0x8B the device's security update check (1 when it finished without an
// error code). A command request that failed, and for 0x8B a state read before the start that
// failed, end the test at once with 0: what the registers show then is no verdict of this check.
int SCYIC_HW_ECDSA_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number);

// Drives pin 0 of the I2C expander low and high three times, 3 s each (at least 18 s), and
// leaves it high. `mode` is only printed. 1 when the last level write went through.
int I2C_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t mode);
