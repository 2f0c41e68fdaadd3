// The console program's main routine: start-up, the choice between a switch's operation and
// the run flow, and the common end (result line, Result.txt, exit code).
#pragma once

#include <cstdint>

#include "flows/run_flow.h"

// Steps 1 to 13 of the program, after the caller chose the output sink: returns the result as
// mapped and written to Result.txt (the exit status keeps its low byte).
uint32_t Console_Main(int argc, char* argv[]);

// The result when the command line or the settings were refused, or an early special function
// of the loader ran instead of a device operation. `parsed`: the command line was accepted.
RunResult Loader_Failure_Result(bool parsed);

// The job the command line selected (a switch's operation, or the run flow) on device `index`,
// its result not yet mapped.
RunResult Console_Job(UsbDevice& device, uint8_t index);

// /CKFW: search device `index`, read the versions of the chips that share its flash, close it,
// and compare with the files: 1 update needed, 3 not needed, 0 no device or a compared version
// not read (a pass or fail, so that ReturnZeroAsOK maps 1 and 0 and leaves 3).
RunResult Check_FW_Update_Switch(UsbDevice& device, uint8_t index);
// The switches beginning /F and /BCDDEV: a version or value read from device `index`.
RunResult Device_Query_Switch(UsbDevice& device, uint8_t index);
// /B0 to /BV: the version in a firmware file; no device.
RunResult File_Version_Switch(uint8_t index);

// /WRSN ... /CLEAR on device 1: taken to its ROM code first, the unlock check before a write,
// then the write or check of the information block.
RunResult Info_Area_Switch(UsbDevice& device);
// /GPIOnH, /GPIOnL on device 1, in the mode it runs.
RunResult Gpio_Switch(UsbDevice& device);
// /RESET0, /RDREG (the register's value, 0 when it cannot be read), /WRREG on device `index`.
RunResult Reset_Register_Switch(UsbDevice& device, uint8_t index);

// Prepares the start-up state for writing the LED-flicker register 0x2A16 with the value in
// argv[1]: the command line "/WRREG 2A16 <value>" and the settings. True when both were
// accepted; RWRegEnable is 1 afterwards in every case.
bool RegRW_CMD(int argc, char* argv[]);
