/*
 * Models a device as a 64K register map that vendor request 0xE0 reads or writes one byte at a
 * time, plus a fixed four-byte version on 0xE2 and two zero-length resets that bump the
 * generation; the second reset also switches to the ROM IDs, and any other request stalls. One
 * mutex guards all state, so the test can read while the bridge calls Control.
 */
#include "stand_in_model.h"

#include <cstring>

namespace bridge {

StandInModel::StandInModel(uint16_t vid, uint16_t pid, uint16_t rom_vid, uint16_t rom_pid, bool rom)
    : vid_(vid), pid_(pid), rom_vid_(rom_vid), rom_pid_(rom_pid), rom_(rom) {
  // Register 0x00F7 reports the mode, 0x80 in firmware and 0 in ROM; each reset sets it again.
  registers_[0x00F7] = rom ? 0x00 : 0x80;
}

Outcome StandInModel::Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(setup);
  *transferred = 0;
  // An injected fault answers just one request, after that request is logged. Gone also clears
  // present_, so Current_Identity reports the device absent from then on.
  if (fail_pending_) {
    fail_pending_ = false;
    if (fail_ == Outcome::Gone) present_ = false;
    return fail_;
  }
  const bool in = setup.RequestType == 0xC0, out = setup.RequestType == 0x40;
  // The register number comes from Value's high byte and from Index: Value 0x2101 with Index 0
  // gives register 0x0021 and sub-command 1.
  const uint16_t reg = static_cast<uint16_t>(setup.Value >> 8 | setup.Index << 8);
  const uint8_t sub = setup.Value & 0xFF;
  if (setup.Request == 0xE0 && setup.Length >= 1 && ((in && sub == 0x01) || (out && sub == 0x02))) {
    if (in) data[0] = registers_[reg];
    else registers_[reg] = data[0];
    *transferred = 1;
    return Outcome::Ok;
  }
  if (in && setup.Request == 0xE2 && setup.Value == 0x0001 && setup.Length == 4) {
    const uint8_t version[4] = {0x01, 0x02, 0x03, 0x04};
    std::memcpy(data, version, 4);
    *transferred = 4;
    return Outcome::Ok;
  }
  if (out && setup.Length == 0 && (setup.Request == 0xB0 || setup.Request == 0xC0)) {
    // Both resets take the device off the bus; the second brings it back in its ROM code.
    if (setup.Request == 0xC0) rom_ = true;
    registers_[0x00F7] = rom_ ? 0x00 : 0x80;
    // A new generation in Current_Identity is what tells the bridge that the device left the bus.
    ++generation_;
    return Outcome::Ok;
  }
  return Outcome::Stall;
}

Identity StandInModel::Current_Identity() {
  std::lock_guard<std::mutex> lock(mutex_);
  Identity id;
  id.Present = present_;
  id.Vid = rom_ ? rom_vid_ : vid_;
  id.Pid = rom_ ? rom_pid_ : pid_;
  id.Bcd = rom_ ? 0x0000 : 0x0104;
  id.Generation = generation_;
  return id;
}

void StandInModel::Fail_Next(Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_pending_ = true;
  fail_ = outcome;
}

uint8_t StandInModel::Register(uint16_t reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_[reg];
}

std::vector<usb::SetupPacket> StandInModel::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

bool StandInModel::In_Rom() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rom_;
}

}  // namespace bridge
