// The print routine, the debug log and the progress reporter.
//
// Every message is formatted once into a 500-byte buffer and handed, as finished text, to the
// sink that the front end chose and to the debug log; the text is never used as a format again,
// so a '%' in a message reaches both exactly as printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/win_types.h"

// Output sink: gets the finished text (no NUL inside, length without the NUL).
typedef void (*PrintSinkFn)(void* context, const char* text, size_t length);

// The front end chooses its sink before the first message; the start is the console sink.
void Print_Set_Sink(PrintSinkFn sink, void* context);
// Writes the text to standard output unchanged and flushes at once.
void Print_Console_Sink(void* context, const char* text, size_t length);

// Which program's log naming applies: the console has a file per LogFile value, the dialog
// writes "pddebug.log" for every non-zero value.
enum PrintProgram : uint8_t { PrintProgramConsole = 0, PrintProgramDialog = 1 };
void Print_Set_Program(PrintProgram program);
PrintProgram Print_Get_Program();
// The log file that LogFile selects for this program, or null for none.
const char* Debug_Log_Name();

// Messages longer than 499 characters are cut to 499.
void Console_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the formatted text to the log that LogFile selects; a log that does not open is skipped.
void Write_Debug_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Progress after each step of the dialog's flows.
constexpr UINT WM_UPDATE_PROGRESS = 1124;

struct ProgressSinkState {
  HWND Window;        // receives the percentage message; 0 = none
  UINT Message;       // message number for Window (setting WinMsg)
  uint8_t Outputs;    // setting OutputProgress: 1 marker file, 2 printed line, 4 window message
  uint32_t Total;     // denominator of the percentage
  uint32_t Done;      // running progress count of the flows
  HWND StepWindow;    // receives WM_UPDATE_PROGRESS from Post_Step_Progress; 0 = none
};
extern ProgressSinkState ProgressSink;

// Percentage done * 100 / Total (unsigned 32-bit) to the outputs that Outputs selects.
void Report_Progress(uint32_t done);
// Posts WM_UPDATE_PROGRESS with the value itself to StepWindow, when there is one.
void Post_Step_Progress(uint32_t value);
// " = " and the bytes in lower-case hex, groups of eight joined by "-"; lengths 8, 16, 24, 32.
void Print_Hex_Bytes(const uint8_t* bytes, uint32_t length);

// Start values: console sink and console log naming.
void Reset_Print();
// Start values of the ProgressSink: no windows, message 0x464, no outputs, Total 100, Done 0.
void Reset_Progress();
