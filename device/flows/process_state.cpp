/*
 * Puts the library's process-wide state back to its start values by calling each area's own reset
 * in turn, so tests start clean.
 */
#include "flows/process_state.h"

#include "base/console_input.h"
#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "target/device_search.h"
#include "target/same_id_search.h"
#include "flows/settings_loader.h"

void Reset_Process_State() {
  Reset_Settings();
  Reset_Settings_Loader();
  Reset_Print();
  Reset_Progress();
  Reset_Control_Mode();
  Reset_Device_Search();
  Reset_Same_Id_Search();
  Reset_Console_Input();
}
