// A small device model for the bridge: registers, the firmware version, the reset requests and
// injected faults. Enough to exercise the USB path; the device simulator models the rest.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "usb_bridge.h"

namespace bridge {

class StandInModel : public Model {
 public:
  StandInModel(uint16_t vid, uint16_t pid, uint16_t rom_vid, uint16_t rom_pid, bool rom = false);

  Outcome Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) override;
  Identity Current_Identity() override;

  // The next request gets this outcome instead of its answer (Gone also takes the device away).
  void Fail_Next(Outcome outcome);
  uint8_t Register(uint16_t reg);
  std::vector<usb::SetupPacket> Log();  // every request seen, in order
  bool In_Rom();

 private:
  std::mutex mutex_;
  uint16_t vid_, pid_, rom_vid_, rom_pid_;
  bool rom_;
  bool present_ = true;
  uint32_t generation_ = 1;
  bool fail_pending_ = false;
  Outcome fail_ = Outcome::Ok;
  uint8_t registers_[0x10000] = {};
  std::vector<usb::SetupPacket> log_;
};

}  // namespace bridge
