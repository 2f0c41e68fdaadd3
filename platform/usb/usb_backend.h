// The backend in use, which the SetupAPI, CreateFileW and WinUSB stand-ins call: libusb (real
// devices, the default) or the device simulator (when KESTRIVON_SIM names a simulator file). The
// stand-ins take the enumeration afresh on every call, so an index names whatever interface is
// present now.
#pragma once

#include <memory>

#include "usb/usb_interface.h"

namespace usb {

// The backend in use. Created on first use by the registered factory (the simulator when
// KESTRIVON_SIM is set and a simulator backend was registered, otherwise the default one).
Backend& Current_Backend();
// Replace the backend (tests), or drop it so that the next use creates it again.
void Set_Backend(std::unique_ptr<Backend> backend);
// Moves on with every Set_Backend, so a handle opened on an earlier backend is known as stale.
uint32_t Backend_Generation();

using BackendFactory = std::unique_ptr<Backend> (*)();
// The simulator registers itself here; programs call its registration before any USB call.
void Register_Simulator_Factory(BackendFactory factory);

}  // namespace usb
