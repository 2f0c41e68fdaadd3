// The I/O expander on the PD controller's I2C bus that the I2C test drives. Pure data, shared by
// the library and the device simulator.
#pragma once

#include <cstdint>

constexpr uint8_t I2C_EXPANDER_ADDRESS = 0x82;  // 8-bit form: the 7-bit address 0x41 shifted

// Registers, one byte each.
constexpr uint8_t I2C_EXPANDER_INPUT = 0x00;     // pin levels as seen, read-only
constexpr uint8_t I2C_EXPANDER_OUTPUT = 0x01;    // bit n: level driven on pin n when an output
constexpr uint8_t I2C_EXPANDER_POLARITY = 0x02;  // bit n: input n read inverted
constexpr uint8_t I2C_EXPANDER_CONFIG = 0x03;    // bit n: 1 pin n input, 0 output

// Pin 0 an output, the other pins inputs.
constexpr uint8_t I2C_EXPANDER_PIN0_OUTPUT = 0xFE;
