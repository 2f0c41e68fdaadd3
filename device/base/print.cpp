/*
 * Routes formatted text and progress reports to their outputs. Console_Print formats into a fixed
 * buffer and passes the text to the current sink, which is stdout unless Print_Set_Sink replaced
 * it. When LogFile is non-zero, it also appends the text to the debug log that Debug_Log_Name
 * picks for the current program. Report_Progress turns a count into a percentage of
 * ProgressSink.Total and sends it to the outputs that the Outputs bits select.
 */
#include "base/print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "win32/win_message.h"
#include "base/host_file.h"
#include "base/settings.h"

namespace {

// Console_Print cuts longer text to 499 characters.
constexpr size_t kMessageBuffer = 500;
constexpr UINT kDefaultProgressMessage = 0x464;

PrintSinkFn gSink = Print_Console_Sink;
void* gSinkContext = nullptr;
PrintProgram gProgram = PrintProgramConsole;

}  // namespace

constinit ProgressSinkState ProgressSink = {nullptr, kDefaultProgressMessage, 0, 100, 0, nullptr};

void Print_Set_Sink(PrintSinkFn sink, void* context) {
  gSink = sink;
  gSinkContext = context;
}

void Print_Console_Sink(void*, const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

void Print_Set_Program(PrintProgram program) { gProgram = program; }
PrintProgram Print_Get_Program() { return gProgram; }

const char* Debug_Log_Name() {
  if (LogFile == 0) return nullptr;
  // Only the console program picks a numbered log; other programs, and other non-zero values, use
  // pddebug.log.
  if (gProgram == PrintProgramConsole) {
    if (LogFile == 2) return "pddebug2.log";
    if (LogFile == 3) return "pddebug3.log";
  }
  return "pddebug.log";
}

void Write_Debug_Log(const char* format, ...) {
  const char* name = Debug_Log_Name();
  if (!name) return;
  // The file is opened and closed again within each call; a refused open drops the text.
  HostFile f = Open_Append_File(name);
  if (!f) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f.get(), format, args);
  va_end(args);
}

void Console_Print(const char* format, ...) {
  char text[kMessageBuffer] = {};
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // On a formatting error the text is empty, but the sink and the log still receive it with length
  // 0.
  if (n < 0) text[0] = '\0';
  size_t length = std::strlen(text);
  if (gSink) gSink(gSinkContext, text, length);
  if (LogFile != 0) Write_Debug_Log("%s", text);
}

void Report_Progress(uint32_t done) {
  if (ProgressSink.Total == 0) return;
  // E.g. done 37 of Total 200 gives 18, since integer division rounds down.
  uint32_t percent = (done * 100u) / ProgressSink.Total;
  if (ProgressSink.Outputs & 2) Console_Print("Progress = %03d\n", static_cast<int>(percent));
  if ((ProgressSink.Outputs & 4) && ProgressSink.Window) {
    PostMessageW(ProgressSink.Window, ProgressSink.Message, 0, static_cast<LPARAM>(percent));
  }
  // Bit 1 appends to a file named after the percent, such as "018.txt", and writes that name into
  // it.
  if (ProgressSink.Outputs & 1) {
    char name[kPathLength];
    std::snprintf(name, sizeof(name), "%03d.txt", static_cast<int>(percent));
    HostFile f = Open_Append_File(name);
    if (f) std::fputs(name, f.get());
  }
}

void Post_Step_Progress(uint32_t value) {
  if (ProgressSink.StepWindow) PostMessageW(ProgressSink.StepWindow, WM_UPDATE_PROGRESS, 0, static_cast<LPARAM>(value));
}

void Print_Hex_Bytes(const uint8_t* bytes, uint32_t length) {
  if (!bytes || (length != 8 && length != 16 && length != 24 && length != 32)) {
    Console_Print("  Output_Length_Error\n");
    return;
  }
  // Room for " = ", up to 64 hex digits, three dashes, the line feed and the terminator.
  char line[4 + 32 * 2 + 3 + 2];
  size_t at = 0;
  at += static_cast<size_t>(std::snprintf(line + at, sizeof(line) - at, " = "));
  for (uint32_t i = 0; i < length; ++i) {
    // A dash separates each group of eight bytes, so 16 bytes print as two groups.
    if (i != 0 && i % 8 == 0) line[at++] = '-';
    at += static_cast<size_t>(std::snprintf(line + at, sizeof(line) - at, "%02x", bytes[i]));
  }
  std::snprintf(line + at, sizeof(line) - at, "\n");
  Console_Print("%s", line);
}

void Reset_Print() {
  gSink = Print_Console_Sink;
  gSinkContext = nullptr;
  gProgram = PrintProgramConsole;
}

void Reset_Progress() { ProgressSink = {nullptr, kDefaultProgressMessage, 0, 100, 0, nullptr}; }
