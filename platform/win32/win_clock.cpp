#include "win32/win_clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;  // 100 ns ticks, as on the original platform
constexpr LONGLONG kTicksPerUs = 10;
// Each virtual counter read moves the clock on by this much: small enough that a 1 ms busy
// wait ends within 1% of its time, large enough that it costs only about a hundred reads.
constexpr LONGLONG kVirtualReadStep = 10 * kTicksPerUs;

struct ClockState {
  std::once_flag once;
  std::atomic<bool> is_virtual{false};
  std::atomic<LONGLONG> virtual_ticks{0};
  std::chrono::steady_clock::time_point real_start;
  std::chrono::system_clock::time_point wall_start;
};

ClockState& State() {
  static ClockState s;
  std::call_once(s.once, [] {
    s.real_start = std::chrono::steady_clock::now();
    s.wall_start = std::chrono::system_clock::now();
    const char* mode = std::getenv("KESTRIVON_CLOCK");
    const char* sim = std::getenv("KESTRIVON_SIM");
    bool v = false;
    if (mode && std::strcmp(mode, "virtual") == 0) v = true;
    else if (mode && std::strcmp(mode, "real") == 0) v = false;
    else v = sim && *sim;
    s.is_virtual = v;
  });
  return s;
}

LONGLONG Real_Ticks(ClockState& s) {
  auto d = std::chrono::steady_clock::now() - s.real_start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

}  // namespace

bool Clock_Is_Virtual() { return State().is_virtual; }

void Clock_Set_Virtual(bool on) {
  ClockState& s = State();
  s.is_virtual = on;
  s.virtual_ticks = 0;
  s.real_start = std::chrono::steady_clock::now();
  s.wall_start = std::chrono::system_clock::now();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  ClockState& s = State();
  if (s.is_virtual) {
    count->QuadPart = s.virtual_ticks.fetch_add(kVirtualReadStep) + kVirtualReadStep;
  } else {
    count->QuadPart = Real_Ticks(s);
  }
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  ClockState& s = State();
  if (s.is_virtual) {
    s.virtual_ticks += static_cast<LONGLONG>(milliseconds) * 1000 * kTicksPerUs;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void Clock_Charge_Us(uint64_t microseconds) {
  ClockState& s = State();
  if (s.is_virtual) {
    s.virtual_ticks += static_cast<LONGLONG>(microseconds) * kTicksPerUs;
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
}

uint64_t Clock_Now_Us() {
  ClockState& s = State();
  LONGLONG t = s.is_virtual ? s.virtual_ticks.load() : Real_Ticks(s);
  return static_cast<uint64_t>(t / kTicksPerUs);
}

void GetLocalTime(LPSYSTEMTIME out) {
  ClockState& s = State();
  std::chrono::system_clock::time_point now;
  if (s.is_virtual) {
    now = s.wall_start + std::chrono::microseconds(s.virtual_ticks.load() / kTicksPerUs);
  } else {
    now = std::chrono::system_clock::now();
  }
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ms);
}
