// The I/O expander on the PD controller's I2C bus, as the I2C write request reaches it.
//
// A write carries three bytes: the 8-bit slave address, the register and its new value. Only the
// expander answers; a write to any other address, or to a register it does not have, is not
// acknowledged and the request stalls. At power-on every pin is an input and the output register
// holds 0, so pin 0 drives low as soon as it is made an output. Every change of pin 0 is kept with
// the clock's time, for the tests to read.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_request.h"

namespace sim {

// A change of pin 0: 0 or 1 while the pin is an output, -1 while it is an input and nothing
// drives it.
struct PinChange {
  uint64_t TimeUs = 0;
  int Level = -1;
};

struct I2cExpander {
  uint8_t Regs[4] = {};  // input, output, polarity, configuration
  std::vector<PinChange> Pin0Log;  // since the simulator started
};

void Expander_Power_On(I2cExpander& expander);
Outcome Expander_Write(I2cExpander& expander, const usb::SetupPacket& setup, const uint8_t* data);
uint8_t Expander_Reg(const I2cExpander& expander, uint8_t reg);  // 0xFF for a register it does not have

}  // namespace sim
