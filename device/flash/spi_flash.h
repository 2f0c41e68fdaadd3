// SPI flash primitives: one operation per SPI vendor request, and the four steps every firmware
// flow is built from (wait ready, status write, sector erase with blank check, write with
// read-back). Table-driven steps take the row of SpiCommandTable; every caller passes row 0.
// Results are 1 for success, 0 for failure; failure lines print whatever verbose says.
#pragma once

#include <cstdint>

#include "protocol/spi_command_table.h"
#include "win32/winusb.h"

// Most bytes SPI_Write_ReadCompare takes in one call.
constexpr uint32_t SpiWriteCompareMax = 0x100000;

int SPI_Read_Status(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint16_t length, uint8_t* buffer);
int SPI_Read_Data(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address, uint32_t offset,
                  uint16_t length, uint8_t* buffer);
int SPI_Chip_Erase(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode);
int SPI_Sector_Erase(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address);
// Any one-byte SPI command: write enable, 0x50, 0xAA, 0x55.
int SPI_Write_Enable(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode);
// The status-write request, then 100 ms for the flash to take it (also after a failure).
int SPI_Write_Status_Cmd(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint8_t value);
// One page program of at most 64 bytes from buffer[offset], then 5 ms (also after a failure).
int SPI_Write_Data(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address, uint32_t offset,
                   uint16_t length, const uint8_t* buffer);

// Ready after two ready status reads in a row; slow (after erases) pauses 500 ms between reads,
// otherwise 5 ms; gives up after 200 pauses.
int SPI_Wait_Ready(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint8_t slow);
// The same fast wait for the busy bit alone, before reads: a write enable latch left set by a
// write that never came does not keep the flash from being read.
int SPI_Wait_Not_Busy(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode);
// Writes status register 1 (up to three attempts, with the steps of the flash type) and, for
// flash type 14 with value 0, clears the protection bits of status register 2.
int SPI_Write_Status(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t value, uint8_t verbose);
// Erases the 4 KB sector at address and checks that its first 32 bytes read blank.
int SPI_SectorErase_ReadCompare(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t address,
                                uint8_t verbose);
// Writes length bytes (at most 0x100000) from buffer[offset] in 64-byte pages from address on,
// reads them all back and compares.
int SPI_Write_ReadCompare(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t address,
                          uint32_t offset, uint32_t length, const uint8_t* buffer, uint8_t verbose);
