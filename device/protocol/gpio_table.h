// The PD controller's GPIO pins 1 to 10: the register of each pin and its output-enable and
// level bits. Pure data, shared by the library and the device simulator.
#pragma once

#include <cstdint>

#include "protocol/register_map.h"

struct GpioPin {
  uint16_t Reg;
  uint8_t EnableBit;
  uint8_t LevelBit;
};

constexpr uint8_t GPIO_FIRST = 1;
constexpr uint8_t GPIO_LAST = 10;

// Index = GPIO number; entry 0 is no pin.
constexpr GpioPin GpioTable[GPIO_LAST + 1] = {
    {0, 0, 0},
    {REG_GPIO1_4, 0x10, 0x01}, {REG_GPIO1_4, 0x20, 0x02}, {REG_GPIO1_4, 0x40, 0x04}, {REG_GPIO1_4, 0x80, 0x08},
    {REG_GPIO5_8, 0x10, 0x01}, {REG_GPIO5_8, 0x20, 0x02}, {REG_GPIO5_8, 0x40, 0x04}, {REG_GPIO5_8, 0x80, 0x08},
    {REG_GPIO9_10, 0x40, 0x04}, {REG_GPIO9_10, 0x80, 0x08},
};

// The switch to ROM code drives GPIO8 low and clears GPIO6's enable and level bits first.
constexpr uint8_t GPIO6_CLEAR_MASK = 0xDD;
