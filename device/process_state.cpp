#include "process_state.h"

#include "console_input.h"
#include "control_mode.h"
#include "print.h"
#include "settings.h"

void Reset_Process_State() {
  Reset_Settings();
  Reset_Print();
  Reset_Progress();
  Reset_Control_Mode();
  Reset_Console_Input();
}
