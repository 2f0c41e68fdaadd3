#include <gtest/gtest.h>

#include <chrono>

#include "win32/win_clock.h"
#include "win32/win_error.h"

namespace {

long long Seconds_Of_Day(const SYSTEMTIME& t) { return t.wHour * 3600LL + t.wMinute * 60 + t.wSecond; }

TEST(VirtualClock, SleepTakesNoRealTimeAndMovesLocalTime) {
  Clock_Set_Virtual(true);
  SYSTEMTIME before{}, after{};
  GetLocalTime(&before);
  auto real_start = std::chrono::steady_clock::now();
  uint64_t v0 = Clock_Now_Us();
  Sleep(3000);
  uint64_t v1 = Clock_Now_Us();
  auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real_start).count();
  GetLocalTime(&after);
  EXPECT_EQ(v1 - v0, 3000000u);
  EXPECT_LT(real_ms, 100);
  long long moved = (Seconds_Of_Day(after) - Seconds_Of_Day(before) + 86400) % 86400;
  // Milliseconds may carry over into the next second.
  EXPECT_TRUE(moved == 3 || moved == 4) << moved;
}

TEST(VirtualClock, BusyWaitOnCounterEnds) {
  Clock_Set_Virtual(true);
  LARGE_INTEGER f, start, now;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&start);
  int reads = 0;
  do {
    QueryPerformanceCounter(&now);
    ++reads;
  } while ((now.QuadPart - start.QuadPart) * 1000000 / f.QuadPart < 1000);
  EXPECT_EQ(reads, 100);
  Clock_Charge_Us(500);
  EXPECT_GE(Clock_Now_Us(), 1500u);
}

TEST(LastError, FailureNeverLeavesZero) {
  SetLastError(0);
  Stand_In_Fail(0);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_LT(HRESULT_FROM_WIN32(GetLastError()), 0);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), (HRESULT)0x80070103);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

}  // namespace
