// kestrivon-console: one operation on the first device, or the run flow over the devices.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "base/print.h"
#include "console_main.h"
#include "sim_backend.h"

namespace {

// The program changes to its own folder before it reads these: a relative simulator or clock
// file means the folder the user started it in.
void Anchor_To_Start_Folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || *value == '/') return;
  std::string start(4096, '\0');
  if (getcwd(start.data(), start.size()) == nullptr) return;
  start.resize(std::char_traits<char>::length(start.c_str()));
  setenv(name, (start + "/" + value).c_str(), 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  Anchor_To_Start_Folder("KESTRIVON_SIM");
  Anchor_To_Start_Folder("KESTRIVON_CLOCK_FILE");
  // Output that can no longer be written (a closed pipe, as "| head" leaves) must not end a job
  // half done: the write fails and the job goes on to its result.
  std::signal(SIGPIPE, SIG_IGN);
  Print_Set_Sink(Print_Console_Sink, nullptr);
  // With KESTRIVON_SIM set, the simulated devices take the place of real ones.
  Sim_Register_Backend();
  // A process exit status keeps 8 bits; Result.txt carries the whole value.
  return static_cast<int>(Console_Main(argc, argv) & 0xFF);
}
