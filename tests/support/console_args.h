// The console's command line in tests that run its jobs in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "command_line.h"

// `args` (the switches, without the program's name) taken as the program gets them; false when
// the command line is refused.
inline bool Parse_Console_Args(std::vector<std::string> args) {
  args.insert(args.begin(), "kestrivon-console");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return Get_Control_Mode_Input(static_cast<int>(argv.size()), argv.data());
}

// The PD record index the console's main routine runs for the parsed switches.
inline uint8_t Console_Index() {
  const uint8_t index = static_cast<uint8_t>((ControlMode & CM_DEVICE_INDEX_BITS) >> 4);
  return ControlMode != 0 && index == 0 ? 1 : index;
}
