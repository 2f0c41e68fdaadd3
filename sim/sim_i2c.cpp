// The I/O expander on the PD controller's I2C bus, as the I2C write request reaches it.
//
// A write carries three bytes: the 8-bit slave address, the register and its new value. Only the
// expander answers; a write to any other address, or to a register it does not have, is not
// acknowledged and the request stalls. At power-on every pin is an input and the output register
// holds 0, so pin 0 drives low as soon as it is made an output. Every change of pin 0 is kept with
// the clock's time, for the tests to read.
#include "protocol/i2c_expander.h"
#include "win32/win_clock.h"
#include "sim_device.h"

namespace sim {
namespace {

constexpr uint16_t kWriteLength = 3;

int Pin0_Level(const uint8_t regs[4]) {
  if (regs[I2C_EXPANDER_CONFIG] & 0x01) return -1;
  return regs[I2C_EXPANDER_OUTPUT] & 0x01;
}

}  // namespace

void Device::Expander_Power_On() {
  expander_[I2C_EXPANDER_INPUT] = 0xFF;  // pulled up; nothing here reads the pins back
  expander_[I2C_EXPANDER_OUTPUT] = 0x00;
  expander_[I2C_EXPANDER_POLARITY] = 0x00;
  expander_[I2C_EXPANDER_CONFIG] = 0xFF;
  if (!pin0_log_.empty() && pin0_log_.back().Level != -1) pin0_log_.push_back({Clock_Now_Us(), -1});
}

Outcome Device::I2c_Write(const usb::SetupPacket& setup, const uint8_t* data) {
  if (setup.Length != kWriteLength || data[0] != I2C_EXPANDER_ADDRESS) return Outcome::Stall;
  const uint8_t reg = data[1];
  if (reg > I2C_EXPANDER_CONFIG) return Outcome::Stall;
  if (reg == I2C_EXPANDER_INPUT) return Outcome::Ok;  // read-only: the write is taken and has no effect
  const int before = Pin0_Level(expander_);
  expander_[reg] = data[2];
  const int after = Pin0_Level(expander_);
  if (after != before) pin0_log_.push_back({Clock_Now_Us(), after});
  return Outcome::Ok;
}

uint8_t Device::ExpanderReg(uint8_t reg) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return reg <= I2C_EXPANDER_CONFIG ? expander_[reg] : 0xFF;
}

std::vector<PinChange> Device::ExpanderPin0Log() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return pin0_log_;
}

}  // namespace sim
