// Simulator-file keys of the resets, ROM code and the unlock exchange.
#pragma once

#include <cstdint>
#include <string>

#include "sim_device.h"

namespace sim {

// A number of the simulator file: decimal, or hexadecimal after 0x; false when it is not one or
// is above `max`.
bool Parse_Sim_Number(const std::string& text, uint64_t max, uint64_t* out);

// One key of a device section, lower-cased. Returns 1 when taken, 0 on a bad value (with
// *error), -1 when the key is not one of these.
int Parse_Mode_Key(const std::string& key, const std::string& value, const std::string& base_dir,
                   DeviceConfig* device, std::string* error);

}  // namespace sim
