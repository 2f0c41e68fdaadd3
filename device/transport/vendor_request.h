// Vendor-request transport and register access.
//
// Every request of the system goes out through Send_Vendor_Request, which keeps the one timing
// rule of the device: a 1 ms busy wait on the performance counter right before each request.
// All operations take the WinUSB interface handle first and return 1 for success, 0 for
// failure; failure lines are printed whatever the verbose flag says, trace lines only with it.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// While one of these lives on a thread, the requests it makes carry key material: they go out
// as any other, but no trace line is printed for them whatever the verbose flag says (failure
// lines, which name only the register, still are). The signing code holds one around its
// engine steps.
struct SecretRequestScope {
  SecretRequestScope();
  ~SecretRequestScope();
  SecretRequestScope(const SecretRequestScope&) = delete;
  SecretRequestScope& operator=(const SecretRequestScope&) = delete;
};

// Busy-waits at least `microseconds` on the performance counter; never sleeps or yields.
void Delay_Us(int32_t microseconds);

// The single path for every vendor request: Delay_Us(1000), then one control transfer with the
// default time-out. Success is the transfer call's result; the byte count is not compared and
// nothing is retried here.
int Send_Vendor_Request(WINUSB_INTERFACE_HANDLE handle, uint8_t requestType, uint8_t request,
                        uint16_t value, uint16_t index, uint16_t length, uint8_t* data);

int Read_Reg(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t* out, uint8_t verbose);
int Write_Reg(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t value, uint8_t verbose);

// Blocks of up to 32 registers; a larger count fails at once without touching the device.
int Read_Reg_Block(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t* out, uint8_t count,
                   uint8_t verbose);
int Read_Reg_Block_Desc(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t* out, uint8_t count,
                        uint8_t verbose);
int Write_Reg_Block(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, const uint8_t* data, uint8_t count,
                    uint8_t verbose);
int Write_Reg_Block_Desc(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, const uint8_t* data,
                         uint8_t count, uint8_t verbose);

// Read-modify-write that only sets bits. A failed read writes nothing.
int Reg_Set_Bits(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t mask);
// Polls until (value & mask) == expected, at most 4096 reads.
int Reg_Wait_Bits(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t mask, uint8_t expected);

// Bare device command (select ROM, reset, reset to ROM): bRequest = code, no data.
int VDR_Write(WINUSB_INTERFACE_HANDLE handle, uint8_t code, uint8_t verbose);

int I2C_ReadCmd(WINUSB_INTERFACE_HANDLE handle, uint8_t command, uint8_t parameter, uint16_t length,
                uint8_t* buffer);
int I2C_WriteCmd(WINUSB_INTERFACE_HANDLE handle, uint8_t command, uint16_t length, uint8_t* buffer);
int Read_TaskStatus(WINUSB_INTERFACE_HANDLE handle, uint16_t length, uint8_t* buffer);

// Reads `length` flash bytes through the PD chip's own SPI master registers, one register round
// per byte, into buffer[offset] onwards. Returns 0 when any step fails.
int PDRegisterReadSPI(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address,
                      uint32_t offset, uint32_t length, uint8_t* buffer);
