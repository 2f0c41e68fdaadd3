// kestrivon-dialog: the dialog program.
#include "dialog_app.h"
#include "sim_backend.h"

CQNTDemoToolApp theApp;

int main(int argc, char* argv[]) {
  // With KESTRIVON_SIM set, the simulated devices take the place of real ones.
  Sim_Register_Backend();
  return AfxWinMain(argc, argv);
}
