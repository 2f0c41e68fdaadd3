// The backend for real devices, on libusb.
//
// Interface paths take the Windows form
//   \\?\usb#vid_xxxx&pid_xxxx#<bus>-<port>[.<port>...]#{A5DCBF10-6530-11D2-901F-00C04FB951ED}
// with the bus number and the port path from the root hub as instance (the name sysfs gives the
// device), so a device keeps its path while it stays on its port and keeps its IDs.
// The location text is "Port_#pppp.Hub_#hhhh": the port number on the hub the device is plugged
// into, and the bus number as the hub number, so devices on the same port number of two hubs on
// one bus share it; the LocationPaths text "USBROOT(<bus>)#USB(<port>)..." names every port.
//
// A device that cannot be opened or taken (no permission, a kernel driver bound to interface 0,
// claimed by another program) fails its open with a non-zero error and is skipped by the search;
// no kernel driver is ever detached. With KESTRIVON_USB_DEBUG set, every such failure prints
// its reason on stderr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "usb/usb_interface.h"

namespace usb {

// The WinUSB default time-out of a control transfer.
constexpr unsigned LibusbDefaultTimeoutMs = 5000;

std::unique_ptr<Backend> Make_Libusb_Backend();

// Time-out of each control transfer in milliseconds; tests shorten it to see a time-out quickly.
void Libusb_Set_Timeout_Ms(unsigned milliseconds);
unsigned Libusb_Timeout_Ms();

// The text forms the backend builds, kept apart so they can be checked without a bus.
std::u16string Libusb_Interface_Path(uint16_t vid, uint16_t pid, const std::string& instance);
std::u16string Libusb_Instance_Id(uint16_t vid, uint16_t pid, const std::string& instance);
// "1-4.2" for bus 1, root port 4, hub port 2; empty when no port is given or a number is 0.
std::string Libusb_Topology_Name(unsigned bus, const uint8_t* ports, int count);
// Location text of an instance ID (with or without "USB\VID_xxxx&PID_xxxx\"); false when the
// instance is not of the topology form.
bool Libusb_Location_Of_Instance(const std::u16string& instance_id, std::u16string* text);
// LocationPaths text of such an instance ID; false as above.
bool Libusb_Location_Paths_Of_Instance(const std::u16string& instance_id, std::u16string* text);

}  // namespace usb
