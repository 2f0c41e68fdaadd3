/*
 * Returns the process to its starting state by calling the reset function of each included module,
 * one after another, settings first.
 */
#include "process_state.h"

#include "console_input.h"
#include "control_mode.h"
#include "device_search.h"
#include "print.h"
#include "settings.h"
#include "settings_loader.h"

void Reset_Process_State() {
  Reset_Settings();
  Reset_Settings_Loader();
  Reset_Print();
  Reset_Progress();
  Reset_Control_Mode();
  Reset_Device_Search();
  Reset_Console_Input();
}
