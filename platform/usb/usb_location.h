// Where a USB device sits, and the location texts the registry stand-in gives for it. Both
// backends name a device's place this way: the libusb backend from the bus topology, the
// simulator from its file's PortPath.
#pragma once

#include <string>
#include <vector>

namespace usb {

// Where a device sits: its bus and the port numbers from the root hub down, the name sysfs
// gives it: "<bus>-<port>[.<port>...]" ("1-2.1": bus 1, root port 2, port 1 of the hub there).
constexpr int MaxPortDepth = 7;  // seven tiers of hubs at most
struct PortPath {
  unsigned Bus = 0;
  std::vector<unsigned> Ports;
};
// false unless `name` is of that form with every number 1 to 9999 and at most 7 ports.
bool Parse_Port_Path(const std::u16string& name, PortPath* out);
// "Port_#pppp.Hub_#hhhh": the port the device is plugged into and the bus number as hub number.
// Devices on the same port number of two hubs on one bus share it.
std::u16string Location_Information_Text(const PortPath& at);
// "USBROOT(<bus>)#USB(<port>)[#USB(<port>)...]": every port, so only one device has it.
std::u16string Location_Paths_Text(const PortPath& at);

}  // namespace usb
