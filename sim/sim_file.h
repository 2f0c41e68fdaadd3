// The simulator file: INI text, one section per device, each key of a section read by one row of
// the key table (its name, the field it sets, the range of its value and the parser that reads
// it). Errors name the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_config.h"

namespace sim {

// Parses simulator-file text into device records; relative flash paths resolve against
// base_dir. On error returns false with "line N: ..." in *error.
bool Parse_Sim_Text(const std::string& text, const std::string& base_dir,
                    std::vector<DeviceConfig>* out, std::string* error);

// A number of the simulator file: decimal, or hexadecimal after 0x; false when it is not one or
// is above `max`.
bool Parse_Sim_Number(const std::string& text, uint64_t max, uint64_t* out);

}  // namespace sim
