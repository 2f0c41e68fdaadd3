/*
 * Prints the run's banner and turns a run's result into the value the tool reports, printing it
 * and, with OutputResult set, writing it to Result.txt. Finish_Result reads the ReturnZeroAsOK and
 * OutputResult settings, and Write_Result_File is its only file output.
 */
#include "run_flow.h"

#include <cstdio>
#include <memory>

#include "print.h"
#include "settings.h"
#include "win32/win_clock.h"

namespace {

// Deleter that closes the result file on every return path.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Thresholds are checked from the highest down: 0x25 fails 0xF0 and 0x30, then matches 0x20 and
// prints LEVEL-2.
const char* Level_Line(uint8_t level) {
  if (level >= 0xF0) return "================ LEVEL-S ================\n";
  if (level >= 0x30) return "================ LEVEL-3 ================\n";
  if (level >= 0x20) return "================ LEVEL-2 ================\n";
  if (level >= 0x10) return "================ LEVEL-1 ================\n";
  return "================ LEVEL-0 ================\n";
}

// Null for an unknown customer number, so the banner then shows no customer line.
const char* Customer_Line(uint32_t customer) {
  switch (customer) {
    case 1: return "================= BRUX ==================\n";
    case 2: return "================ PAVINE =================\n";
    case 3: return "================= MOLTA =================\n";
    case 17: return "================ GORMANT ================\n";
    case 18: return "================= TESK ==================\n";
    default: return nullptr;
  }
}

}  // namespace

void Print_Banner(uint8_t level, uint32_t customer, const char* toolLine) {
  Console_Print("=========================================\n");
  Console_Print("%s", toolLine);
  Console_Print("=                                       =\n");
  Console_Print("=              Ardo Quenvil             =\n");
  Console_Print("=               2023.08.30              =\n");
  Console_Print("=========================================\n");
  Console_Print("%s", Level_Line(level));
  const char* customerLine = Customer_Line(customer);
  if (DbgMsg && customerLine) Console_Print("%s", customerLine);
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  Console_Print("==== LocalTime: %04d/%02d/%02d, %02d:%02d:%02d ====\n", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
}

void Write_Result_File(uint32_t result) {
  // "wb" replaces any earlier result; when the file cannot be opened, the value is still returned
  // by Finish_Result.
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen("Result.txt", "wb"));
  if (!f) return;
  std::fprintf(f.get(), "0x%08X", result);
}

uint32_t Finish_Result(const RunResult& result, ResultMapping mapping) {
  uint32_t value = result.Value;
  // Only pass/fail values 0 and 1 are mapped: under ResultMapConsole, 1 becomes 0 and 0 becomes 1.
  // Other kinds and values pass unchanged.
  if (ReturnZeroAsOK && result.Kind == ResultPassFail && value <= 1) {
    Console_Print(value == 1 ? "Success, " : "Failed, ");
    if (mapping == ResultMapConsole) value = value == 1 ? 0 : 1;
  }
  Console_Print("Return_Value = 0x%X\n", value);
  if (OutputResult) Write_Result_File(value);
  return value;
}

RunResult Not_Supported_Yet() {
  Console_Print("    Not_Supported_Yet\n");
  // Value 0 of kind pass/fail, which counts as failed.
  return {0, ResultPassFail};
}

