// The security engine's command codes and register values: the ECC unit, the SHA-256 unit and
// the random generator. The registers themselves stand in register_map.h. Pure data, shared by
// the library and the device simulator.
#pragma once

#include <cstdint>

#include "protocol/register_map.h"

// REG_ECC_COMMAND: writing a code starts the command. The modular commands work modulo the order
// n of the P-256 base point, the point commands on the P-256 curve.
constexpr uint8_t ECC_CMD_CLEAR = 0;
constexpr uint8_t ECC_CMD_POINT_MULT = 1;  // A, B = point, C = scalar -> X, Y
constexpr uint8_t ECC_CMD_POINT_ADD = 2;   // A, B = first point, C, D = second point -> X, Y
constexpr uint8_t ECC_CMD_MOD_ADD = 3;     // A + B -> X
constexpr uint8_t ECC_CMD_MOD_SUB = 4;     // A - B -> X
constexpr uint8_t ECC_CMD_MOD_INV = 5;     // A^-1 -> X; the inverse of 0 reads 0
constexpr uint8_t ECC_CMD_MOD_MULT = 6;    // A * B -> X

constexpr uint8_t ECC_STATUS_DONE = 0x01;  // REG_ECC_STATUS

// REG_SHA_CONTROL: 0 then 1 starts a new message, 2 processes the block in the input registers.
constexpr uint8_t SHA_CONTROL_STOP = 0;
constexpr uint8_t SHA_CONTROL_START = 1;
constexpr uint8_t SHA_CONTROL_BLOCK = 2;
constexpr uint8_t SHA_CONTROL_READY = 0x04;  // read: the unit takes the next command
constexpr uint16_t SHA_BLOCK_LENGTH = 64;
constexpr uint16_t SHA_DIGEST_LENGTH = 32;

// REG_TRNG_START: 1 then 0 makes the generator put its next 4 bytes into REG_TRNG_DATA, which
// the host reads from its last register downwards.
constexpr uint8_t TRNG_START_ARM = 1;
constexpr uint8_t TRNG_START_RUN = 0;
constexpr uint16_t REG_TRNG_DATA_LAST = REG_TRNG_DATA + REG_TRNG_DATA_LENGTH - 1;  // 0x0A67

// Every number through the engine: 32 bytes, most significant byte at the lowest register.
constexpr uint16_t ECC_NUMBER_LENGTH = REG_ENGINE_OPERAND_LENGTH;
