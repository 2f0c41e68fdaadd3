// A time limit on every test of the binary it is linked into, however the binary is run (by
// ctest, or by hand with or without a filter): a test still running after kTestSeconds says so
// on standard error and ends the binary, so a hang never waits for ever.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr unsigned kTestSeconds = 300;

// Made before the alarm can come: the handler only writes it.
char gLine[512];
size_t gLineLength = 0;

void On_Alarm(int) {
  ssize_t ignored = write(STDERR_FILENO, gLine, gLineLength);
  (void)ignored;
  signal(SIGALRM, SIG_DFL);
  raise(SIGALRM);
}

class TimeLimit : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    const int n = std::snprintf(gLine, sizeof gLine, "\n*** %s.%s still ran after %u s: ended\n", test.test_suite_name(),
                                test.name(), kTestSeconds);
    gLineLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof gLine - 1);
    signal(SIGALRM, On_Alarm);
    alarm(kTestSeconds);
  }
  void OnTestEnd(const testing::TestInfo&) override { alarm(0); }
};

[[maybe_unused]] const bool gInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit);
  return true;
}();

}  // namespace
