// The console's command line on fuzzed arguments: the input split at NUL bytes gives up to five
// arguments after the program name. What must hold: a refusal prints an "Illegal_" line; an
// accepted line sets ControlMode to 0 or to a switch code, keeps the settings path terminated
// and naming a file that opens, and upper-cases the first argument in place.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "command_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"kestrivon-console"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 6; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < 6 && (size == 0 || data[size - 1] != 0)) args.push_back(current);
  // Exactly sized copies, so that reading past an argument is a sanitizer report.
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    storage.emplace_back(new char[a.size() + 1]);
    std::memcpy(storage.back().get(), a.c_str(), a.size() + 1);
    argv.push_back(storage.back().get());
  }
  argv.push_back(nullptr);

  Fuzz_Reset();
  Fuzz_Enter_Folder();
  const std::string firstBefore = args.size() > 1 ? args[1] : "";
  const bool accepted = Get_Control_Mode_Input(static_cast<int>(args.size()), argv.data());
  Fuzz_Enter_Folder();  // /PATH may have moved the working folder

  const std::string& printed = Fuzz_Printed();
  const std::string first = args.size() > 1 ? argv[1] : "";
  if (!accepted) {
    FUZZ_CHECK(printed.find("    Illegal_") != std::string::npos);
  } else {
    FUZZ_CHECK(printed.find("Illegal_") == std::string::npos);
    FUZZ_CHECK(std::memchr(gIniPath, '\0', sizeof gIniPath) != nullptr);
    if (first == "/INI") {
      FUZZ_CHECK(ControlMode == 0);
      std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(gIniPath, "r"), std::fclose);
      FUZZ_CHECK(f != nullptr);
    } else if (first == "/PATH") {
      FUZZ_CHECK(ControlMode == 0);
    } else {
      char last[40];
      std::snprintf(last, sizeof last, "    ControlMode=%X\r\n", ControlMode);
      FUZZ_CHECK(printed.size() >= std::strlen(last) &&
                 printed.compare(printed.size() - std::strlen(last), std::string::npos, last) == 0);
      FUZZ_CHECK(args.size() < 2 || ControlMode != 0);
    }
  }
  if (args.size() > 1) {
    FUZZ_CHECK(first.size() == firstBefore.size());
    for (size_t i = 0; i < firstBefore.size(); ++i) {
      const char c = firstBefore[i];
      FUZZ_CHECK(first[i] == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  }
  return 0;
}
