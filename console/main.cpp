// kestrivon-console: one operation on the first device, or the run flow over the devices.
#include "console_main.h"
#include "base/print.h"
#include "sim_backend.h"

int main(int argc, char* argv[]) {
  Print_Set_Sink(Print_Console_Sink, nullptr);
  // With KESTRIVON_SIM set, the simulated devices take the place of real ones.
  Sim_Register_Backend();
  // A process exit status keeps 8 bits; Result.txt carries the whole value.
  return static_cast<int>(Console_Main(argc, argv) & 0xFF);
}
