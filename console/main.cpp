// kestrivon-console: one operation on the first device, or the run flow over the devices.
#include <csignal>

#include "console_main.h"
#include "base/print.h"
#include "sim_backend.h"

int main(int argc, char* argv[]) {
  // Output that can no longer be written (a closed pipe, as "| head" leaves) must not end a job
  // half done: the write fails and the job goes on to its result.
  std::signal(SIGPIPE, SIG_IGN);
  Print_Set_Sink(Print_Console_Sink, nullptr);
  // With KESTRIVON_SIM set, the simulated devices take the place of real ones.
  Sim_Register_Backend();
  // A process exit status keeps 8 bits; Result.txt carries the whole value.
  return static_cast<int>(Console_Main(argc, argv) & 0xFF);
}
