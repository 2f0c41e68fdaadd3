// One reset of every process-wide variable of the library, for tests: each area puts its own
// state back to its start value, and this calls them all.
#pragma once

void Reset_Process_State();
