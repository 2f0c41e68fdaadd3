// One clock behind QueryPerformanceCounter, Sleep and GetLocalTime.
//
// Real by default. Virtual when KESTRIVON_CLOCK=virtual, or when KESTRIVON_SIM names a simulator
// file and KESTRIVON_CLOCK does not say "real": then Sleep and busy waits advance virtual time at
// once, every counter read moves the clock by ten microseconds (so a busy wait on the counter
// ends), and local time is the start time plus the virtual time. With KESTRIVON_CLOCK_FILE the
// virtual counter lives in that file (8 bytes, created when missing), so every process that maps
// it moves and sees the same time: a program and the device model that answers it.
#pragma once

#include "win32/win_types.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void Sleep(DWORD milliseconds);
void GetLocalTime(LPSYSTEMTIME time);

// Our own helpers around the clock.
bool Clock_Is_Virtual();
// Tests choose the mode explicitly; this also restarts virtual time at 0.
void Clock_Set_Virtual(bool on);
// Busy time of the simulated device: advances virtual time, or really waits on the real clock.
void Clock_Charge_Us(uint64_t microseconds);
// Keeps the virtual counter in the file at path from now on (empty or null: this process's own);
// false when the file cannot be made or is not a clock file (then the own counter is used).
// Call it while no other thread uses the clock.
bool Clock_Share_File(const char* path);
// Microseconds since the clock started (virtual or real).
uint64_t Clock_Now_Us();
