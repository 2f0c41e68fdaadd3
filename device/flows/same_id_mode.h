// Same-ID mode: SameIDFWMode identical devices, attached together and answering with the same
// IDs, updated one after another. All are sent to their ROM code and counted by their USB
// addresses; each is then found again by its address and its PD firmware updated.
#pragma once

#include "flows/run_flow.h"

// 1 when every device was updated; 0 at the first failure (the devices before it keep their new
// firmware, the others stay in ROM code). USBSetAddress is as before when it returns.
RunResult Same_ID_Mode(UsbDevice& device, const RunFlowOptions& options);
