/*
 * Serves every time query from one process-wide ClockState set up on first use from the
 * environment. In real mode ticks come from the steady clock since startup; in virtual mode they
 * come from an atomic counter that moves only when code reads it, sleeps or charges device time.
 * The counter is the process's own or an 8-byte file mapped shared, so several processes move one
 * time together. Ticks are 100 ns in both modes.
 */
#include "win32/win_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

using Ticks = std::atomic<int64_t>;
static_assert(Ticks::is_always_lock_free, "the shared counter must work without a lock");
static_assert(sizeof(Ticks) == sizeof(int64_t), "the shared counter is the file's 8 bytes");

struct ClockState {
  std::once_flag once;
  std::atomic<bool> is_virtual{false};
  Ticks own_ticks{0};
  // The counter in use: this process's own, or one in a file that other processes map too.
  std::atomic<Ticks*> virtual_ticks{&own_ticks};
  void* mapped = nullptr;
  std::chrono::steady_clock::time_point real_start;
  std::chrono::system_clock::time_point wall_start;
};

bool Share_File(ClockState& s, const char* path);

ClockState& State() {
  static ClockState s;
  // KESTRIVON_CLOCK of "virtual" or "real" decides; any other value or none makes the clock
  // virtual exactly when KESTRIVON_SIM is non-empty. The clock file is mapped only in virtual
  // mode.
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
    const char* file = std::getenv("KESTRIVON_CLOCK_FILE");
    if (v && file && *file && !Share_File(s, file))
      std::fprintf(stderr, "kestrivon: KESTRIVON_CLOCK_FILE %s: not a clock file, the clock stays this program's own\n", file);
  });
  return s;
}

LONGLONG Real_Ticks(ClockState& s) {
  auto d = std::chrono::steady_clock::now() - s.real_start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

Ticks& Virtual(ClockState& s) { return *s.virtual_ticks.load(); }

bool Share_File(ClockState& s, const char* path) {
  void* old = s.mapped;
  // Falls back to the own counter first, so every failure below leaves the process on its own
  // counter with any earlier mapping released.
  s.virtual_ticks = &s.own_ticks;
  s.mapped = nullptr;
  if (old) munmap(old, sizeof(Ticks));
  if (!path || !*path) return true;
  constexpr off_t kFileSize = sizeof(Ticks);
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_size == kFileSize || (st.st_size == 0 && ftruncate(fd, kFileSize) == 0));
  void* p = ok ? mmap(nullptr, sizeof(Ticks), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return false;
  // The atomic operations need the counter aligned to alignof(Ticks).
  if (reinterpret_cast<uintptr_t>(p) % alignof(Ticks) != 0) {
    munmap(p, sizeof(Ticks));
    return false;
  }
  s.mapped = p;
  s.virtual_ticks = static_cast<Ticks*>(p);
  return true;
}

}  // namespace

bool Clock_Share_File(const char* path) { return Share_File(State(), path); }

bool Clock_Is_Virtual() { return State().is_virtual; }

void Clock_Set_Virtual(bool on) {
  ClockState& s = State();
  s.is_virtual = on;
  // Zeroes whichever counter is in use, a shared file's included.
  Virtual(s) = 0;
  s.real_start = std::chrono::steady_clock::now();
  s.wall_start = std::chrono::system_clock::now();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  ClockState& s = State();
  if (s.is_virtual) {
    // fetch_add returns the old value, so the read gives the new one: from 0, reads give 100, 200,
    // 300 ticks, each 10 µs after the last.
    count->QuadPart = Virtual(s).fetch_add(kVirtualReadStep) + kVirtualReadStep;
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
    // Adds the whole sleep at once: 5 ms adds 5 * 1000 * 10 = 50000 ticks.
    Virtual(s) += static_cast<LONGLONG>(milliseconds) * 1000 * kTicksPerUs;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void Clock_Charge_Us(uint64_t microseconds) {
  ClockState& s = State();
  if (s.is_virtual) {
    Virtual(s) += static_cast<LONGLONG>(microseconds) * kTicksPerUs;
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
}

uint64_t Clock_Now_Us() {
  ClockState& s = State();
  LONGLONG t = s.is_virtual ? Virtual(s).load() : Real_Ticks(s);
  // Ticks over 10: 1234 ticks give 123 µs.
  return static_cast<uint64_t>(t / kTicksPerUs);
}

void GetLocalTime(LPSYSTEMTIME out) {
  ClockState& s = State();
  std::chrono::system_clock::time_point now;
  if (s.is_virtual) {
    // The wall time at startup plus the counter, so local time moves only as the counter does.
    now = s.wall_start + std::chrono::microseconds(Virtual(s).load() / kTicksPerUs);
  } else {
    now = std::chrono::system_clock::now();
  }
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Milliseconds come from the full time point, since to_time_t drops them.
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
