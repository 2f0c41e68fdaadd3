// Under the sanitizer build a report ends a program with kSanitizerExitCode, which none of our
// programs returns for its own reasons, never with the 1 of a success; Run_Process passes the
// options on also when the test's own environment has none, and tells a report by that code
// together with the report on standard error.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_run.h"

namespace {

TEST(SanitizerReport, EndsAProgramWithItsOwnCode) {
  struct Case {
    const char* fault;
    const char* report;  // on standard error; null for none
  };
  const Case cases[] = {
      {"none", nullptr},
      {"heap-overflow", "ERROR: AddressSanitizer: heap-buffer-overflow"},
      {"signed-overflow", "runtime error: signed integer overflow"},
      {"leak", "ERROR: LeakSanitizer: detected memory leaks"},
  };
  for (const Case& c : cases) {
    // With the options of the test run (scripts/test.sh) and with none at all.
    for (const bool ownOptions : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.fault << (ownOptions ? "" : ", no options in the environment"));
      std::vector<std::string> env;
      if (!ownOptions) env = {"ASAN_OPTIONS=", "UBSAN_OPTIONS="};
      const std::vector<std::string> argv{KESTRIVON_PLANTED_FAULT, c.fault};
      ProcessRun run;
      if (c.report) {
        EXPECT_NONFATAL_FAILURE(run = Run_Process(argv, env, "/"), "sanitizer report from");
        EXPECT_EQ(run.ExitCode, kSanitizerExitCode);
        EXPECT_TRUE(run.SanitizerReport);
        EXPECT_NE(run.Err.find(c.report), std::string::npos) << run.Err;
      } else {
        run = Run_Process(argv, env, "/");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_FALSE(run.SanitizerReport);
        EXPECT_EQ(run.Err, "");
      }
    }
  }
}

}  // namespace
