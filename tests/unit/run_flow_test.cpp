#include "run_flow.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "print.h"
#include "process_state.h"
#include "settings.h"
#include "temp_folder.h"
#include "update_need.h"

namespace {

void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

class RunFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    Print_Set_Sink(Capture, &printed_);
  }
  void TearDown() override { Reset_Process_State(); }

  std::string printed_;
};

const std::string kFrame =
    "=========================================\n"
    "=    QNT Kestrivon Console Tool v0.8e   =\n"
    "=                                       =\n"
    "=              Ardo Quenvil             =\n"
    "=               2023.08.30              =\n"
    "=========================================\n";
const std::regex kTimeLine("==== LocalTime: \\d{4}/\\d{2}/\\d{2}, \\d{2}:\\d{2}:\\d{2} ====\n");

TEST_F(RunFrameTest, BannerLevelAndCustomerLines) {
  struct Case {
    uint8_t level;
    uint32_t customer;
    uint8_t dbg;
    std::string middle;  // the lines between the frame and the time line
  };
  const Case cases[] = {
      {0x10, 3, 0, "================ LEVEL-1 ================\n"},
      {0x10, 3, 1, "================ LEVEL-1 ================\n================= MOLTA =================\n"},
      {0x0F, 1, 2, "================ LEVEL-0 ================\n================= BRUX ==================\n"},
      {0x20, 2, 1, "================ LEVEL-2 ================\n================ PAVINE =================\n"},
      {0x3F, 17, 1, "================ LEVEL-3 ================\n================ GORMANT ================\n"},
      {0xF0, 18, 1, "================ LEVEL-S ================\n================= TESK ==================\n"},
      {0xEF, 4, 1, "================ LEVEL-3 ================\n"},
      {0x00, 18, 0, "================ LEVEL-0 ================\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " customer " << c.customer);
    DbgMsg = c.dbg;
    printed_.clear();
    Print_Banner(c.level, c.customer);
    ASSERT_EQ(printed_.substr(0, kFrame.size() + c.middle.size()), kFrame + c.middle);
    EXPECT_TRUE(std::regex_match(printed_.substr(kFrame.size() + c.middle.size()), kTimeLine)) << printed_;
  }
}

TEST_F(RunFrameTest, DialogBannerHasItsOwnToolLine) {
  Print_Banner(0x10, 3, kDialogToolLine);
  EXPECT_EQ(printed_.substr(42, 42), "=    QNT Kestrivon Dialog Tool v0.8e    =\n");
}

TEST_F(RunFrameTest, ResultFileHoldsTenCharacters) {
  TempFolder folder;
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "0x00000000"}, {1, "0x00000001"}, {0x3512, "0x00003512"}, {0xFFFFFFFF, "0xFFFFFFFF"}};
  for (const auto& [value, text] : cases) {
    Write_Result_File(value);
    EXPECT_EQ(folder.Read("Result.txt"), text);
  }
  // A file that cannot be written is skipped without a word.
  std::filesystem::remove(folder.File("Result.txt"));
  std::filesystem::create_directory(folder.File("Result.txt"));
  Write_Result_File(1);
  EXPECT_EQ(printed_, "");
}

TEST_F(RunFrameTest, FinishMapsOnlyPassOrFail) {
  struct Case {
    uint8_t zeroAsOk;
    RunResult result;
    ResultMapping mapping;
    uint32_t returned;
    std::string printed;
  };
  const Case cases[] = {
      {0, {1, ResultPassFail}, ResultMapConsole, 1, "Return_Value = 0x1\n"},
      {0, {0, ResultPassFail}, ResultMapConsole, 0, "Return_Value = 0x0\n"},
      {1, {1, ResultPassFail}, ResultMapConsole, 0, "Success, Return_Value = 0x0\n"},
      {1, {0, ResultPassFail}, ResultMapConsole, 1, "Failed, Return_Value = 0x1\n"},
      {1, {1, ResultPassFail}, ResultLabelOnly, 1, "Success, Return_Value = 0x1\n"},
      {1, {0, ResultPassFail}, ResultLabelOnly, 0, "Failed, Return_Value = 0x0\n"},
      // A version, a register value or a status is handed on as it is.
      {1, {1, ResultValue}, ResultMapConsole, 1, "Return_Value = 0x1\n"},
      {1, {0, ResultValue}, ResultMapConsole, 0, "Return_Value = 0x0\n"},
      {1, {3, ResultValue}, ResultMapConsole, 3, "Return_Value = 0x3\n"},
      {1, {0x9010203, ResultValue}, ResultMapConsole, 0x9010203, "Return_Value = 0x9010203\n"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    ReturnZeroAsOK = c.zeroAsOk;
    for (uint8_t output : {0, 1}) {
      OutputResult = output;
      std::filesystem::remove(folder.File("Result.txt"));
      printed_.clear();
      EXPECT_EQ(Finish_Result(c.result, c.mapping), c.returned);
      EXPECT_EQ(printed_, c.printed);
      char expected[11];
      std::snprintf(expected, sizeof expected, "0x%08X", c.returned);
      EXPECT_EQ(folder.Read("Result.txt"), output ? std::string(expected) : "<missing>");
    }
  }
}

TEST_F(RunFrameTest, NotSupportedYetFails) {
  RunResult r = Not_Supported_Yet();
  EXPECT_EQ(r.Value, 0u);
  EXPECT_EQ(r.Kind, ResultPassFail);
  EXPECT_EQ(printed_, "    Not_Supported_Yet\n");
}

TEST(UpdateNeedPolicy, ComparesUnsigned) {
  const uint32_t v1234 = 0x01020304, v1235 = 0x01020305, high = 0x80000000;
  struct Case {
    uint8_t mode;
    uint32_t device, file;
    bool needed;
  };
  const Case cases[] = {
      {0, v1234, v1235, true},  {0, v1234, v1234, false}, {0, v1235, v1234, false},
      {1, v1234, v1234, true},  {1, v1235, v1234, false}, {1, v1234, v1235, true},
      {2, v1235, v1234, true},  {2, v1234, v1234, false}, {3, v1235, v1234, true},
      {7, v1234, v1235, true},  {7, v1234, v1234, false}, {0xFF, v1235, v1234, false},
      {0, v1234, high, true},   {0, high, v1234, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Update_Needed(c.mode, c.device, c.file), c.needed)
        << "mode " << int(c.mode) << " device " << std::hex << c.device << " file " << c.file;
}

}  // namespace
