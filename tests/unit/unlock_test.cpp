#include "target/unlock.h"

#include <cstring>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "temp_folder.h"
#include "transport_fixture.h"
#include "transport/vendor_request.h"

namespace {

using sim::Outcome;
using sim::RequestKind;

const std::string kKeyFile = std::string(KESTRIVON_TEST_DATA) + "/test_unlock.key";

// One set of test constants per section, filled in below.
std::string Key_Text(const char* client1, const char* client2, const char* client3, const char* fallback) {
  std::string t;
  const char* sets[4] = {client1, client2, client3, fallback};
  for (int i = 0; i < 4; ++i) t += std::string("[") + kUnlockKeySections[i] + "]\n" + sets[i];
  return t;
}
const char* kGood1 = "MaskA=0x52E7\nMulA=0x4D3D\nMaskB=0xAD18\nMulB=0xCA27\nAddend=0x18B8\n";
// f(x) = x + (x & 1) + 0x10: every odd x meets x + 1, and 0xFFFF meets 0.
const char* kColliding = "MaskA=FFFF\nMulA=1\nMaskB=1\nMulB=1\nAddend=10\n";

void Use_Key_File(const std::string& path) {
  std::memset(UnlockKeyFile, 0, sizeof UnlockKeyFile);
  std::strncpy(UnlockKeyFile, path.c_str(), sizeof UnlockKeyFile - 1);
}

class UnlockTest : public TransportBench {
 public:
  // A device whose firmware checks the answers of `client`.
  void Device(int client, const std::string& extra = "") {
    std::string text = "UnlockKeyFile=" + kKeyFile + "\n" + extra;
    if (client) text += "UnlockClient=" + std::to_string(client) + "\n";
    Restart(Device_Text(text));
    Use_Key_File(kKeyFile);
  }
  uint16_t Counter() { return Dev().Unlock_Counter(); }
};

// ---- The answer function ----

TEST(UnlockAnswer, ThreeRoundsOfTheClientFunction) {
  struct Case {
    UnlockConstants k;
    uint16_t x, answer;
  } cases[] = {
      {{0x52E7, 0x4D3D, 0xAD18, 0xCA27, 0x18B8}, 0x0000, 0x7938},
      {{0x52E7, 0x4D3D, 0xAD18, 0xCA27, 0x18B8}, 0x1234, 0x74FC},
      {{0x128C, 0x3031, 0xED73, 0xBB3B, 0x1DB2}, 0xFFFF, 0xC4FF},
      {{0xE8E3, 0x6DED, 0x171C, 0x1333, 0x2C01}, 0x1234, 0x6CDB},
      {{0x6F04, 0xD61B, 0x90FB, 0x23C5, 0x7B38}, 0xFFFF, 0x68FB},
  };
  for (const Case& c : cases) EXPECT_EQ(Unlock_Answer(c.k, c.x), c.answer) << std::hex << c.x;
}

TEST(UnlockKeyFileTest, SetsByClientAndStrictValues) {
  Reset_Process_State();
  TempFolder tmp;
  Use_Key_File(kKeyFile);
  struct Client {
    uint8_t client;
    UnlockConstants k;
  } clients[] = {
      {1, {0x52E7, 0x4D3D, 0xAD18, 0xCA27, 0x18B8}},  {2, {0x128C, 0x3031, 0xED73, 0xBB3B, 0x1DB2}},
      {3, {0xE8E3, 0x6DED, 0x171C, 0x1333, 0x2C01}},  {4, {0x6F04, 0xD61B, 0x90FB, 0x23C5, 0x7B38}},
      {127, {0x6F04, 0xD61B, 0x90FB, 0x23C5, 0x7B38}}, {0x83, {0xE8E3, 0x6DED, 0x171C, 0x1333, 0x2C01}},
  };
  for (const Client& c : clients) {
    UnlockConstants k{};
    ASSERT_EQ(Unlock_Load_Constants(c.client, &k), 1) << int(c.client);
    EXPECT_EQ(std::memcmp(&k, &c.k, sizeof k), 0) << int(c.client);
  }
  UnlockConstants k{};
  EXPECT_EQ(Unlock_Load_Constants(0, &k), 0);

  struct Value {
    std::string text;
    int ok;
  } values[] = {{"1234", 1}, {"0x1234", 1}, {" 0Xab  ", 1}, {"f", 1}, {"", 0}, {"0x", 0},
                {"12345", 0}, {"12g4", 0}, {"-1", 0}, {"1 2", 0},
                // Blanks may pad a value, also a long one; what follows them still counts.
                {"1234" + std::string(200, ' '), 1}, {"1234" + std::string(70, ' ') + "zz", 0},
                {"1234" + std::string(300, ' ') + "zz", 0}};
  for (const Value& v : values) {
    tmp.Write("k.key", Key_Text(kGood1, kGood1, kGood1,
                                ("MaskA=" + v.text + "\nMulA=1\nMaskB=1\nMulB=1\nAddend=1\n").c_str()));
    Use_Key_File(tmp.File("k.key"));
    EXPECT_EQ(Unlock_Load_Constants(5, &k), v.ok) << v.text;
    EXPECT_EQ(Unlock_Load_Constants(1, &k), 1) << v.text;
  }
  tmp.Write("k.key", Key_Text(kGood1, kGood1, kGood1, "MaskA=1\nMulA=1\nMaskB=1\nAddend=1\n"));  // no MulB
  EXPECT_EQ(Unlock_Load_Constants(9, &k), 0);
  Use_Key_File(tmp.File("none.key"));
  EXPECT_EQ(Unlock_Load_Constants(1, &k), 0);
  Reset_Process_State();
}

// ---- The exchange against the device ----

struct ClientCase {
  int deviceClient;  // the set the device's firmware checks
  uint8_t setting;   // NeedMathChallenge on the host
  int unlocked;
};
const ClientCase kClients[] = {
    {1, 0x01, 1}, {2, 0x02, 1}, {3, 0x03, 1}, {4, 0x04, 1},  {100, 0x7F, 1},
    {1, 0x81, 1},  // bit 7 only skips the file test
    {9, 0x05, 1},  // 5 and 9: both the fallback set
    {2, 0x01, 0}, {3, 0x04, 0}, {4, 0x03, 0},
};

class UnlockClients : public UnlockTest, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(UnlockClients, ExchangeUnlocksOnlyWithTheDevicesSet) {
  const ClientCase& c = GetParam();
  Device(c.deviceClient);
  EXPECT_EQ(Math_Challenge_Exe(H(), c.setting), c.unlocked);
  EXPECT_EQ(Out(), c.unlocked ? "" : "    Math_Challenge_Failed.\n");
  EXPECT_EQ(Counter(), c.unlocked ? 1 : 0);
  auto log = Dev().Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(sim::Log_Text(log[0]), "math_chlg_sts C0 E0 000F 0000 0002 < 00 00");
  EXPECT_EQ(sim::Log_Text(log[1]).substr(0, 36), "math_chlg_read C0 E0 000D 0000 0002 ");
  EXPECT_EQ(sim::Log_Text(log[2]).substr(0, 36), "math_chlg_exam 40 E0 000E 0000 0002 ");
  EXPECT_EQ(sim::Log_Text(log[3]), c.unlocked ? "math_chlg_sts C0 E0 000F 0000 0002 < 00 01"
                                              : "math_chlg_sts C0 E0 000F 0000 0002 < 00 00");
  // The lock step closes it again.
  EXPECT_EQ(Math_Challenge_Lock(H()), 1);
  EXPECT_EQ(Counter(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, UnlockClients, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "Device%d_Setting%02X", info.param.deviceClient,
                                         info.param.setting);
                           return std::string(name);
                         });

TEST_F(UnlockTest, ClientZeroSendsNothing) {
  Device(1);
  DbgMsg = 1;
  EXPECT_EQ(Math_Challenge_Exe(H(), 0x80), 1);
  EXPECT_EQ(Out(), "    Call_Math_Challenge_Exe, Client = 0\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(UnlockTest, TracesShowCountersButNeverTheChallengeOrAnswer) {
  Device(3);
  DbgMsg = 2;
  ASSERT_EQ(Math_Challenge_Exe(H(), 3), 1);
  EXPECT_EQ(Out(),
            "    Call_Math_Challenge_Exe, Client = 3\n    Old_Cnt = 0x0000\n    RNG\n    ANS\n"
            "    New_Cnt = 0x0001\n");
  DbgMsg = 1;
  ASSERT_EQ(Math_Challenge_Exe(H(), 3), 1);
  EXPECT_EQ(Out(), "    Call_Math_Challenge_Exe, Client = 3\n    Old_Cnt = 0x0001\n    New_Cnt = 0x0002\n");
  ASSERT_EQ(Math_Challenge_Lock(H()), 1);
  EXPECT_EQ(Out(), "    Lock_Math_Challenge_Exe\n    Old_Cnt = 0x0002\n    New_Cnt = 0x0000\n");
}

TEST_F(UnlockTest, CounterCases) {
  struct Case {
    uint16_t start;
    const char* old_cnt;
    uint16_t after;
  } cases[] = {{0x0000, "0x0000", 0x0001}, {0x1234, "0x1234", 0x1235}, {0xFFFF, "0xFFFF", 0x0001}};
  for (const Case& c : cases) {
    Device(2, "UnlockCounter=" + std::to_string(c.start) + "\n");
    DbgMsg = 1;
    ASSERT_EQ(Math_Challenge_Exe(H(), 2), 1);
    char want[128];
    std::snprintf(want, sizeof want, "    Call_Math_Challenge_Exe, Client = 2\n    Old_Cnt = %s\n    New_Cnt = 0x%04X\n",
                  c.old_cnt, c.after);
    EXPECT_EQ(Out(), want);
    EXPECT_EQ(Counter(), c.after);
  }
}

TEST_F(UnlockTest, LockStep) {
  // Locked already: one counter read, nothing sent.
  Device(1);
  EXPECT_EQ(Math_Challenge_Lock(H()), 1);
  EXPECT_EQ(Log(), "math_chlg_sts C0 E0 000F 0000 0002 < 00 00\n");
  EXPECT_EQ(Out(), "");

  // Unlocked: its own counter goes back.
  Device(1, "UnlockCounter=0x0102\n");
  EXPECT_EQ(Math_Challenge_Lock(H()), 1);
  EXPECT_EQ(Log(),
            "math_chlg_sts C0 E0 000F 0000 0002 < 01 02\n"
            "math_chlg_exam 40 E0 000E 0000 0002 > 01 02\n"
            "math_chlg_sts C0 E0 000F 0000 0002 < 00 00\n");
  EXPECT_EQ(Counter(), 0);

  struct Fail {
    RequestKind kind;
    uint32_t nth;
    const char* out;
  } fails[] = {
      {RequestKind::MathChlgSts, 1, "Math_Chlg_Sts_FAIL\n"},
      {RequestKind::MathChlgExam, 1, "Math_Chlg_Exam_FAIL\n    Lock_Math_Challenge_Failed.\n"},
      {RequestKind::MathChlgSts, 2, "Math_Chlg_Sts_FAIL\n    Lock_Math_Challenge_Failed.\n"},
  };
  for (const Fail& f : fails) {
    Device(1, "UnlockCounter=0x0102\n");
    Fail_Nth(f.kind, f.nth);
    EXPECT_EQ(Math_Challenge_Lock(H()), 0);
    EXPECT_EQ(Out(), f.out);
  }
}

TEST_F(UnlockTest, FailedRequestsEndTheExchange) {
  struct Fail {
    RequestKind kind;
    uint32_t nth;
    const char* line;
    size_t sent;
  } fails[] = {
      {RequestKind::MathChlgSts, 1, "Math_Chlg_Sts_FAIL\n", 1},
      {RequestKind::MathChlgRead, 1, "Math_Chlg_Read_FAIL\n", 2},
      {RequestKind::MathChlgExam, 1, "Math_Chlg_Exam_FAIL\n", 3},
      {RequestKind::MathChlgSts, 2, "Math_Chlg_Sts_FAIL\n", 4},
  };
  for (const Fail& f : fails) {
    Device(1);
    Fail_Nth(f.kind, f.nth);
    EXPECT_EQ(Math_Challenge_Exe(H(), 1), 0);
    EXPECT_EQ(Out(), std::string(f.line) + "    Math_Challenge_Failed.\n");
    EXPECT_EQ(Dev().Log().size(), f.sent);
  }
}

TEST_F(UnlockTest, KeyFileErrorsSendNothing) {
  TempFolder tmp;
  tmp.Write("short.key", Key_Text(kGood1, kGood1, kGood1, "MaskA=1\n"));
  tmp.Write("bad.key", Key_Text(kGood1, "MaskA=0x10000\nMulA=1\nMaskB=1\nMulB=1\nAddend=1\n", kGood1, kGood1));
  const std::string files[] = {"NA", tmp.File("missing.key"), tmp.File("short.key"), tmp.File("bad.key")};
  const uint8_t settings[] = {0x04, 0x04, 0x7F, 0x82};
  for (size_t i = 0; i < std::size(files); ++i) {
    Device(1);
    Use_Key_File(files[i]);
    EXPECT_EQ(Math_Challenge_Exe(H(), settings[i]), 0) << files[i];
    EXPECT_EQ(Out(), "    Unlock_Key_File_Error\n    Math_Challenge_Failed.\n") << files[i];
    EXPECT_EQ(Log(), "") << files[i];
  }
}

TEST_F(UnlockTest, SimulatorRefusesABadKeyFile) {
  TempFolder tmp;
  tmp.Write("short.key", Key_Text(kGood1, kGood1, kGood1, "MaskA=1\n"));
  const std::string bad[] = {"UnlockClient=1\n", "UnlockClient=4\nUnlockKeyFile=" + tmp.File("short.key") + "\n",
                             "UnlockClient=1\nUnlockKeyFile=" + tmp.File("none.key") + "\n",
                             "LockedRefuses=erase\n", "UnlockClient=1\nUnlockKeyFile=x\nLockedRefuses=erase,paint\n"};
  for (const std::string& extra : bad) {
    std::string error;
    EXPECT_FALSE(sim::Simulator::Load_Text(Device_Text(extra), "", &error)) << extra;
    EXPECT_NE(error, "") << extra;
  }
}

// A locked device refuses what LockedRefuses names, until the exchange unlocks it.
TEST_F(UnlockTest, LockedDeviceRefusesUntilUnlocked) {
  Device(2, "LockedRefuses=erase,program,write_reg\n");
  uint8_t page[4] = {0, 1, 2, 3};
  auto write = [&] {
    return Send_Vendor_Request(H(), 0x40, 0xDC, 0x0002, 0x0010, 4, page) + Write_Reg(H(), 0x2A16, 1, 0);
  };
  EXPECT_EQ(write(), 0);
  EXPECT_EQ(Math_Challenge_Exe(H(), 1), 0);  // the wrong set leaves it locked
  EXPECT_EQ(write(), 0);
  EXPECT_EQ(Math_Challenge_Exe(H(), 2), 1);
  EXPECT_EQ(write(), 2);
  EXPECT_EQ(Math_Challenge_Lock(H()), 1);
  EXPECT_EQ(write(), 0);
  Out();
}

// ---- The unlock check ----

struct CheckCase {
  UnlockPlace place;
  uint8_t setting;
  bool flagged;  // the PD file carries the unlock flag
  uint16_t vid;
  bool pass;
  const char* lines;  // after the flag-word line
};
const CheckCase kChecks[] = {
    {UnlockPlaceRunFlow, 0x01, true, 0x3B29, true, ""},
    {UnlockPlaceRunFlow, 0x01, false, 0x3B29, false, "\t Not_Math-Challenge-Bin_Or_VID_std_0_3B29\n"},
    {UnlockPlaceRunFlow, 0x01, true, 0x3A17, false, "\t Not_Math-Challenge-Bin_Or_VID_std_80000001_3A17\n"},
    {UnlockPlaceRunFlow, 0x81, false, 0x3A17, true, "    Skip_Check_Math-Challenge-Bin_std\n"},
    {UnlockPlaceSameId, 0x01, true, 0x3B29, true, ""},
    {UnlockPlaceSameId, 0x01, false, 0x0000, false, "\t Not_Math-Challenge-Bin_Or_VID_sid_0_0\n"},
    {UnlockPlaceSameId, 0x81, false, 0x3A17, true, "    Skip_Check_Math-Challenge-Bin_sid\n"},
    {UnlockPlaceRomSwitch, 0x01, true, 0x3B29, true, ""},
    {UnlockPlaceRomSwitch, 0x01, true, 0x1234, false, "    Not_Math-Challenge-Bin_Or_VID_rst_80000001_1234\n"},
    {UnlockPlaceRomSwitch, 0x81, true, 0x1234, true, "\t Skip_Check_Math-Challenge-Bin_rst\n"},
    // The information-area write reads no file: only the vendor ID decides.
    {UnlockPlaceInfoWrite, 0x01, false, 0x3B29, true, ""},
    {UnlockPlaceInfoWrite, 0x01, false, 0x3A17, false, "\t Not_Math-Challenge-Bin_Or_VID_wsn_80000000_3A17\n"},
    {UnlockPlaceInfoWrite, 0x81, false, 0x3A17, true, "    Skip_Check_Math-Challenge-Bin_wsn\n"},
};

class UnlockChecks : public UnlockTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UnlockChecks, PassSkipOrRefuseAndLock) {
  const CheckCase& c = GetParam();
  TempFolder tmp;
  Device(1);
  std::string file(0x1003 + 32, '\0');
  file[0] = 0x02;
  if (c.flagged) file.replace(0x1003 + 24, 8, std::string("\x80\x00\x00\x01", 4) + "FLAG");
  tmp.Write("pd.bin", file);
  std::strcpy(gPdRec[1].FwPath, tmp.File("pd.bin").c_str());
  gPdRec[1].FoundVid = c.vid;
  NeedMathChallenge = c.setting;

  EXPECT_EQ(Unlock_Check(H(), c.place), c.pass);
  std::string flagLine;
  if (c.place != UnlockPlaceInfoWrite) flagLine = c.flagged ? "    PD_Bin_FLAG = 80000001\n" : "    PD_Bin_FLAG_Not_Found\n";
  EXPECT_EQ(Out(), flagLine + c.lines);
  // Unlocked by the exchange; a refusal locks it again at once.
  EXPECT_EQ(Counter(), c.pass ? 1 : 0);
  EXPECT_EQ(Count(RequestKind::MathChlgExam), c.pass ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Places, UnlockChecks, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           const CheckCase& c = info.param;
                           const char* place = c.place == UnlockPlaceRunFlow     ? "RunFlow"
                                               : c.place == UnlockPlaceSameId    ? "SameId"
                                               : c.place == UnlockPlaceRomSwitch ? "RomSwitch"
                                                                                 : "InfoWrite";
                           char name[64];
                           std::snprintf(name, sizeof name, "%s_Setting%02X_%s_Vid%04X", place, c.setting,
                                         c.flagged ? "Flagged" : "Plain", c.vid);
                           return std::string(name);
                         });

// ---- The coefficient test ----

std::string Progress_Lines() {
  std::string s;
  char line[64];
  for (uint32_t i = 0; i < 0x10000; i += 0x1000) {
    std::snprintf(line, sizeof line, "    ---- 0x%04X ----\n", i);
    s += line;
  }
  return s;
}

class CoeficientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    Print_Set_Sink([](void* c, const char* t, size_t n) { static_cast<std::string*>(c)->append(t, n); }, &out_);
  }
  void TearDown() override { Reset_Process_State(); }
  std::string out_;
};

TEST_F(CoeficientTest, TestKeysAreOneToOne) {
  Use_Key_File(kKeyFile);
  EXPECT_EQ(Coeficient_Test(3), 1);
  EXPECT_EQ(out_, "---------- Coeficient_Test,  Client 3 ----------\n" + Progress_Lines() + "    ---- hit = 0x0000 ----\n");
}

TEST_F(CoeficientTest, TestsTheSetTheExchangeUses) {
  TempFolder tmp;
  tmp.Write("k.key", Key_Text(kGood1, kGood1, kGood1, kColliding));
  Use_Key_File(tmp.File("k.key"));
  // Every hit in scan order: (0, FFFF) first, then each odd i with i + 1.
  std::string want = "---------- Coeficient_Test,  Client 5 ----------\n";
  char line[64];
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    if (i % 0x1000 == 0) {
      std::snprintf(line, sizeof line, "    ---- 0x%04X ----\n", i);
      want += line;
    }
    if (i == 0) want += "    0, FFFF, [30]\n";
    if (i & 1) {
      std::snprintf(line, sizeof line, "    %X, %X, [%X]\n", i, i + 1, (i + 1 + 0x30) & 0xFFFF);
      want += line;
    }
  }
  want += "    ---- hit = 0x8000 ----\n";
  EXPECT_EQ(Coeficient_Test(5), 0);
  EXPECT_EQ(out_, want);

  struct Case {
    uint8_t client;
    int result;
  } cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 0}, {127, 0}};
  for (const Case& c : cases) {
    out_.clear();
    EXPECT_EQ(Coeficient_Test(c.client), c.result) << int(c.client);
    EXPECT_EQ(out_.substr(out_.size() - 27), c.result ? "    ---- hit = 0x0000 ----\n" : "    ---- hit = 0x8000 ----\n");
  }
}

TEST_F(CoeficientTest, MissingKeyFile) {
  EXPECT_EQ(Coeficient_Test(3), 0);
  EXPECT_EQ(out_, "---------- Coeficient_Test,  Client 3 ----------\n    Unlock_Key_File_Error\n");
}

}  // namespace
