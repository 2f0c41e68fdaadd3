// The device tests that work on the security zone and the engine's commands, on the simulated
// chip with the engine: an image signed by test 0x84 goes into the zone (0x85), the device checks
// it (0x8A, 0x8B, 0x8D), and the zone is erased (0x8C).
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "flows/function_test.h"
#include "protocol/signed_image_format.h"
#include "protocol/register_map.h"
#include "signing_bench.h"
#include "win32/win_clock.h"

namespace {

using sim::RequestKind;
using Bytes = std::vector<uint8_t>;

// The data range the tests name: 0x50000 to 0x6F000.
constexpr uint32_t kDataLength = 0x1F000;

std::string Lines(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

class ZoneFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { S.Stop(); }
  void Start(const std::string& extra = "") {
    S.Start_Engine(extra);
    S.Dev->Clear_Log();
  }
  int Run(uint8_t number) {
    S.Out.clear();
    return Function_Test(S.Handle(), number);
  }
  Bytes Zone() const {
    const Bytes& f = S.Dev->Flash_Bytes(0);
    return Bytes(f.begin() + SCY_ZONE_START, f.begin() + SCY_ZONE_START + SCY_ZONE_SIZE);
  }
  // A signed image of kDataLength bytes of data in the file the zone flows read.
  Bytes Use_Image(uint32_t seed) {
    Bytes image = Reference_Signed_Image(Pattern_Bytes(kDataLength, seed), Test_Signing_Key("Default"));
    S.Folder->Write("zone.bin", As_Text(image));
    std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "zone.bin");
    return image;
  }
  void Put_Zone(const Bytes& image) {
    std::copy(image.begin(), image.end(), S.Dev->Flash_Bytes(0).begin() + SCY_ZONE_START);
  }

  EngineSim S;
};

TEST_F(ZoneFunctionTest, SignDownloadCheckUpdateAndErase) {
  // 0x84: mode 1, one firmware file that fills the data range.
  S.Use_File("fw0.bin", Pattern_Bytes(kDataLength, 84), gSignTable[0].Path);
  SignDeviceCnt = 1;
  ASSERT_EQ(Run(0x84), 1) << S.Out;
  EXPECT_EQ(S.Out.rfind("Function_Test_0x84\n    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x01\n", 0), 0u) << S.Out;
  const std::string signedName = Image_Name();
  const Bytes image = Bytes_Of(S.Folder->Read(signedName));
  ASSERT_EQ(image.size(), ECDSA_HEADER_SIZE + kDataLength);

  // 0x85: the image in the zone, nothing checked.
  std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "%s", signedName.c_str());
  ASSERT_EQ(Run(0x85), 1) << S.Out;
  EXPECT_EQ(S.Out.rfind("Function_Test_0x85\n\nSCYIC[1]_Download_ECDSA_Image_Start_0...\n", 0), 0u) << S.Out;
  EXPECT_TRUE(Flash_Holds(S.Dev->Flash_Bytes(0), SCY_ZONE_START, image));
  EXPECT_EQ(S.Dev->Request_Count(RequestKind::EcdsaVerify) + S.Dev->Request_Count(RequestKind::ScyUpdate), 0u);

  // 0x8A: the device verifies the signature itself.
  EXPECT_EQ(Run(0x8A), 1) << S.Out;
  EXPECT_EQ(Timeless(S.Out), "Function_Test_0x8A\n## SCYIC_HW_ECDSA_VERIFY_EXE ##\n    HW_ECDSA_VERIFY_SUCCESS.\n"
                             "    Use_Time = Tm Ts\n");

  // 0x8B: the device's update check, polled every 3 s until it finished (12 s here).
  EXPECT_EQ(Run(0x8B), 1) << S.Out;
  EXPECT_EQ(Timeless(S.Out), "Function_Test_0x8B\n## SCYIC_SCY_UPD_TEST_EXE ##\n    Read-Reg 0x2BFE = 0x00\n" +
                                 Lines("    Read-Reg 0x2BFE = 0x01\n", 3) +
                                 "    Read-Reg 0x2BFE = 0x80\n    Use_Time = Tm Ts\n");

  // 0x8D: the whole update flow from the image file.
  EXPECT_EQ(Run(0x8D), 1) << S.Out;
  EXPECT_NE(S.Out.find("=  SCYIC-ECDSA_Update_PASS.  =\n"), std::string::npos) << S.Out;

  // 0x8C: the zone erased; checks of it now fail.
  EXPECT_EQ(Run(0x8C), 1) << S.Out;
  EXPECT_EQ(Zone(), Bytes(SCY_ZONE_SIZE, 0xFF));
  EXPECT_EQ(Run(0x8B), 0) << S.Out;  // finished with an error code
  EXPECT_TRUE(Timeless(S.Out).ends_with("    Read-Reg 0x2BFE = 0x82\n    Use_Time = Tm Ts\n")) << S.Out;
}

// A failed verification dumps each quantity of it; they are checked against the curve here.
TEST_F(ZoneFunctionTest, FailedVerificationDumpsItsSteps) {
  Bytes image = Use_Image(7);
  image[ECDSA_HEADER_SIZE + 100] ^= 0x01;  // the data no longer matches the signature
  Put_Zone(image);
  EXPECT_EQ(Run(0x8A), 0);
  const Number digest = Reference_Sha256(Bytes(image.begin() + ECDSA_HEADER_SIZE, image.end()));
  auto at = [&](uint32_t offset) { return image.data() + offset; };
  const std::string head = "Function_Test_0x8A\n## SCYIC_HW_ECDSA_VERIFY_EXE ##\n    HW_ECDSA_VERIFY_Fail_02.\n" +
                           ("      SHA" + Hex_Dump(digest)) + "    SIG_R" + Hex_Dump(at(ECDSA_HDR_SIG_R)) +
                           "    SIG_S" + Hex_Dump(at(ECDSA_HDR_SIG_S)) + "    Pub_X" + Hex_Dump(at(ECDSA_HDR_PUB_X)) +
                           "    Pub_Y" + Hex_Dump(at(ECDSA_HDR_PUB_Y));
  ASSERT_EQ(S.Out.substr(0, head.size()), head);

  // w = s^-1, u1 = e w and u2 = r w modulo the group order, as the registers hold them.
  auto reg = [&](uint16_t r) {
    Number n{};
    for (int i = 0; i < 32; ++i) n[i] = S.Dev->Reg(static_cast<uint16_t>(r + i));
    return n;
  };
  BN_CTX* ctx = BN_CTX_new();
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  auto bn = [](const uint8_t* b) { return BN_bin2bn(b, 32, nullptr); };
  const Number w = reg(REG_HW_VERIFY_W), u1 = reg(REG_HW_VERIFY_U1), u2 = reg(REG_HW_VERIFY_U2);
  BIGNUM *W = bn(w.data()), *S_ = bn(at(ECDSA_HDR_SIG_S)), *R = bn(at(ECDSA_HDR_SIG_R)), *E = bn(digest.data());
  BIGNUM *U1 = bn(u1.data()), *U2 = bn(u2.data()), *t = BN_new();
  const BIGNUM* order = EC_GROUP_get0_order(group);
  BN_mod_mul(t, W, S_, order, ctx);
  EXPECT_TRUE(BN_is_one(t));
  BN_mod_mul(t, E, W, order, ctx);
  EXPECT_EQ(BN_cmp(t, U1), 0);
  BN_mod_mul(t, R, W, order, ctx);
  EXPECT_EQ(BN_cmp(t, U2), 0);
  for (BIGNUM* b : {W, S_, R, E, U1, U2, t}) BN_free(b);
  EC_GROUP_free(group);
  BN_CTX_free(ctx);

  const std::string tail = "        W" + Hex_Dump(w) + "       U1" + Hex_Dump(u1) + "       U2" + Hex_Dump(u2) +
                           "       Qx" + Hex_Dump(reg(REG_HW_VERIFY_QX)) + "       Qy" +
                           Hex_Dump(reg(REG_HW_VERIFY_QY)) + "    Use_Time = Tm Ts\n";
  EXPECT_EQ(Timeless(S.Out.substr(head.size())), tail);
}

// Each case follows a verification that found the zone's signature valid, and the zone has been
// spoiled since: after a command that failed the verdict register still shows that earlier
// verdict, so the test ends at once with 0; without a verdict read at all it dumps and fails.
TEST_F(ZoneFunctionTest, VerificationWithoutAVerdict) {
  struct Case {
    const char* name;
    RequestKind failing;
    uint32_t failures;  // its first requests of that kind that fail
    std::string lines;
    uint32_t polls;
  };
  const std::string head = "Function_Test_0x8A\n## SCYIC_HW_ECDSA_VERIFY_EXE ##\n";
  const Case cases[] = {
      {"range command refused", RequestKind::Sha256Set, 1, "    Call_SHA256_Set_FAIL\n", 0},
      {"verification command refused", RequestKind::EcdsaVerify, 1, "    Call_ECDSA_Verify_FAIL\n", 0},
      {"every poll read fails", RequestKind::ReadReg, 10, Lines("Read-Reg 0x0980 Fail\n", 10), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S.Stop();
    Start();
    Bytes image = Use_Image(8);
    Put_Zone(image);
    ASSERT_EQ(Run(0x8A), 1) << S.Out;
    image[ECDSA_HEADER_SIZE + 100] ^= 0x01;
    Put_Zone(image);
    const uint32_t readsBefore = S.Dev->Request_Count(RequestKind::ReadReg);
    for (uint32_t n = 1; n <= c.failures; ++n) S.Dev->Add_Request_Fault({c.failing, n, sim::Outcome::Stall});
    EXPECT_EQ(Run(0x8A), 0);
    EXPECT_EQ(S.Dev->Request_Count(RequestKind::ReadReg) - readsBefore, c.polls);
    EXPECT_EQ(Timeless(S.Out.substr(0, S.Out.find("      SHA = "))), head + c.lines + (c.polls ? "" : "    Use_Time = Tm Ts\n"));
    EXPECT_EQ(S.Out.find("    SIG_R = ") != std::string::npos, c.polls != 0) << S.Out;
  }
}

// Each case follows a check that passed, and the zone has been spoiled since: a state that could
// not be read before the start, or a start that did not arrive, ends the test at once with 0,
// where the state register would still show the earlier pass.
TEST_F(ZoneFunctionTest, UpdateCheckAfterAFailedRequest) {
  struct Case {
    const char* name;
    RequestKind failing;
    std::string lines;
  };
  const Case cases[] = {
      {"state read", RequestKind::ReadReg, "Read-Reg 0x2BFE Fail\n"},
      {"start", RequestKind::ScyUpdate, "    Read-Reg 0x2BFE = 0x80\n  Call-SCY_Update_FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S.Stop();
    Start();
    Bytes image = Use_Image(10);
    Put_Zone(image);
    ASSERT_EQ(Run(0x8B), 1) << S.Out;
    image[ECDSA_HEADER_SIZE + 100] ^= 0x01;
    Put_Zone(image);
    const uint32_t readsBefore = S.Dev->Request_Count(RequestKind::ReadReg);
    S.Dev->Add_Request_Fault({c.failing, 1, sim::Outcome::Stall});
    EXPECT_EQ(Run(0x8B), 0);
    EXPECT_EQ(Timeless(S.Out), "Function_Test_0x8B\n## SCYIC_SCY_UPD_TEST_EXE ##\n" + c.lines + "    Use_Time = Tm Ts\n");
    EXPECT_EQ(S.Dev->Request_Count(RequestKind::ReadReg) - readsBefore, 1u);  // the state before the start
  }
}

TEST_F(ZoneFunctionTest, UpdateCheckRefusedOrUnfinished) {
  // A check still running refuses the test before anything is sent, without the time line.
  S.Dev->Set_Reg(REG_SCY_UPDATE_STATE, 0x10);
  EXPECT_EQ(Run(0x8B), 0);
  EXPECT_EQ(S.Out, "Function_Test_0x8B\n## SCYIC_SCY_UPD_TEST_EXE ##\n    Read-Reg 0x2BFE = 0x10\n    SCY_UPD_FSM_Busy.\n");
  EXPECT_EQ(S.Dev->Request_Count(RequestKind::ScyUpdate), 0u);

  // A check that outlasts the hundred polls of 3 s.
  S.Stop();
  Start("ScyCheckTime=400\n");
  Put_Zone(Use_Image(9));
  const uint64_t start = Clock_Now_Us();
  EXPECT_EQ(Run(0x8B), 0);
  EXPECT_GE(Clock_Now_Us() - start, 300000000ull);
  EXPECT_EQ(Timeless(S.Out), "Function_Test_0x8B\n## SCYIC_SCY_UPD_TEST_EXE ##\n    Read-Reg 0x2BFE = 0x00\n" +
                                 Lines("    Read-Reg 0x2BFE = 0x01\n", 100) + "    Use_Time = Tm Ts\n");
}

TEST_F(ZoneFunctionTest, ShaRangeSet) {
  EXPECT_EQ(Run(0x87), 1);
  EXPECT_EQ(S.Out, "Function_Test_0x87\n## SCYIC_HW_SHA256_Set ##\n");
  EXPECT_EQ(S.Dev->Log_Text(), "sha256_set 40 E0 0007 0000 0008 > 00 02 00 00 00 02 C8 00\n");
  S.Dev->Add_Request_Fault({RequestKind::Sha256Set, 1, sim::Outcome::Stall});
  EXPECT_EQ(Run(0x87), 0);
  EXPECT_EQ(S.Out, "Function_Test_0x87\n## SCYIC_HW_SHA256_Set ##\n    Call_SHA256_Set_FAIL\n");
}

}  // namespace
