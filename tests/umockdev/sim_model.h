// The device simulator as a bridge model.
#pragma once

#include <mutex>

#include "sim_device.h"
#include "usb_bridge.h"

namespace bridge {

class SimModel : public Model {
 public:
  // Tells the bridge of every arrival and departure the device makes on its own (power).
  SimModel(sim::Device* device, std::recursive_mutex* lock, Bridge* bus);
  ~SimModel() override;
  SimModel(const SimModel&) = delete;
  SimModel& operator=(const SimModel&) = delete;

  Outcome Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) override;
  Identity Current_Identity() override;

 private:
  sim::Device* device_;
  std::recursive_mutex* lock_;
  int listener_ = 0;
};

// "Port_#pppp.Hub_#hhhh" into its numbers; false for any other text.
bool Parse_Location(const std::string& text, unsigned* port, unsigned* hub);

}  // namespace bridge
