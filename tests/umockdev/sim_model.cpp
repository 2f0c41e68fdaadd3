/*
 * Puts a simulated device on the bridge: each control request goes to the device and its outcome
 * is mapped onto the bridge's own, the identity the bridge enumerates is read under the
 * simulator's lock, and a presence listener held for the model's lifetime tells the bridge
 * whenever the device comes or goes.
 */
#include "sim_model.h"

#include <cstdio>

namespace bridge {

SimModel::SimModel(sim::Device* device, std::recursive_mutex* lock, Bridge* bus) : device_(device), lock_(lock) {
  listener_ = device_->Add_Presence_Listener([this, bus](sim::Device&, bool) { Bridge_Changed(bus, this); });
}

SimModel::~SimModel() { device_->Remove_Presence_Listener(listener_); }

Outcome SimModel::Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) {
  switch (device_->Control(setup, data, transferred)) {
    case sim::Outcome::Ok: return Outcome::Ok;
    case sim::Outcome::Stall: return Outcome::Stall;
    case sim::Outcome::Timeout: return Outcome::Timeout;
    case sim::Outcome::Gone: return Outcome::Gone;
  }
  return Outcome::Stall;
}

Identity SimModel::Current_Identity() {
  std::lock_guard<std::recursive_mutex> g(*lock_);  // one consistent picture
  Identity id;
  id.Present = device_->Present();
  id.Vid = device_->Current_Vid();
  id.Pid = device_->Current_Pid();
  uint8_t d[18];
  device_->Device_Descriptor(d);
  // bcdDevice is descriptor bytes 12 and 13, low byte first: 04 01 gives 0x0104.
  id.Bcd = static_cast<uint16_t>(d[12] | d[13] << 8);
  id.Generation = device_->Generation();
  id.Address = device_->Address();
  return id;
}

bool Parse_Location(const std::string& text, unsigned* port, unsigned* hub) {
  unsigned p = 0, h = 0;
  int used = 0;
  // Port_#0001.Hub_#0001 is exactly 20 characters; %n must also reach 20, so no other text may
  // follow.
  if (text.size() != 20 || std::sscanf(text.c_str(), "Port_#%4u.Hub_#%4u%n", &p, &h, &used) != 2 || used != 20)
    return false;
  *port = p;
  *hub = h;
  return true;
}

}  // namespace bridge
