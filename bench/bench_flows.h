// The flows the benchmark times, each on a fresh simulated device, and the floor of a run: the
// waits its algorithm fixes, taken from the request log by kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_device.h"

struct BenchResult {
  std::string Name;
  bool Passed = false;
  uint64_t Requests = 0;
  uint64_t VirtualUs = 0;
  uint64_t FloorUs = 0;
  double WallSeconds = 0;
  uint64_t EndUs = 0;         // the clock at the flow's end
  uint64_t WritePhaseUs = 0;  // whole image: from the first page program to the end
  bool LogComplete = true;  // false: the log dropped entries, the floor misses them
};

struct BenchFlow {
  const char* Name;
  BenchResult (*Run)(const BenchFlow& flow);
  uint32_t Size;  // image size the flow writes; for same-ID mode the number of devices
};

// Every flow of the table, in its order.
const std::vector<BenchFlow>& Bench_Flows();

// The floor of a logged run, in microseconds:
// - every vendor request: the 1 ms wait before it (descriptor reads, the platform's own standard
//   requests, have none);
// - a page program: the 5 ms pause after it; a status write: the 100 ms pause after it;
// - a wait for the flash (consecutive status reads): the pause after each read but the last,
//   500 ms when the wait follows an erase, else 5 ms;
// - a reset (the switch to ROM code): the 3 s wait after it;
// - a chip erase: the 8 s sleep after it;
// - the GPIO8 low step (write to the GPIO5-8 register that drives GPIO8 low): 3 s settling.
// The security engine is polled without pauses: its busy times (a point multiplication 6 ms, a
// SHA block 20 us, ...) show as repeated reads of its status register, plain register reads
// that cost their 1 ms wait and nothing more; they are no waits for the flash.
// The flash's own busy times (0.6 ms program, 45 ms sector erase, 10 ms status write) lie inside
// these pauses; where one did not, the run would need more status reads, which count above.
uint64_t Bench_Floor_Us(const std::vector<sim::LogEntry>& log);

// Writes the layout of the PD 64 KB update for the console program into `folder`: sim.ini (the
// request log to `logName`), device1.bin, fw.bin and Setting.ini. False on a write error.
bool Bench_Write_Bridge_Layout(const std::string& folder, const std::string& logName);
