// A folder in which kestrivon-console runs as a process, as a user would run it: the program
// copied in (its own folder is its working folder), Setting.ini, a simulator file with one
// device and its flash file, and firmware files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pd_image.h"

// Where each PD copy lives for a 32 KB image, and the flash size of the simulated device.
constexpr uint32_t kCopy1 = 0x20000;
constexpr uint32_t kCopy2 = 0x28000;
constexpr uint32_t kFlashSize = 0x200000;

// IDs of the simulated device: firmware mode under the customer's vendor ID (the unlock check
// asks for it), ROM code under the maker's.
constexpr uint16_t kFwVid = 0x3B29;
constexpr uint16_t kFwPid = 0x0101;
constexpr uint16_t kRomVid = 0x3A17;
constexpr uint16_t kRomPid = 0x0103;

// The exit code of a sanitizer report in every program the tests start (scripts/test.sh sets the
// same): no program of ours returns it for its own reasons. The console does return a read
// value's low byte, which may be anything, so a report is this code together with the report on
// standard error.
constexpr int kSanitizerExitCode = 89;
// A program still running after this long is killed, with all it started: a hang fails its test
// instead of waiting for ever.
constexpr int kProcessSeconds = 120;

struct ProcessRun {
  int ExitCode = -1;  // -1: it did not exit (a signal ended it: Signal)
  int Signal = 0;
  bool TimedOut = false;         // killed after kProcessSeconds
  bool SanitizerReport = false;  // ended by a sanitizer report (the test has failed)
  bool Stopped = false;          // Run_Stopped: the program came to the simulator's stop
  std::string Out;
  std::string Err;  // standard error, also passed on to the test's
};

// Runs argv[0] with the extra environment (NAME=VALUE; an empty VALUE removes it) in folder
// `cwd`; standard input is the file `input` (empty: nothing to read). Standard error is kept in
// Err and shown on the test's. Only the first `outputLimit` bytes of standard output are read;
// then the pipe is closed, as "| head -c" does. The sanitizer options that make a report end the
// program with kSanitizerExitCode are passed on (after any the environment holds), so a child's
// report never reads as its success; such a report, and a run killed after kProcessSeconds, fail
// the calling test.
ProcessRun Run_Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd, const std::string& input = "",
                       size_t outputLimit = std::string::npos);

// Run_Process for a program on a simulator file with a stop (FailRequest kind,n,stop): when it
// stops there it gets `signal`, as ConsoleFolder::Run_Stopped does.
ProcessRun Run_Process_Stopped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               const std::string& cwd, int signal);

struct ConsoleFolder {
  std::string Path;
  std::string Program;  // the copied kestrivon-console

  ConsoleFolder();
  ~ConsoleFolder();
  ConsoleFolder(const ConsoleFolder&) = delete;
  ConsoleFolder& operator=(const ConsoleFolder&) = delete;

  std::string File(const std::string& name) const { return Path + "/" + name; }
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;  // "<missing>" when absent

  // Setting.ini for the simulated device and PD1Bin=fw.bin, with `extra` lines appended.
  void Write_Settings(const std::string& extra = "") const;
  // sim.ini with the device of `chip` in `mode` ("firmware" or "rom") and `extra` keys.
  void Write_Sim(const std::string& mode, const std::string& extra = "", uint16_t chip = 0x0103) const;
  // sim.ini with `count` identical devices of `chip`, each with `extra`: device N has the flash
  // deviceN.bin and sits at port N of hub 1.
  void Write_Sim_Devices(int count, const std::string& mode, const std::string& extra = "",
                         uint16_t chip = 0x0103) const;
  // The flash file (device1.bin unless named): blank, with `image` in both copies when it is not
  // empty.
  void Write_Flash(const std::vector<uint8_t>& image, const std::string& name = "device1.bin") const;
  std::vector<uint8_t> Flash(const std::string& name = "device1.bin") const;
  bool Copy_Holds(uint32_t address, const std::vector<uint8_t>& image, const std::string& name = "device1.bin") const;

  // kestrivon-console with args, on the simulator file; `input` is what is typed on its console.
  ProcessRun Run(const std::vector<std::string>& args = {}, const std::string& input = "",
                 size_t outputLimit = std::string::npos) const;
  // Run, on a simulator file with a stop (FailRequest kind,n,stop): when the program stops there it
  // gets `signal` (SIGKILL, SIGTERM, SIGINT, ...), as a user or a power cut would end it, or
  // SIGCONT to go on; `atStop` runs first, while it stands still there.
  ProcessRun Run_Stopped(int signal, const std::vector<std::string>& args = {},
                         const std::function<void()>& atStop = {}) const;
};

// Copies the test-only unlock key file into the folder under this name.
constexpr const char* kKeyFileName = "unlock.key";
