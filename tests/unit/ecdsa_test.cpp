// Signature and verification on the engine: the RFC 6979 vectors through the engine path,
// OpenSSL's verdict on our signatures and ours on OpenSSL's, the NG cases with their dumps, and a
// search of everything printed, logged and sent for the key and the nonce.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "base/settings.h"
#include "protocol/register_map.h"
#include "security/ecc_engine.h"
#include "security/ecdsa.h"
#include "security/sha256_engine.h"
#include "security_bench.h"
#include "sim_bench.h"
#include "temp_folder.h"

namespace {

using EcdsaTest = SecurityBench;

// RFC 6979, A.2.5: the P-256 key and the SHA-256 signatures of "sample" and "test".
const Number kRfcKey = Hex_Number("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
const Number kRfcUx = Hex_Number("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
const Number kRfcUy = Hex_Number("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");

struct RfcVector {
  const char* Message;
  Number K, R, S;
};
const RfcVector kRfcVectors[] = {
    {"sample", Hex_Number("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"),
     Hex_Number("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"),
     Hex_Number("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8")},
    {"test", Hex_Number("D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0"),
     Hex_Number("F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"),
     Hex_Number("019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083")},
};

std::vector<uint8_t> Public_Key(const Number& x, const Number& y) {
  std::vector<uint8_t> q(x.begin(), x.end());
  q.insert(q.end(), y.begin(), y.end());
  return q;
}

const std::string kSignBanner = "## ECDSA-sign_nistp256 ##\n";
const std::string kVerifyOk =
    "## ECDSA-verify_nistp256 ##\n#####################\n## ECDSA_verify_OK ##\n#####################\n";
std::string Verify_Ng(const Number& sumX) {
  return "## ECDSA-verify_nistp256 ##\n#####################\n## ECDSA_verify_NG ##\n#####################\n"
         "    u1   " + Hex_Dump(sumX);
}

TEST_F(EcdsaTest, CurveConstantsAreOpenSslsP256) {
  ReferenceCurve ref;
  const EC_POINT* g = EC_GROUP_get0_generator(ref.Group.get());
  const auto affine = ref.Affine(g);
  EXPECT_EQ(affine.first, Hex_Number("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"));
  EXPECT_EQ(0, std::memcmp(affine.first.data(), P256_GX, 32));
  EXPECT_EQ(0, std::memcmp(affine.second.data(), P256_GY, 32));
  EXPECT_EQ(ReferenceCurve::To(ref.Order()), Hex_Number("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"));
  EXPECT_EQ(0, std::memcmp(ReferenceCurve::To(ref.Order()).data(), P256_N, 32));
}

TEST_F(EcdsaTest, RfcVectorsThroughTheEngine) {
  Number q[2];
  ASSERT_EQ(ECDSA_Public_Key(H(), kRfcKey.data(), q[0].data()), 1);  // X and Y side by side
  EXPECT_EQ(Public_Key(q[0], q[1]), Public_Key(kRfcUx, kRfcUy));
  EXPECT_EQ(Out(), "");

  TempFolder dir;
  for (const RfcVector& v : kRfcVectors) {
    SCOPED_TRACE(v.Message);
    Number e = Reference_Sha256(Bytes_Of(v.Message));
    // The nonce the host derives is the RFC's k.
    Rfc6979Nonce nonce;
    Number k{};
    ASSERT_EQ(Rfc6979_Begin(&nonce, kRfcKey.data(), e.data()), 1);
    ASSERT_EQ(Rfc6979_Next(&nonce, k.data()), 1);
    Rfc6979_End(&nonce);
    EXPECT_EQ(k, v.K);

    // Derived nonce, the RFC's nonce given, and the digest taken from the file on the engine.
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(form);
      Number r{}, s{}, digest = e;
      if (form == 2) {
        dir.Write("message.bin", v.Message);
        std::snprintf(HashFilePath, sizeof HashFilePath, "%s", dir.File("message.bin").c_str());
        digest.fill(0);
      }
      ASSERT_EQ(ECDSA_sign_nistp256(H(), digest.data(), form != 2, kRfcKey.data(), form == 1 ? v.K.data() : nullptr,
                                    r.data(), s.data(), 0), 1);
      EXPECT_EQ(r, v.R);
      EXPECT_EQ(s, v.S);
      EXPECT_EQ(digest, e);
      const std::string out = Out();
      if (form != 2) {
        EXPECT_EQ(out, kSignBanner);
      }
    }
  }
}

TEST_F(EcdsaTest, OurSignaturesPassOpenSslAndOpenSslsPassOurs) {
  ReferenceCurve ref;
  const Number d = Hex_Number("2a7b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809");
  const auto q = ref.Combine(d);
  auto key = Reference_Key(q.first, q.second, &d);
  ASSERT_TRUE(key);
  const std::vector<uint8_t> qBytes = Public_Key(q.first, q.second);

  // A message whose digest starts with two zero bytes is signed like any other.
  std::vector<uint8_t> zeroLead;
  for (uint32_t i = 0;; ++i) {
    zeroLead = Bytes_Of("image " + std::to_string(i));
    Number h = Reference_Sha256(zeroLead);
    if (h[0] == 0 && h[1] == 0) break;
  }
  const std::vector<uint8_t> messages[] = {Bytes_Of("firmware"), Noise_Bytes(3000, 11), zeroLead, {}};
  for (const std::vector<uint8_t>& m : messages) {
    SCOPED_TRACE(m.size());
    Number e = Reference_Sha256(m), r{}, s{};
    ASSERT_EQ(ECDSA_sign_nistp256(H(), e.data(), 1, d.data(), nullptr, r.data(), s.data(), 0), 1);
    EXPECT_TRUE(Reference_Verify(key.get(), m, r, s));
    Number other = s;
    other[3] ^= 0x40;
    EXPECT_FALSE(Reference_Verify(key.get(), m, r, other));
    Number again_r{}, again_s{};
    ASSERT_EQ(ECDSA_sign_nistp256(H(), e.data(), 1, d.data(), nullptr, again_r.data(), again_s.data(), 0), 1);
    EXPECT_EQ(again_r, r);  // the same digest and key: the same signature
    EXPECT_EQ(again_s, s);
    EXPECT_EQ(ECDSA_verify_nistp256(H(), e.data(), 1, qBytes.data(), r.data(), s.data(), 0), 1);
    Out();

    const auto theirs = Reference_Sign(key.get(), m);
    EXPECT_EQ(ECDSA_verify_nistp256(H(), e.data(), 1, qBytes.data(), theirs.first.data(), theirs.second.data(), 0), 1);
    EXPECT_EQ(Out(), kVerifyOk);
  }
}

// X of (e / s) * G + (r / s) * Q, the point the verification compares with r.
Number Sum_X(const ReferenceCurve& ref, const Number& e, const std::pair<Number, Number>& q, const Number& r,
             const Number& s) {
  const Number w = ref.Mod(ReferenceCurve::Inv, s);
  const auto p1 = ref.Combine(ref.Mod(ReferenceCurve::Mul, e, w));
  const auto p2 = ref.Combine(ref.Mod(ReferenceCurve::Mul, r, w), &q.first, &q.second);
  return ref.Sum(p1.first, p1.second, p2.first, p2.second).first;
}

TEST_F(EcdsaTest, BadSignaturesGiveNgWithTheSumDump) {
  ReferenceCurve ref;
  const Number n = ReferenceCurve::To(ref.Order());
  const auto q = std::make_pair(kRfcUx, kRfcUy);
  const RfcVector& v = kRfcVectors[0];
  const Number e = Reference_Sha256(Bytes_Of(v.Message));
  auto flip = [](Number x, int at) {
    x[at] ^= 0x01;
    return x;
  };
  Number offCurveY = kRfcUy;
  offCurveY[31] ^= 0x01;
  // e + r * d = 0 (mod n): the sum is the point at infinity, (0, 0) from the engine.
  const Number infinityE = ref.Mod(ReferenceCurve::Sub, Number{}, ref.Mod(ReferenceCurve::Mul, v.R, kRfcKey));

  struct NgCase {
    const char* Name;
    Number E, R, S, Qx, Qy;
    bool EngineRuns;  // false: refused before any request
  } cases[] = {
      {"r first byte", e, flip(v.R, 0), v.S, kRfcUx, kRfcUy, true},
      {"r last byte", e, flip(v.R, 31), v.S, kRfcUx, kRfcUy, true},
      {"s", e, v.R, flip(v.S, 7), kRfcUx, kRfcUy, true},
      {"digest", flip(e, 16), v.R, v.S, kRfcUx, kRfcUy, true},
      {"sum at infinity", infinityE, v.R, v.S, kRfcUx, kRfcUy, true},
      {"r = 0", e, Number{}, v.S, kRfcUx, kRfcUy, false},
      {"s = 0", e, v.R, Number{}, kRfcUx, kRfcUy, false},
      {"r = s = 0", e, Number{}, Number{}, kRfcUx, kRfcUy, false},
      {"r = n", e, n, v.S, kRfcUx, kRfcUy, false},
      {"s = n", e, v.R, n, kRfcUx, kRfcUy, false},
      {"key off the curve", e, v.R, v.S, kRfcUx, offCurveY, false},
      {"key (0, 0)", e, v.R, v.S, Number{}, Number{}, false},
  };
  for (NgCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Dev().Clear_Log();
    const std::vector<uint8_t> qBytes = Public_Key(c.Qx, c.Qy);
    EXPECT_EQ(ECDSA_verify_nistp256(H(), c.E.data(), 1, qBytes.data(), c.R.data(), c.S.data(), 0), 0);
    const Number sumX = c.EngineRuns ? Sum_X(ref, c.E, q, c.R, c.S) : Number{};
    EXPECT_EQ(Out(), Verify_Ng(sumX));
    EXPECT_EQ(Log().empty(), !c.EngineRuns);
  }
  // The same values unflipped verify.
  Number e2 = e;
  std::vector<uint8_t> qBytes = Public_Key(kRfcUx, kRfcUy);
  EXPECT_EQ(ECDSA_verify_nistp256(H(), e2.data(), 1, qBytes.data(), v.R.data(), v.S.data(), 0), 1);
}

TEST_F(EcdsaTest, VerboseVerificationDumpsItsWorkValues) {
  ReferenceCurve ref;
  const RfcVector& v = kRfcVectors[1];
  Number e = Reference_Sha256(Bytes_Of(v.Message));
  std::vector<uint8_t> qBytes = Public_Key(kRfcUx, kRfcUy);
  ASSERT_EQ(ECDSA_verify_nistp256(H(), e.data(), 1, qBytes.data(), v.R.data(), v.S.data(), 1), 1);
  const Number w = ref.Mod(ReferenceCurve::Inv, v.S);
  const auto p1 = ref.Combine(ref.Mod(ReferenceCurve::Mul, e, w));
  const Number rw = ref.Mod(ReferenceCurve::Mul, v.R, w);
  const auto p2 = ref.Combine(rw, &kRfcUx, &kRfcUy);
  const auto sum = ref.Sum(p1.first, p1.second, p2.first, p2.second);
  const std::string tail = "#####################\n## ECDSA_verify_OK ##\n#####################\n"
                           "     w" + Hex_Dump(w) + "    Qx" + Hex_Dump(p1.first) + "    Qy" + Hex_Dump(p1.second) +
                           "    Px" + Hex_Dump(p2.first) + "    Py" + Hex_Dump(p2.second) + "    u1" +
                           Hex_Dump(sum.first) + "    u2" + Hex_Dump(sum.second);
  const std::string out = Out();
  ASSERT_GT(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.substr(0, 44), "## ECDSA-verify_nistp256 ##\n## Modul-INV ##\n");
  EXPECT_EQ(sum.first, v.R);
}

TEST_F(EcdsaTest, SignatureRefusalsNameTheirValue) {
  ReferenceCurve ref;
  const Number n = ReferenceCurve::To(ref.Order());
  const Number e = Reference_Sha256(Bytes_Of("sample"));
  const Number one = Hex_Number("0000000000000000000000000000000000000000000000000000000000000001");
  const Number nMinus1 = ref.Mod(ReferenceCurve::Sub, Number{}, one);
  // With this k, e + d * r = 0 (mod n) makes s = 0: a given nonce cannot be replaced.
  const Number k = kRfcVectors[0].K;
  const Number zeroSE = ref.Mod(ReferenceCurve::Sub, Number{}, ref.Mod(ReferenceCurve::Mul, kRfcKey, ref.Combine(k).first));

  Number zero{};
  struct Row {
    const char* Name;
    Number E, D;
    const uint8_t* K;
    std::string Lines;
    bool Sends;
  } rows[] = {
      {"d = 0", e, Number{}, nullptr, "d Error\n", false},
      {"d = n", e, n, nullptr, "d Error\n", false},
      {"d = n - 1", e, nMinus1, nullptr, "", true},
      {"k = 0", e, kRfcKey, zero.data(), "k Error\n", false},
      {"k = n", e, kRfcKey, n.data(), "k Error\n", false},
      {"s = 0", zeroSE, kRfcKey, k.data(), "Out_Sig_s Error\n", true},
  };
  for (Row& c : rows) {
    SCOPED_TRACE(c.Name);
    Dev().Clear_Log();
    Number r{}, s{};
    const int result = ECDSA_sign_nistp256(H(), c.E.data(), 1, c.D.data(), c.K, r.data(), s.data(), 0);
    EXPECT_EQ(result, c.Lines.empty() ? 1 : 0);
    EXPECT_EQ(Out(), kSignBanner + c.Lines);
    EXPECT_EQ(Log().empty(), !c.Sends);
    if (!c.Lines.empty()) {
      EXPECT_EQ(s, Number{});
    }
  }

  // No digest given and no file to hash; an engine that never clears.
  Number r{}, s{}, digest{};
  std::snprintf(HashFilePath, sizeof HashFilePath, "NA");
  EXPECT_EQ(ECDSA_sign_nistp256(H(), digest.data(), 0, kRfcKey.data(), nullptr, r.data(), s.data(), 0), 0);
  EXPECT_EQ(Out(), kSignBanner + "## SHA256-Calculate_From_BinFile ##\n    Hash File Path Open Error\nIn_Digest Error\n");
  Restart(Engine_Text("EccStuck=start\n"));
  digest = e;
  EXPECT_EQ(ECDSA_sign_nistp256(H(), digest.data(), 1, kRfcKey.data(), nullptr, r.data(), s.data(), 0), 0);
  EXPECT_EQ(Out(), kSignBanner + "## ECDSA_IP_Initial_TOUT ##\nOut_Sig_r Error\n");
}

// The engine keeps its operands until power-off: after a signature or a public key, whichever
// way it ended, the operand registers (0x0900-0x097F, d or k in 0x0940-0x095F) and the results
// hold zeros, and what was computed is still right. A clear that fails once is made again; one
// that cannot be made fails the step and says the key may remain, as it does.
TEST_F(EcdsaTest, EngineOperandsClearedOnEveryWayOut) {
  const RfcVector& v = kRfcVectors[0];
  const Number e = Reference_Sha256(Bytes_Of(v.Message));
  const std::string kKeyRemains = "    ECC_Clear_Fail: Key_May_Remain_In_Engine.\n";
  // The block writes of a signature before its clear: 3 for k * G, 2 for d * r, 2 for the
  // sum, 1 for the inverse, 2 for s; of a public key: 3. The clear writes A, B, C, D.
  constexpr uint32_t kSignClearC = 10 + 3, kPublicClearC = 3 + 3;
  const std::string kClearLines =
      "Write-reg_[0x0900] Fail\nWrite-reg_[0x0920] Fail\nWrite-reg_[0x0940] Fail\nWrite-reg_[0x0960] Fail\n"
      "Write-Reg 0x0990  Fail\n";
  // Every write from C of the first clear on, in all three attempts.
  const std::string kGoneAtC = kClearLines.substr(kClearLines.find("Write-reg_[0x0940]")) + kClearLines + kClearLines;
  struct Case {
    const char* Name;
    const char* Sim;              // simulator keys
    sim::RequestKind FailKind;    // a request that fails, Unknown: none
    uint32_t FailNth;
    bool PublicKey;               // the public key in place of the signature
    std::string Lines;
    sim::Outcome As = sim::Outcome::Stall;
    bool Passes = false;          // the lines are those of a request, made again with success
  } cases[] = {
      {"clear of the nonce stalled once", "", sim::RequestKind::WriteBlock, kSignClearC, false,
       "Write-reg_[0x0940] Fail\n", sim::Outcome::Stall, true},
      {"clear of the key stalled once", "", sim::RequestKind::WriteBlock, kPublicClearC, true,
       "Write-reg_[0x0940] Fail\n", sim::Outcome::Stall, true},
      {"clear command stalled once", "", sim::RequestKind::WriteReg, 4, true, "Write-Reg 0x0990  Fail\n",
       sim::Outcome::Stall, true},
      {"signature, device gone at the clear", "", sim::RequestKind::WriteBlock, kSignClearC, false,
       kGoneAtC + kKeyRemains, sim::Outcome::Gone},
      {"public key, device gone at the clear", "", sim::RequestKind::WriteBlock, kPublicClearC, true,
       kGoneAtC + kKeyRemains, sim::Outcome::Gone},
      {"signature", "", sim::RequestKind::Unknown, 0, false, ""},
      {"public key", "", sim::RequestKind::Unknown, 0, true, ""},
      {"engine never done", "EccStuck=command\n", sim::RequestKind::Unknown, 0, false,
       "## ECC_Mult_TOUT ##\nOut_Sig_r Error\n"},
      // The result of d * r does not come back: d and the product stay in the engine.
      {"failed read of d * r", "", sim::RequestKind::ReadBlock, 3, false,
       "Read-Reg [0x09C0] Fail\ntemp1 Error\n"},
      {"public key, failed read", "", sim::RequestKind::ReadBlock, 1, true, "Read-Reg [0x09C0] Fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Restart(Engine_Text(c.Sim));
    if (c.FailNth) Fail_Nth(c.FailKind, c.FailNth, c.As);
    Number r{}, s{}, q[2] = {};
    Number digest = e;
    const int ok = c.PublicKey ? ECDSA_Public_Key(H(), kRfcKey.data(), q[0].data())
                               : ECDSA_sign_nistp256(H(), digest.data(), 1, kRfcKey.data(), nullptr, r.data(), s.data(), 0);
    EXPECT_EQ(ok, c.Lines.empty() || c.Passes ? 1 : 0);
    const std::string printed = Out();
    EXPECT_EQ(printed, (c.PublicKey ? "" : kSignBanner) + c.Lines);
    if ((c.Lines.empty() || c.Passes) && c.PublicKey) {
      EXPECT_EQ(q[0], kRfcUx);
      EXPECT_EQ(q[1], kRfcUy);
    }
    if ((c.Lines.empty() || c.Passes) && !c.PublicKey) {
      EXPECT_EQ(r, v.R);
      EXPECT_EQ(s, v.S);
    }
    std::vector<uint8_t> operands, results;
    for (uint16_t reg = REG_ECC_OPERAND_A; reg < REG_ECC_OPERAND_D + 32; ++reg) operands.push_back(Dev().Reg(reg));
    for (uint16_t reg = REG_ECC_RESULT_X; reg < REG_ECC_RESULT_Y + 32; ++reg) results.push_back(Dev().Reg(reg));
    if (c.As == sim::Outcome::Gone) {
      // Nothing reaches a device that is gone: the key is still there, as the line says.
      if (c.PublicKey) {
        EXPECT_TRUE(std::equal(kRfcKey.begin(), kRfcKey.end(), operands.begin() + 64));
      }
      continue;
    }
    EXPECT_EQ(operands, std::vector<uint8_t>(128, 0));
    EXPECT_EQ(results, std::vector<uint8_t>(64, 0));
  }
}

TEST_F(EcdsaTest, VerboseSignatureShowsOnlyRDigestAndS) {
  const RfcVector& v = kRfcVectors[0];
  Number e = Reference_Sha256(Bytes_Of(v.Message)), r{}, s{};
  DbgMsg = 0xFF;
  ASSERT_EQ(ECDSA_sign_nistp256(H(), e.data(), 1, kRfcKey.data(), nullptr, r.data(), s.data(), 1), 1);
  EXPECT_EQ(Out(), kSignBanner + "    SIG_R" + Hex_Dump(v.R) + "    HASH " + Hex_Dump(e) + "    SIG_S" + Hex_Dump(v.S));
}

// Every rendering of bytes as hex that the tools print: the hex digits of the text in a row
// (dumps, log lines) and the values of the per-byte trace lines ("= 0x5A") in a row.
std::string Hex_Digits(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digits;
}
std::string Traced_Values(const std::string& text) {
  std::string values;
  for (size_t at = text.find("= 0x"); at != std::string::npos; at = text.find("= 0x", at + 1))
    if (at + 6 <= text.size()) values += Hex_Digits(text.substr(at + 4, 2));
  return values;
}
// Whether any 6 bytes in a row of the value stand in the text in either form.
bool Shows(const std::string& text, const Number& value) {
  const std::string hay[2] = {Hex_Digits(text), Traced_Values(text)};
  const std::string hex = Hex_Digits([&] {
    std::string h;
    char b[3];
    for (uint8_t x : value) {
      std::snprintf(b, sizeof b, "%02x", x);
      h += b;
    }
    return h;
  }());
  for (size_t i = 0; i + 12 <= hex.size(); i += 2)
    for (const std::string& h : hay)
      if (h.find(hex.substr(i, 12)) != std::string::npos) return true;
  return false;
}

TEST_F(EcdsaTest, NoSecretInAnythingPrintedLoggedOrSent) {
  TempFolder dir;
  ReferenceCurve ref;
  LogFile = 1;
  DbgMsg = 0xFF;
  const Number d = Hex_Number("5c3a9e1f7b2d4c6e8a0b1d3f5e7a9c2b4d6f8e0a1c3e5a7b9d2f4e6a8c0b1d3f");
  const Number givenK = Hex_Number("71a2b3c4d5e6f7081929a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8");
  const auto q = ref.Combine(d);
  const std::vector<uint8_t> qBytes = Public_Key(q.first, q.second);
  Number e = Reference_Sha256(Bytes_Of("secret search"));
  Rfc6979Nonce nonce;
  Number derivedK{};
  ASSERT_EQ(Rfc6979_Begin(&nonce, d.data(), e.data()), 1);
  ASSERT_EQ(Rfc6979_Next(&nonce, derivedK.data()), 1);
  Rfc6979_End(&nonce);

  // Sign with a given and with a derived nonce, both verbose; the public key; the check.
  std::vector<Number> secrets = {d};
  std::vector<Number> publics;
  for (const Number* k : {&givenK, static_cast<const Number*>(nullptr)}) {
    Number r{}, s{};
    ASSERT_EQ(ECDSA_sign_nistp256(H(), e.data(), 1, d.data(), k ? k->data() : nullptr, r.data(), s.data(), 1), 1);
    EXPECT_EQ(ECDSA_verify_nistp256(H(), e.data(), 1, qBytes.data(), r.data(), s.data(), 1), 1);
    const Number& kk = k ? *k : derivedK;
    const Number t1 = ref.Mod(ReferenceCurve::Mul, d, r);
    secrets.insert(secrets.end(), {kk, ref.Mod(ReferenceCurve::Inv, kk), t1, ref.Mod(ReferenceCurve::Add, t1, e)});
    publics.insert(publics.end(), {r, s});
  }
  Number pub[2];
  ASSERT_EQ(ECDSA_Public_Key(H(), d.data(), pub[0].data()), 1);
  // A hash whose message does stand in the log: the search looks where it should.
  const std::vector<uint8_t> message = Noise_Bytes(64, 21);
  Number digest{};
  ASSERT_EQ(SHA256_Exec_From_Buffer(H(), message.data(), 512, digest.data(), 0), 1);
  Number messageHead{};
  std::copy(message.begin(), message.begin() + 32, messageHead.begin());

  const std::string printed = Out();
  const std::string logFile = dir.Read("pddebug.log");
  const std::string requests = Log();
  EXPECT_EQ(logFile, printed);
  for (const Number& p : publics) EXPECT_TRUE(Shows(printed, p));
  EXPECT_TRUE(Shows(requests, messageHead));
  for (size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(Shows(printed, secrets[i]));
    EXPECT_FALSE(Shows(logFile, secrets[i]));
    EXPECT_FALSE(Shows(requests, secrets[i]));
    for (const sim::LogEntry& entry : Dev().Log()) {
      const std::string raw(entry.Data.begin(), entry.Data.end());
      for (size_t at = 0; at + 6 <= 32; ++at)
        ASSERT_EQ(raw.find(std::string(secrets[i].begin() + at, secrets[i].begin() + at + 6)), std::string::npos);
    }
  }
}

}  // namespace
