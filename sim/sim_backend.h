// The simulator as the USB backend under the SetupAPI, CreateFileW and WinUSB stand-ins.
#pragma once

#include <memory>

#include "usb/usb_backend.h"
#include "simulator.h"

// Programs call this before any USB call: when KESTRIVON_SIM names a simulator file, the
// devices it describes take the place of real USB devices. A file that cannot be loaded is
// reported on standard error and leaves no device present.
void Sim_Register_Backend();

// A backend over a simulator the caller keeps too (tests install it with usb::Set_Backend).
std::unique_ptr<usb::Backend> Sim_Make_Backend(std::shared_ptr<sim::Simulator> simulator);
