#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "win32/win_clock.h"
#include "win32/win_error.h"
#include "temp_folder.h"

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

// Runs body in a child process; its exit code.
template <typename Body>
int In_Child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(VirtualClock, FileSharedBetweenProcesses) {
  TempFolder folder(false);
  const std::string path = (folder.Path / "clock").string();
  Clock_Set_Virtual(true);
  ASSERT_TRUE(Clock_Share_File(path.c_str()));
  Clock_Set_Virtual(true);  // from 0, in the file
  EXPECT_EQ(std::filesystem::file_size(path), 8u);
  // A child's sleeps and busy times move the parent's clock, and the other way round.
  EXPECT_EQ(In_Child([] {
              Sleep(3000);
              Clock_Charge_Us(500);
              return 0;
            }), 0);
  EXPECT_EQ(Clock_Now_Us(), 3000500u);
  Sleep(1000);
  EXPECT_EQ(In_Child([] { return Clock_Now_Us() == 4000500u ? 0 : 1; }), 0);
  // Another mapping of the same file, as a process started later has it.
  ASSERT_TRUE(Clock_Share_File(path.c_str()));
  EXPECT_EQ(Clock_Now_Us(), 4000500u);
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  EXPECT_EQ(count.QuadPart, 40005100);  // 100 ns ticks, one read step on
  // Back to this process's own counter: the file's time stays where it was.
  ASSERT_TRUE(Clock_Share_File(nullptr));
  Clock_Set_Virtual(true);
  Sleep(5);
  ASSERT_TRUE(Clock_Share_File(path.c_str()));
  EXPECT_EQ(Clock_Now_Us(), 4000510u);
  ASSERT_TRUE(Clock_Share_File(nullptr));
}

TEST(VirtualClock, FileOfAnotherSizeIsNoClock) {
  TempFolder folder(false);
  const std::string path = (folder.Path / "clock").string();
  std::ofstream(path) << "0123456789";
  Clock_Set_Virtual(true);
  Sleep(7);
  EXPECT_FALSE(Clock_Share_File(path.c_str()));
  EXPECT_FALSE(Clock_Share_File((folder.Path / "no" / "clock").string().c_str()));
  Sleep(1);
  EXPECT_EQ(Clock_Now_Us(), 8000u);  // the own counter, not restarted
  EXPECT_EQ(std::filesystem::file_size(path), 10u);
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
