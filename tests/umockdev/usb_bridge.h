// A umockdev testbed whose USB device nodes are answered by device models.
//
// Each device appears in sysfs at its port path, usb<bus>/<bus>-<port>[/<bus>-<port>.<port>...],
// below a hub (bound to the hub driver, answering nothing) at every tier but the last, so the
// libusb backend gives it that path and the location text "Port_#pppp.Hub_#bbbb". The hubs take
// their bus's addresses from 127 down, the devices the ones their models report. Control URBs on its
// node go to the model; when the model reports that the device left the bus (reset, switch to
// ROM code, power cut) the bridge sends the remove event and, if it came back, adds it again under
// a new address with the model's new IDs.
//
// The process that talks to the nodes runs with libumockdev-preload (umockdev-wrapper, or a child
// that inherits UMOCKDEV_DIR and LD_PRELOAD).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "usb/usb_backend.h"
#include "usb/usb_location.h"

namespace bridge {

enum class Outcome { Ok, Stall, Timeout, Gone };

struct Identity {
  bool Present = true;
  uint16_t Vid = 0;
  uint16_t Pid = 0;
  uint16_t Bcd = 0;
  // Changes whenever the device leaves the bus; the bridge re-enumerates it then.
  uint32_t Generation = 0;
  // Bus address to take when it (re-)enters, 2 to 127 (what the device's register reports);
  // 0: the bridge picks the next one.
  uint8_t Address = 0;
  bool Hub = false;  // a hub's descriptors (class 9)
};

// What the bridge needs of a device model. Called on umockdev's worker thread.
class Model {
 public:
  virtual ~Model() = default;
  // data holds setup.Length bytes (out: to the device, in: filled by the model).
  virtual Outcome Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) = 0;
  virtual Identity Current_Identity() = 0;
};

struct Bridge;

// Creates the testbed (sets UMOCKDEV_DIR for this process and its children). Null on failure.
Bridge* Bridge_Create();
void Bridge_Destroy(Bridge* bridge);
// Adds a device at hub (bus) 1-99 and port 1-99; false when the testbed refuses it.
bool Bridge_Add_Device(Bridge* bridge, Model* model, unsigned hub, unsigned port);
// Adds a device at a port path (bus and every port 1-99), with the hubs on the way that are not
// there yet; false when the testbed refuses it or a device is there already.
bool Bridge_Add_Device_At(Bridge* bridge, Model* model, const usb::PortPath& at);
// The model's presence or IDs changed outside a request (power cut, power on): brings the bus
// in line with it.
void Bridge_Changed(Bridge* bridge, Model* model);
// Pulls the device out (remove event) without the model's knowledge; it stays out.
void Bridge_Unplug(Bridge* bridge, Model* model);
// Waits (real time, at most timeout_ms) until every re-enumeration the models asked for is done.
bool Bridge_Settle(Bridge* bridge, unsigned timeout_ms);
// The address the device has now (0 while it is not on the bus).
unsigned Bridge_Address(Bridge* bridge, Model* model);
// Pretends that a kernel driver serves the device's interface 0 (empty: none).
void Bridge_Bind_Driver(Bridge* bridge, Model* model, const std::string& driver);
// Number of URBs answered so far, all devices.
uint64_t Bridge_Urb_Count(Bridge* bridge);

}  // namespace bridge
