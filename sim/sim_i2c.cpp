/*
 * Models register writes to the I/O expander and the level of its pin 0. Expander_Write checks
 * each three-byte request and stores the value. Whenever an output or configuration write changes
 * pin 0's level, the time and the new level are added to Pin0Log. Expander_Power_On restores the
 * power-on registers and logs pin 0 going undriven.
 */
#include "sim_i2c.h"

#include "protocol/i2c_expander.h"
#include "win32/win_clock.h"

namespace sim {
namespace {

constexpr uint16_t WRITE_LENGTH = 3;

// Configuration bit 0 set makes pin 0 an input (-1). Otherwise the pin drives output bit 0;
// polarity never matters, so a polarity write logs nothing.
int Pin0_Level(const uint8_t regs[4]) {
  if (regs[I2C_EXPANDER_CONFIG] & 0x01) return -1;
  return regs[I2C_EXPANDER_OUTPUT] & 0x01;
}

}  // namespace

void Expander_Power_On(I2cExpander& x) {
  x.Regs[I2C_EXPANDER_INPUT] = 0xFF;  // pulled up; nothing here reads the pins back
  x.Regs[I2C_EXPANDER_OUTPUT] = 0x00;
  x.Regs[I2C_EXPANDER_POLARITY] = 0x00;
  x.Regs[I2C_EXPANDER_CONFIG] = 0xFF;
  // An empty log gets no entry, so the first power-on leaves it empty; later ones log -1 only when
  // the pin was not already undriven.
  if (!x.Pin0Log.empty() && x.Pin0Log.back().Level != -1) x.Pin0Log.push_back({Clock_Now_Us(), -1});
}

Outcome Expander_Write(I2cExpander& x, const usb::SetupPacket& setup, const uint8_t* data) {
  if (setup.Length != WRITE_LENGTH || data[0] != I2C_EXPANDER_ADDRESS) return Outcome::Stall;
  const uint8_t reg = data[1];
  if (reg > I2C_EXPANDER_CONFIG) return Outcome::Stall;
  if (reg == I2C_EXPANDER_INPUT) return Outcome::Ok;  // read-only: the write is taken and has no effect
  const int before = Pin0_Level(x.Regs);
  x.Regs[reg] = data[2];
  const int after = Pin0_Level(x.Regs);
  if (after != before) x.Pin0Log.push_back({Clock_Now_Us(), after});
  return Outcome::Ok;
}

uint8_t Expander_Reg(const I2cExpander& x, uint8_t reg) { return reg <= I2C_EXPANDER_CONFIG ? x.Regs[reg] : 0xFF; }

}  // namespace sim
