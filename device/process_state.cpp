#include "process_state.h"

#include "print.h"
#include "settings.h"

void Reset_Process_State() {
  Reset_Settings();
  Reset_Print();
  Reset_Progress();
}
