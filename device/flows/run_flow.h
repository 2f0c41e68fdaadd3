// The run over the devices and the frame around it that both programs share: the start banner,
// the run flow (search, switch to ROM code, unlock exchange, one operation, lock step, close),
// the wait for the device in its ROM code, and the end (result line and Result.txt).
//
// The console and the dialog run the same flow; what differs is handed in as RunFlowOptions
// (which program runs it, where the steps are posted, which PD 1 file the flows take)
// and as the ResultMapping of the end.
#pragma once

#include <cstdint>

#include "win32/win_types.h"
#include "base/settings.h"
#include "transport/usb_device.h"
#include "target/device_search.h"

// Second banner line of each program.
constexpr const char* kConsoleToolLine = "=    QNT Kestrivon Console Tool v0.8e   =\n";
constexpr const char* kDialogToolLine = "=    QNT Kestrivon Dialog Tool v0.8e    =\n";

// The start banner: the frame, the level line for `level`, the customer line when DbgMsg is
// set, and the local time.
void Print_Banner(uint8_t level, uint32_t customer, const char* toolLine = kConsoleToolLine);

constexpr const char* kResultFile = "Result.txt";

// Result.txt in the working folder: exactly "0x%08X", no line end, replaced only by a complete
// file. Where the new file cannot take its place (a folder that takes no new file, or a shared
// folder with the sticky bit where Result.txt is another user's), the result goes into the
// Result.txt that is there. When it cannot be written, the earlier one is removed (or emptied,
// where the folder lets nothing be removed) so that it never shows another run's result, and a line tells
// which: "    Write_Result_File_Fail, No_Result_File.\n", "..., Result_File_Emptied.\n", or
// "..., Old_Result_File_Left.\n" when neither could be done.
void Write_Result_File(uint32_t result);

// The start of a run (or a dialog job) in its working folder, before anything that can fail or
// take time: the Result.txt of an earlier run is taken away (emptied, where the folder lets
// nothing be removed), so that a run that ends early, is killed or loses its power never leaves
// another run's result; and the temporary files of killed runs are cleaned away.
void Begin_Run_In_Folder();

// What a result means: a pass or fail (1 or 0), or a value handed on as it is (a version, a
// register value, a status). ReturnZeroAsOK maps a pass or fail; a value that was read stays as
// it is, one that could not be read (or was not found) counts as a failure.
enum ResultKind : uint8_t { ResultPassFail = 0, ResultValue = 1 };

struct RunResult {
  uint32_t Value = 0;
  ResultKind Kind = ResultPassFail;
  // For a value: false when it could not be read. A pass or fail tells by its value.
  bool ValueRead = true;
};

// A value that was not read: no device, a failed read, or nothing found.
inline RunResult Not_Read() { return {0, ResultValue, false}; }
// The version a device reader left in `rec`, or the file version `version` of a file reader, as
// a value read or not found.
inline RunResult Version_Of(const ChipRecord& rec) { return {rec.FwVersion, ResultValue, rec.FwVersionFound != 0}; }
inline RunResult Bin_Version_Of(uint32_t version, const ChipRecord& rec) {
  return {version, ResultValue, rec.BinVersionFound != 0};
}

// A pass, or a value that was read.
inline bool Run_Passed(const RunResult& result) {
  return result.Kind == ResultValue ? result.ValueRead : result.Value == 1;
}

// The console maps a pass or fail with ReturnZeroAsOK (1 -> 0, 0 -> 1); the dialog only labels
// it and keeps the value.
enum ResultMapping : uint8_t { ResultMapConsole = 0, ResultLabelOnly = 1 };

// The common end: with ReturnZeroAsOK "Success, " or "Failed, " for a pass or fail, and
// "Failed, " for a value not read (mapped to 1 or only labelled), "Return_Value = 0x%X\n",
// Result.txt when OutputResult is set. Returns the result as it was printed.
uint32_t Finish_Result(const RunResult& result, ResultMapping mapping);

// The console asks its questions on standard input; the dialog has none and asks in its window
// before the job starts, so the flows ask nothing.
enum RunProgram : uint8_t { RunProgramConsole = 0, RunProgramDialog = 1 };

struct RunFlowOptions {
  RunProgram Program = RunProgramConsole;
  HWND StepWindow = nullptr;        // gets WM_UPDATE_PROGRESS after each step; 0 in the console
  const WCHAR* Pd1Path = nullptr;   // PD 1 firmware file in place of PD1Bin (the dialog's choice)
};

// The run flow on `device` (the caller's record, left closed). `index` 0 walks the devices 1 to
// DeviceNum; a switch passes its device index.
RunResult Run_Flow(UsbDevice& device, uint8_t index, const RunFlowOptions& options);

// Whether the flows of this run may ask on standard input.
inline bool Asks_On_Console(const RunFlowOptions& options) { return options.Program == RunProgramConsole; }

// Up to 5 searches for the device in its ROM code at location `at`, 3000 ms apart. 1: found in
// ROM code and left open in `device`; 0: not back (the device record is closed).
int Wait_ROM_Mode_Device(UsbDevice& device, uint8_t index, const DeviceLocation& at);

// The switch of the device open in `device` (found for PD record `index`, running its firmware)
// to its ROM code: its location is read, the switch sent, the device closed and waited for at
// that location. 1: back in ROM code and open; 0: its location cannot be read
// ("    Registry_Location_Not_Found\n", nothing sent) or it did not come back (closed).
int Switch_To_Rom_Code(UsbDevice& device, uint8_t index);

