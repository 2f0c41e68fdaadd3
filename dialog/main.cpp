// kestrivon-dialog: the dialog program.
#include <csignal>

#include "dialog_app.h"
#include "sim_backend.h"

CQNTDemoToolApp theApp;

int main(int argc, char* argv[]) {
  // Output that can no longer be written (a closed pipe) must not end a job half done.
  std::signal(SIGPIPE, SIG_IGN);
  // With KESTRIVON_SIM set, the simulated devices take the place of real ones.
  Sim_Register_Backend();
  return AfxWinMain(argc, argv);
}
