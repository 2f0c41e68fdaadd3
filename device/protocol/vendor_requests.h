// The vendor requests of the PD controller: request types, request codes and the sub-commands
// of the command request. Pure data, shared by the library's transport and the device simulator.
#pragma once

#include <cstdint>

// bmRequestType: vendor request to the device, data from the device (IN) or to it (OUT).
constexpr uint8_t REQ_TYPE_VENDOR_IN = 0xC0;
constexpr uint8_t REQ_TYPE_VENDOR_OUT = 0x40;

// bRequest codes.
constexpr uint8_t REQ_COMMAND = 0xE0;           // registers, security IC and unlock, by sub-command
constexpr uint8_t REQ_PD_VERSION = 0xE2;        // IN, 4 bytes, wValue REQ_PD_VERSION_VALUE
constexpr uint8_t REQ_SPI_READ_STATUS = 0xC2;   // IN, wValue = status opcode
constexpr uint8_t REQ_SPI_READ = 0xC4;          // IN, address split as below
constexpr uint8_t REQ_TASK_STATUS = 0xC5;       // IN, n bytes
constexpr uint8_t REQ_SPI_CHIP_ERASE = 0xD1;    // OUT, wValue = opcode, no data
constexpr uint8_t REQ_SPI_SECTOR_ERASE = 0xD2;  // OUT, address split as below, no data
constexpr uint8_t REQ_SPI_COMMAND = 0xD4;       // OUT, one-byte SPI command in wValue
constexpr uint8_t REQ_SPI_WRITE_STATUS = 0xD8;  // OUT, wValue = value << 8 | opcode, no data
constexpr uint8_t REQ_SPI_PAGE_PROGRAM = 0xDC;  // OUT, address split as below, data
constexpr uint8_t REQ_I2C_WRITE = 0xB2;         // OUT, 3 bytes: slave address, register, value

constexpr uint16_t REQ_PD_VERSION_VALUE = 0x0001;
constexpr uint16_t REQ_PD_VERSION_LENGTH = 4;

// Sub-commands of REQ_COMMAND, in the low byte of wValue.
constexpr uint8_t CMD_READ_REG = 0x01;
constexpr uint8_t CMD_WRITE_REG = 0x02;
constexpr uint8_t CMD_READ_BLOCK = 0x03;
constexpr uint8_t CMD_WRITE_BLOCK = 0x04;
constexpr uint8_t CMD_READ_BLOCK_DESC = 0x05;
constexpr uint8_t CMD_WRITE_BLOCK_DESC = 0x06;
constexpr uint8_t CMD_SHA256_SET = 0x07;
constexpr uint8_t CMD_SHA256_EXE = 0x08;
constexpr uint8_t CMD_ECDSA_SIGN = 0x09;
constexpr uint8_t CMD_ECDSA_VERIFY = 0x0A;
constexpr uint8_t CMD_SHA_CHALLENGE = 0x0B;
constexpr uint8_t CMD_SCY_UPDATE = 0x0C;
constexpr uint8_t CMD_MATH_CHLG_READ = 0x0D;
constexpr uint8_t CMD_MATH_CHLG_EXAM = 0x0E;
constexpr uint8_t CMD_MATH_CHLG_STS = 0x0F;

// Data lengths of the security and unlock sub-commands.
constexpr uint16_t CMD_SHA256_RANGE_LENGTH = 8;   // CMD_SHA256_SET, CMD_SHA256_EXE
constexpr uint16_t CMD_SECURITY_LENGTH = 32;      // CMD_ECDSA_SIGN .. CMD_SCY_UPDATE
constexpr uint16_t CMD_MATH_CHLG_LENGTH = 2;      // CMD_MATH_CHLG_*, high byte first

// Device commands: bRequest is the command, OUT, no data.
constexpr uint8_t VDR_CMD_SELECT_ROM = 0xA0;
constexpr uint8_t VDR_CMD_RESET = 0xB0;
constexpr uint8_t VDR_CMD_RESET_TO_ROM = 0xC0;

// Most registers one block request moves, most bytes one page program carries.
constexpr uint16_t REG_BLOCK_MAX = 32;
constexpr uint16_t SPI_PAGE_PROGRAM_MAX = 64;

// Register requests: the register's low byte goes into wValue's high byte next to the
// sub-command, its high byte into wIndex. SPI flash addresses (24 bits) are split the same way
// around the opcode.
constexpr uint16_t Req_Split_Value(uint32_t reg_or_address, uint8_t sub_or_opcode) {
  return static_cast<uint16_t>(((reg_or_address & 0xFF) << 8) | sub_or_opcode);
}
constexpr uint16_t Req_Split_Index(uint32_t reg_or_address) {
  return static_cast<uint16_t>((reg_or_address >> 8) & 0xFFFF);
}
constexpr uint32_t Req_Joined_Address(uint16_t value, uint16_t index) {
  return (static_cast<uint32_t>(index) << 8) | (value >> 8);
}
