// kestrivon-bench: times each flow on the in-process simulator and prints one table (see
// docs/benchmark.md). scripts/bench.sh builds it in release mode and passes the USB bridge's
// numbers.
//   kestrivon-bench [--bridge UPDATE_MS REPLAY_MS]
//   kestrivon-bench --layout FOLDER LOGNAME      writes the console program's PD 64 KB layout
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_flows.h"
#include "win32/win_clock.h"

namespace {

constexpr int kRepeats = 5;

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && std::strcmp(argv[1], "--layout") == 0) return Bench_Write_Bridge_Layout(argv[2], argv[3]) ? 0 : 1;
  double bridgeMs = -1, replayMs = -1;
  if (argc == 4 && std::strcmp(argv[1], "--bridge") == 0) {
    bridgeMs = std::atof(argv[2]);
    replayMs = std::atof(argv[3]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--bridge UPDATE_MS REPLAY_MS] | --layout FOLDER LOGNAME\n", argv[0]);
    return 2;
  }
  Clock_Set_Virtual(true);

  std::printf("%-21s %4s %9s %10s %10s %7s %9s %9s %10s %10s %7s\n", "flow", "ok", "requests", "virtual s",
              "floor s", "ratio", "wall ms", "us/req", "bridge ms", "replay ms", "ratio");
  int failed = 0;
  uint64_t write1M = 0, write4M = 0;
  for (const BenchFlow& flow : Bench_Flows()) {
    // The fastest of a few runs: the machine is shared, and the first run also pays for warming up.
    BenchResult r = flow.Run(flow);
    for (int i = 1; i < kRepeats; ++i) {
      const BenchResult again = flow.Run(flow);
      r.Passed = r.Passed && again.Passed;
      r.WallSeconds = std::min(r.WallSeconds, again.WallSeconds);
    }
    failed += r.Passed ? 0 : 1;
    if (r.Name == "whole image 1 MB") write1M = r.WritePhaseUs;
    if (r.Name == "whole image 4 MB") write4M = r.WritePhaseUs;
    const double wallMs = r.WallSeconds * 1000;
    std::printf("%-21s %4s %9llu %10.3f %10.3f %7.4f %9.1f %9.3f", r.Name.c_str(), r.Passed ? "yes" : "NO",
                static_cast<unsigned long long>(r.Requests), r.VirtualUs / 1e6, r.FloorUs / 1e6,
                r.FloorUs ? static_cast<double>(r.VirtualUs) / static_cast<double>(r.FloorUs) : 0.0, wallMs,
                r.Requests ? wallMs * 1000 / static_cast<double>(r.Requests) : 0.0);
    if (bridgeMs >= 0 && flow.Name == std::string("PD update 64 KB"))
      std::printf(" %10.1f %10.1f %7.3f", bridgeMs, replayMs, replayMs > 0 ? bridgeMs / replayMs : 0.0);
    else
      std::printf(" %10s %10s %7s", "-", "-", "-");
    std::printf("%s\n", r.LogComplete ? "" : "  (log dropped entries)");
  }
  if (write1M)
    std::printf("whole image write phase (virtual): 1 MB %.3f s, 4 MB %.3f s, ratio %.3f\n", write1M / 1e6,
                write4M / 1e6, static_cast<double>(write4M) / static_cast<double>(write1M));
  return failed ? 1 : 0;
}
