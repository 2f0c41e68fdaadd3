// The security engine's units through their registers: SHA-256 (padding, limits, file form,
// Monte Carlo checkpoint), the ECC commands and the random generator, each against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "base/settings.h"
#include "protocol/security_engine.h"
#include "security/ecc_engine.h"
#include "security/ecdsa.h"
#include "security/sha256_engine.h"
#include "security_bench.h"
#include "sim_bench.h"
#include "temp_folder.h"
#include "transport/vendor_request.h"

namespace {

using SecurityEngineTest = SecurityBench;

// Printed at the end of every buffer hash: a carriage return, a run of spaces and another carriage
// return, which together blank the progress line on a console.
const std::string kClearLine = "\r                    \r";

// Count of request-log lines that start with `prefix`.
int Lines_Starting(const std::string& log, const std::string& prefix) {
  int n = 0;
  size_t at = 0;
  // Each find starts where the last match ended, so every occurrence is visited once. For example,
  // with log "a\nxa\na" and prefix "a", matches sit at 0, 3 and 5; the one at 3 follows 'x' and is
  // skipped, so the count is 2.
  while ((at = log.find(prefix, at)) != std::string::npos) {
    // A match counts only at the very start of the log or right after a newline, so a prefix that
    // also appears inside a line is not counted.
    if (at == 0 || log[at - 1] == '\n') ++n;
    at += prefix.size();
  }
  return n;
}

// One-byte write of 0x02 to register 0x0A60. The log puts the register's low byte 0x60 in the high
// half of wValue and its high byte 0x0A in wIndex. The tests count this line as one block command
// per 64-byte padded block.
const std::string kShaBlockWrite = "write_reg 40 E0 6002 000A 0001 > 02";
// One-byte read of the ECC status register 0x0995 (wValue 0x9501, wIndex 0x0009). Time-out tests
// count these polls: 1000 for a poll that never sees the done bit.
const std::string kEccStatusRead = "read_reg C0 E0 9501 0009 0001";

// ---------------------------------------------------------------------------------------------
// SHA-256

struct ShaCase {
  // Label for SCOPED_TRACE.
  const char* Name;
  // Bytes hashed; their count times 8 is the bit length handed to the engine.
  std::vector<uint8_t> Message;
};

TEST_F(SecurityEngineTest, BufferDigestMatchesOpenSslAcrossThePaddingEdges) {
  // SHA-256 adds a 0x80 byte and an 8-byte length, so a message needs size + 9 bytes rounded up to
  // 64. For example, 55 + 9 = 64 is one block, 56 + 9 = 65 needs two, 119 + 9 = 128 is two, and
  // 120 needs three.
  const ShaCase cases[] = {
      {"empty", {}},
      {"abc", Bytes_Of("abc")},
      {"55", Noise_Bytes(55, 1)},    // one block: 0x80 and the length still fit
      {"56", Noise_Bytes(56, 2)},    // the length spills into a second block
      {"63", Noise_Bytes(63, 3)},
      {"64", Noise_Bytes(64, 4)},
      {"119", Noise_Bytes(119, 5)},  // the largest that fits two blocks
      {"120", Noise_Bytes(120, 6)},
      {"5000", Noise_Bytes(5000, 7)},
  };
  for (const ShaCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Dev().Clear_Log();
    Out();
    Number digest{};
    // The length argument is in bits, not bytes.
    ASSERT_EQ(SHA256_Exec_From_Buffer(H(), c.Message.data(), static_cast<uint32_t>(c.Message.size() * 8),
                                      digest.data(), 0),
              1);
    EXPECT_EQ(digest, Reference_Sha256(c.Message));
    // Gives the expected count of block commands. For example, 120 bytes pad to 192, which is
    // three 0x0A60 writes of 0x02.
    const uint64_t blocks = Sha256_Padded_Length(c.Message.size()) / 64;
    EXPECT_EQ(Lines_Starting(Log(), kShaBlockWrite), static_cast<int>(blocks));
    // Messages of at most 1015 bytes pad to no more than 1024 (1015 + 9), and print only the
    // banner and the clear line. Of these cases only the 5000-byte one is left out.
    if (c.Message.size() < 1024 - 8) {
      EXPECT_EQ(Out(), "## SHA256-Exec_From_Buffer ##\n" + kClearLine);
    }
  }
  // 5000 bytes pad to 5056: a progress line after every 1024 bytes sent.
  EXPECT_EQ(Sha256_Padded_Length(5000), 5056u);
}

TEST_F(SecurityEngineTest, BufferProgressAndVerboseDump) {
  std::vector<uint8_t> message = Noise_Bytes(5000, 7);
  Number digest{};
  // Progress is the bytes sent over 5056, truncated: 1024 gives 20.25 (20), 2048 gives 40.5 (40),
  // 3072 gives 60.8 (60) and 4096 gives 81.0 (81). The last 960 bytes make no further line.
  ASSERT_EQ(SHA256_Exec_From_Buffer(H(), message.data(), 5000 * 8, digest.data(), 0), 1);
  EXPECT_EQ(Out(), "## SHA256-Exec_From_Buffer ##\n\r    reading...20%\r    reading...40%\r    reading...60%"
                   "\r    reading...81%" + kClearLine);

  std::vector<uint8_t> abc = Bytes_Of("abc");
  // The last argument 1 prints the padded length and five rows of eight bytes of the padded
  // buffer. "abc" becomes 61 62 63 followed by the 0x80 pad byte; the length sits beyond the 40
  // bytes shown.
  ASSERT_EQ(SHA256_Exec_From_Buffer(H(), abc.data(), 24, digest.data(), 1), 1);
  EXPECT_EQ(Out(),
            "## SHA256-Exec_From_Buffer ##\n"
            "    Modified_Length = 0x40\n"
            "    Buf00 = 61 62 63 80 - 00 00 00 00\n"
            "    Buf08 = 00 00 00 00 - 00 00 00 00\n"
            "    Buf10 = 00 00 00 00 - 00 00 00 00\n"
            "    Buf18 = 00 00 00 00 - 00 00 00 00\n"
            "    Buf20 = 00 00 00 00 - 00 00 00 00\n" + kClearLine);
  // The engine calls of a hash run untraced whatever the caller's flag.
  EXPECT_EQ(digest, Reference_Sha256(abc));
}

TEST_F(SecurityEngineTest, BufferSizeLimitsSendNothingWhenRefused) {
  // Bits is the length handed to the hash; Line is the one refusal line expected after the banner.
  struct Limit {
    uint32_t Bits;
    const char* Line;  // null: accepted
  } limits[] = {
      {8 * 3 + 1, "    BinFile_Size_Error_1\n"},
      {8 * 0xFFFB9, "    Add_Check_For_Compiler.\n"},
      {8 * 0xFFFF7, "    Add_Check_For_Compiler.\n"},
      {8 * 0xFFFF8, "    BinFile_Size_Error_2\n"},
      {8 * 0x100000, "    BinFile_Size_Error_2\n"},
      {8 * 0xFFFB8, nullptr},  // pads to exactly 1 MB
  };
  // One 1 MB noise buffer; each case hashes only its first Bits / 8 bytes.
  std::vector<uint8_t> data = Noise_Bytes(0x100000, 9);
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.Bits / 8);
    Dev().Clear_Log();
    Out();
    Number digest{};
    // Prefilled so that a refusal can be shown to leave the caller's digest untouched.
    digest.fill(0xAA);
    const int result = SHA256_Exec_From_Buffer(H(), data.data(), l.Bits, digest.data(), 0);
    if (l.Line) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Out(), std::string("## SHA256-Exec_From_Buffer ##\n") + l.Line);
      // A refused length must fail before any request reaches the device.
      EXPECT_EQ(Log(), "");
      EXPECT_EQ(digest[0], 0xAA);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(digest, Reference_Sha256(std::vector<uint8_t>(data.begin(), data.begin() + l.Bits / 8)));
      // 1 MB of padded data is 0x100000 / 64 = 16384 block commands.
      EXPECT_EQ(Lines_Starting(Log(), kShaBlockWrite), 0x100000 / 64);
    }
  }
}

TEST_F(SecurityEngineTest, FileDigestPrintsItsLinesAndKeepsItsLimits) {
  TempFolder dir;
  // Both lines are printed before any size check, so refused files still show them.
  const std::string head =
      "## SHA256-Calculate_From_BinFile ##\n"
      "    DataBuffer Size = 0x100000\n";
  // "abc": every printed line, the digest as OpenSSL has it.
  dir.Write("abc.bin", "abc");
  const std::string path = dir.File("abc.bin");
  // SHA256_Calculate_From_BinFile takes its input path from the HashFilePath setting rather than
  // from an argument.
  std::snprintf(HashFilePath, sizeof HashFilePath, "%s", path.c_str());
  Number digest{};
  ASSERT_EQ(SHA256_Calculate_From_BinFile(H(), digest.data()), 1);
  const Number expected = Reference_Sha256(Bytes_Of("abc"));
  EXPECT_EQ(digest, expected);
  EXPECT_EQ(Out(), head + "    Original Length = 0x3\n    Example 3: Input File = " + path +
                       "\n    Modified Length = 0x40\n"
                       "    Buf00 = 61 62 63 80 - 00 00 00 00\n"
                       "    Buf08 = 00 00 00 00 - 00 00 00 00\n"
                       "    Buf10 = 00 00 00 00 - 00 00 00 00\n"
                       "    Buf18 = 00 00 00 00 - 00 00 00 00\n"
                       "    Buf20 = 00 00 00 00 - 00 00 00 00\n"
                       "SHA Result" + Hex_Dump(expected));

  // The file limits sit one byte lower than the buffer's: the buffer takes 0xFFFB8 bytes, but the
  // file refuses that size. Files above 1 MB get Error 1; 0xFFFB8 up to 1 MB gets Error 2.
  struct SizeCase {
    uint32_t Size;
    const char* Tail;  // the last line; null: accepted
  } sizes[] = {
      {0xFFFB7, nullptr},
      {0xFFFB8, "    BinFile Size Error 2\n"},
      {0x100000, "    BinFile Size Error 2\n"},
      {0x100001, "    BinFile Size Error 1\n"},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.Size);
    // Seeding the noise with the size gives every case different content.
    const std::vector<uint8_t> content = Noise_Bytes(c.Size, c.Size);
    dir.Write("big.bin", As_Text(content));
    std::snprintf(HashFilePath, sizeof HashFilePath, "%s", dir.File("big.bin").c_str());
    Dev().Clear_Log();
    digest.fill(0x55);
    const int result = SHA256_Calculate_From_BinFile(H(), digest.data());
    const std::string out = Out();
    char length[64];
    std::snprintf(length, sizeof length, "    Original Length = 0x%X\n", c.Size);
    // Only the opening lines are compared here, since an accepted file goes on to print a long
    // buffer dump.
    EXPECT_EQ(out.substr(0, head.size() + std::strlen(length)), head + length);
    if (c.Tail) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out.substr(out.size() - std::strlen(c.Tail)), c.Tail);
      EXPECT_EQ(Log(), "");
      // A refused file sends nothing and leaves the digest buffer as it was.
      EXPECT_EQ(digest[0], 0x55);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(digest, Reference_Sha256(content));
    }
  }

  // No file: the default "NA", and a folder.
  for (const std::string& name : {std::string("NA"), dir.Path.string()}) {
    // Both the default "NA" path and a directory fail at the open, before any length line is
    // printed.
    std::snprintf(HashFilePath, sizeof HashFilePath, "%s", name.c_str());
    EXPECT_EQ(SHA256_Calculate_From_BinFile(H(), digest.data()), 0);
    EXPECT_EQ(Out(), "## SHA256-Calculate_From_BinFile ##\n    Hash File Path Open Error\n");
  }
}

TEST_F(SecurityEngineTest, ShaTimeOutsEndTheHash) {
  // Poll of the SHA control register 0x0A60; a stuck unit is polled 1000 times before the hash
  // gives up.
  const std::string controlRead = "read_reg C0 E0 6001 000A 0001";
  // 100 + 9 = 109 pads to 128 bytes, two blocks, so a stuck command is met at the first of them.
  std::vector<uint8_t> message = Noise_Bytes(100, 3);  // two blocks
  struct StuckCase {
    const char* Key;
    const char* Lines;
    int Blocks;
  } cases[] = {
      {"ShaStuck=start\n", "## SHA256_Init_Timeout ##\nInitial Fail\n", 0},
      {"ShaStuck=command\n", "## SHA256_Update_Timeout ##\nUpdate Fail\n", 1},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.Key);
    Restart(Engine_Text(c.Key));
    Number digest{};
    digest.fill(0x77);
    EXPECT_EQ(SHA256_Exec_From_Buffer(H(), message.data(), 800, digest.data(), 0), 0);
    EXPECT_EQ(Out(), std::string("## SHA256-Exec_From_Buffer ##\n") + c.Lines);
    EXPECT_EQ(Lines_Starting(Log(), kShaBlockWrite), c.Blocks);
    // Stuck at start: 1000 polls and no block. Stuck at command: the start's poll succeeds once,
    // then the first block's command is polled 1000 times.
    EXPECT_EQ(Lines_Starting(Log(), controlRead), c.Blocks ? 1 + 1000 : 1000);
    EXPECT_EQ(digest[0], 0x77);
  }
}

// A write that did not go through ends the hash. Each case follows an earlier hash, so that the
// unit still holds that message's state, its last block and its ready bit: hashed on, they would
// give the digest of another message.
TEST_F(SecurityEngineTest, ShaWriteThatFailedEndsTheHash) {
  const std::vector<uint8_t> earlier = Noise_Bytes(70, 9), message = Noise_Bytes(100, 3);  // two blocks each
  // A hash's request order, as the Nth values show: writes to 0x0A62 (enable), 0x0A60 (stop) and
  // 0x0A60 (start); then, per block, 32-byte writes at 0x0A00 and 0x0A20 and a command write to
  // 0x0A60. So the fourth WriteBlock is the second block's high half, and the fifth WriteReg its
  // command.
  struct WriteCase {
    const char* Name;
    sim::RequestKind Kind;
    uint32_t Nth;  // among the hash's requests of that kind
    const char* Lines;
    int BlockCommands;  // sent, the failed one among them
  } cases[] = {
      {"enable", sim::RequestKind::WriteReg, 1, "Write-Reg 0x0A62  Fail\nInitial Fail\n", 0},
      {"stop", sim::RequestKind::WriteReg, 2, "Write-Reg 0x0A60  Fail\nInitial Fail\n", 0},
      {"start", sim::RequestKind::WriteReg, 3, "Write-Reg 0x0A60  Fail\nInitial Fail\n", 0},
      {"first block, low half", sim::RequestKind::WriteBlock, 1, "Write-reg_[0x0A00] Fail\nUpdate Fail\n", 0},
      {"first block, high half", sim::RequestKind::WriteBlock, 2, "Write-reg_[0x0A20] Fail\nUpdate Fail\n", 0},
      {"first block, command", sim::RequestKind::WriteReg, 4, "Write-Reg 0x0A60  Fail\nUpdate Fail\n", 1},
      {"second block, high half", sim::RequestKind::WriteBlock, 4, "Write-reg_[0x0A20] Fail\nUpdate Fail\n", 1},
      {"second block, command", sim::RequestKind::WriteReg, 5, "Write-Reg 0x0A60  Fail\nUpdate Fail\n", 2},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restart(Engine_Text());
    Number digest{};
    // 560 bits is the 70-byte earlier message. It pads to two blocks and leaves the unit holding a
    // finished hash.
    ASSERT_EQ(SHA256_Exec_From_Buffer(H(), earlier.data(), 560, digest.data(), 0), 1);
    Out();
    Dev().Clear_Log();
    Fail_Nth(c.Kind, c.Nth);
    digest.fill(0x77);
    EXPECT_EQ(SHA256_Exec_From_Buffer(H(), message.data(), 800, digest.data(), 0), 0);
    EXPECT_EQ(Out(), std::string("## SHA256-Exec_From_Buffer ##\n") + c.Lines);
    EXPECT_EQ(Lines_Starting(Log(), kShaBlockWrite), c.BlockCommands);
    // The digest lives at 0x0A40 (wValue 0x4003, wIndex 0x000A); none of these failures may read
    // it.
    EXPECT_EQ(Lines_Starting(Log(), "read_block C0 E0 4003 000A"), 0);  // no digest read
    Number untouched;
    untouched.fill(0x77);
    EXPECT_EQ(digest, untouched);
  }
}

TEST_F(SecurityEngineTest, MonteCarloCheckpointMatchesTheReference) {
  Number seed = Hex_Number("6d1e72ad03ddeb5de891e572e2396f8da015d899ef0e79503152d6010a3fe691");
  // Reference chain: three copies of the seed, then each step hashes the 96 bytes of the last
  // three digests and shifts the window.
  Number md[3] = {seed, seed, seed};
  // i runs from 3 to 1002, i.e. 1000 steps; md[2] after the last step is the checkpoint the device
  // must give.
  for (int i = 3; i < 1003; ++i) {
    std::vector<uint8_t> m;
    for (const Number& part : md) m.insert(m.end(), part.begin(), part.end());
    md[0] = md[1];
    md[1] = md[2];
    md[2] = Reference_Sha256(m);
  }
  Number out{};
  // A flag of 0 runs the loop; the device version must match the reference after the same 1000
  // steps.
  SHA256_MCT_Inner_Loop(H(), 0, seed.data(), out.data());
  EXPECT_EQ(out, md[2]);
  // Each step is one buffer hash, so the output is exactly 1000 copies of the banner and the clear
  // line.
  std::string one = "## SHA256-Exec_From_Buffer ##\n" + kClearLine, all;
  for (int i = 0; i < 1000; ++i) all += one;
  EXPECT_EQ(Out(), all);

  // Skipped: nothing printed, sent or changed.
  Dev().Clear_Log();
  Number untouched = out;
  // A flag of 1 makes both calls return before any output or request, and the caller's buffers
  // keep their values.
  SHA256_MCT_Inner_Loop(H(), 1, seed.data(), out.data());
  Run_Monte_Carlo_Test_100_Cycles(H(), 1, seed.data());
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(seed, Hex_Number("6d1e72ad03ddeb5de891e572e2396f8da015d899ef0e79503152d6010a3fe691"));
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Log(), "");
}

// ---------------------------------------------------------------------------------------------
// ECC unit

const Number kA = Hex_Number("8f3a1c55d0e2b7a9641e0c3d2b5f7a6e9d8c7b6a5f4e3d2c1b0a998877665544");
const Number kB = Hex_Number("1234567890abcdeffedcba0987654321a5a5a5a55a5a5a5a0f0f0f0ff0f0f0f0");
// All ones is larger than the curve order, so results must come back reduced.
const Number kAboveN = Hex_Number("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");

TEST_F(SecurityEngineTest, ModularCommandsMatchOpenSsl) {
  ReferenceCurve ref;
  using Fn = int (*)(WINUSB_INTERFACE_HANDLE, const uint8_t*, const uint8_t*, uint8_t*, uint8_t);
  struct ModCase {
    const char* Name;
    Fn Two;  // null: the inverse
    ReferenceCurve::Op Op;
    Number A, B;
  } cases[] = {
      {"add", Modul_Add, ReferenceCurve::Add, kA, kB},
      {"add above n", Modul_Add, ReferenceCurve::Add, kAboveN, kAboveN},
      {"sub", Modul_Sub, ReferenceCurve::Sub, kB, kA},
      {"mult", Modul_Mult, ReferenceCurve::Mul, kA, kB},
      {"mult above n", Modul_Mult, ReferenceCurve::Mul, kAboveN, kB},
      {"inv", nullptr, ReferenceCurve::Inv, kA, {}},
      {"inv of 0", nullptr, ReferenceCurve::Inv, {}, {}},  // the engine answers 0
  };
  for (const ModCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Number out{};
    out.fill(0xCC);
    // A null Two means the case is the one-operand inverse, which has its own signature.
    const int result = c.Two ? c.Two(H(), c.A.data(), c.B.data(), out.data(), 0)
                             : Modul_INV(H(), c.A.data(), out.data(), 0);
    EXPECT_EQ(result, 1);
    // The reference computes the same operation modulo the curve order with OpenSSL; B is ignored
    // for the inverse.
    EXPECT_EQ(out, ref.Mod(c.Op, c.A, c.B));
  }
  // With the trace flag 0, none of the commands prints anything.
  EXPECT_EQ(Out(), "");
}

TEST_F(SecurityEngineTest, PointCommandsMatchOpenSsl) {
  ReferenceCurve ref;
  // The reference curve's base point: multiplying it by kA on the engine must give the same point
  // as ref.Combine(kA).
  const Number gx = Hex_Number("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
  const Number gy = Hex_Number("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  // P = kA·G and Q = kB·G, computed by the reference.
  const auto p = ref.Combine(kA);
  const auto q = ref.Combine(kB);
  Number x{}, y{};
  ASSERT_EQ(ECC_Mult(H(), gx.data(), gy.data(), kA.data(), x.data(), y.data(), 0), 1);
  EXPECT_EQ(std::make_pair(x, y), p);
  // Scalar multiplication from a point other than G: kB·P is checked against the reference.
  ASSERT_EQ(ECC_Mult(H(), p.first.data(), p.second.data(), kB.data(), x.data(), y.data(), 0), 1);
  EXPECT_EQ(std::make_pair(x, y), ref.Combine(kB, &p.first, &p.second));
  ASSERT_EQ(ECC_Add(H(), p.first.data(), p.second.data(), q.first.data(), q.second.data(), x.data(), y.data(), 0), 1);
  EXPECT_EQ(std::make_pair(x, y), ref.Sum(p.first, p.second, q.first, q.second));

  // The point at infinity comes back as (0, 0): n * G, P + (-P); and (0, 0) is taken as it.
  Number n = ReferenceCurve::To(ref.Order());
  ASSERT_EQ(ECC_Mult(H(), gx.data(), gy.data(), n.data(), x.data(), y.data(), 0), 1);
  EXPECT_EQ(std::make_pair(x, y), (std::pair<Number, Number>{}));
  // -P is (n - kA)·G, so P + (-P) must also give (0, 0).
  const auto minusP = ref.Combine(ref.Mod(ReferenceCurve::Sub, n, kA));
  ASSERT_EQ(ECC_Add(H(), p.first.data(), p.second.data(), minusP.first.data(), minusP.second.data(), x.data(),
                    y.data(), 0), 1);
  EXPECT_EQ(std::make_pair(x, y), (std::pair<Number, Number>{}));
  const Number zero{};
  // (0, 0) given as an input acts as the identity: O + Q = Q.
  ASSERT_EQ(ECC_Add(H(), zero.data(), zero.data(), q.first.data(), q.second.data(), x.data(), y.data(), 0), 1);
  EXPECT_EQ(std::make_pair(x, y), q);
  EXPECT_EQ(Out(), "");
}

TEST_F(SecurityEngineTest, ModularCommandRequestsInTheirOrder) {
  Number out{};
  // The inverse is the one-operand case: one 32-byte write at 0x0900 and one 32-byte read at
  // 0x09C0.
  ASSERT_EQ(Modul_INV(H(), kA.data(), out.data(), 0), 1);
  // Enable, clear and its poll, the operand, the command and its poll, the result; the
  // engine's numbers never stand in the log.
  EXPECT_EQ(Log(),
            "read_reg C0 E0 6201 000A 0001 < 00\n"
            "write_reg 40 E0 6202 000A 0001 > 01\n"
            "write_reg 40 E0 9002 0009 0001 > 00\n"
            "read_reg C0 E0 9501 0009 0001 < 01\n"
            "write_block 40 E0 0004 0009 0020 > withheld\n"
            "write_reg 40 E0 9002 0009 0001 > 05\n"
            "read_reg C0 E0 9501 0009 0001 < 00\n"
            "read_reg C0 E0 9501 0009 0001 < 01\n"
            "read_block C0 E0 C003 0009 0020 < withheld\n");
  Dev().Clear_Log();
  // A point add writes four operands at 0x0900, 0x0920, 0x0940 and 0x0960, and reads X at 0x09C0
  // and Y at 0x09E0.
  ASSERT_EQ(ECC_Add(H(), kA.data(), kB.data(), kA.data(), kB.data(), out.data(), out.data(), 0), 1);
  std::vector<std::string> blocks;
  for (const sim::LogEntry& e : Dev().Log())
    if (e.Kind == sim::RequestKind::WriteBlock || e.Kind == sim::RequestKind::ReadBlock)
      blocks.push_back(sim::Log_Text(e));
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "write_block 40 E0 0004 0009 0020 > withheld", "write_block 40 E0 2004 0009 0020 > withheld",
                        "write_block 40 E0 4004 0009 0020 > withheld", "write_block 40 E0 6004 0009 0020 > withheld",
                        "read_block C0 E0 C003 0009 0020 < withheld", "read_block C0 E0 E003 0009 0020 < withheld"}));
}

TEST_F(SecurityEngineTest, VerboseCommandShowsItsBannerAndTrace) {
  Number out{};
  ASSERT_EQ(Modul_Add(H(), kA.data(), kB.data(), out.data(), 1), 1);
  const std::string text = Out();
  // The first 56 characters are the banner, the enable-register read and the start of the first
  // write trace.
  EXPECT_EQ(text.substr(0, 56), "## Modul-Add ##\n    Read-Reg 0x0A62 = 0x00\n    Write-Reg");
  char line[64];
  // With the flag set, operand bytes are traced one by one; the first byte of B is at 0x0920.
  std::snprintf(line, sizeof line, "    Write-reg_[0x0920] = 0x%02X\n", kB[0]);
  EXPECT_NE(text.find(line), std::string::npos);
  // The last result byte, out[31], is read from 0x09C0 + 31 = 0x09DF.
  std::snprintf(line, sizeof line, "    Read-reg [0x09DF] = 0x%02X\n", out[31]);
  EXPECT_NE(text.find(line), std::string::npos);
}

using EccCall = int (*)(WINUSB_INTERFACE_HANDLE, uint8_t*);
// Call receives a 64-byte buffer and uses bytes 0 to 31 for X and 32 to 63 for Y. Timeout is the
// line expected when the command poll times out.
struct EccTimeoutCase {
  const char* Name;
  EccCall Call;
  const char* Timeout;
};
const EccTimeoutCase kEccTimeouts[] = {
    {"mult", [](WINUSB_INTERFACE_HANDLE h, uint8_t* o) { return ECC_Mult(h, kA.data(), kB.data(), kA.data(), o, o + 32, 0); },
     "## ECC_Mult_TOUT ##\n"},
    {"add", [](WINUSB_INTERFACE_HANDLE h, uint8_t* o) { return ECC_Add(h, kA.data(), kB.data(), kA.data(), kB.data(), o, o + 32, 0); },
     "## ECC_Add_TOUT ##\n"},
    {"mod add", [](WINUSB_INTERFACE_HANDLE h, uint8_t* o) { return Modul_Add(h, kA.data(), kB.data(), o, 0); },
     "## ECC_Mod_Add_TOUT ##\n"},
    {"mod sub", [](WINUSB_INTERFACE_HANDLE h, uint8_t* o) { return Modul_Sub(h, kA.data(), kB.data(), o, 0); },
     "## ECC_Mod_Sub_TOUT ##\n"},
    {"mod inv", [](WINUSB_INTERFACE_HANDLE h, uint8_t* o) { return Modul_INV(h, kA.data(), o, 0); },
     "## ECC_Mod_INV_TOUT ##\n"},
    {"mod mult", [](WINUSB_INTERFACE_HANDLE h, uint8_t* o) { return Modul_Mult(h, kA.data(), kB.data(), o, 0); },
     "## ECC_Mod_Mul_TOUT ##\n"},
};

TEST_F(SecurityEngineTest, EccTimeOutsLeaveTheOutputs) {
  // InitTimesOut marks a setup whose clear is never acknowledged, so every command stops at the
  // initial time-out line.
  struct Setup {
    std::string Text;
    bool InitTimesOut;
  } setups[] = {
      {Engine_Text("EccStuck=start\n"), true},
      {TransportBench::Device_Text(), true},  // a chip without the engine
      {Engine_Text("EccStuck=command\n"), false},
  };
  for (const Setup& s : setups) {
    Restart(s.Text);
    for (const EccTimeoutCase& c : kEccTimeouts) {
      SCOPED_TRACE(std::string(c.Name) + (s.InitTimesOut ? ", at the clear" : ", at the command"));
      Dev().Clear_Log();
      uint8_t out[64];
      std::memset(out, 0x99, sizeof out);
      EXPECT_EQ(c.Call(H(), out), 0);
      EXPECT_EQ(Out(), s.InitTimesOut ? "## ECDSA_IP_Initial_TOUT ##\n" : c.Timeout);
      // A stuck clear costs 1000 status polls. A stuck command costs one successful clear poll
      // plus 1000 command polls.
      EXPECT_EQ(Lines_Starting(Log(), kEccStatusRead), s.InitTimesOut ? 1000 : 1 + 1000);
      if (s.InitTimesOut) {
        EXPECT_EQ(Lines_Starting(Log(), "write_block"), 0);
        // Only the clear write goes out before the time-out: no operand and no command.
        EXPECT_EQ(Lines_Starting(Log(), "write_reg 40 E0 9002 0009 0001"), 1);
      }
      EXPECT_EQ(Lines_Starting(Log(), "read_block"), 0);
      // A time-out leaves all 64 output bytes at 0x99.
      for (uint8_t b : out) ASSERT_EQ(b, 0x99);
    }
  }
}

TEST_F(SecurityEngineTest, FailedReadsAreNoResultAndSetNoGuessedBits) {
  // A failed X read is no result, even when the Y read after it works.
  Fail_Nth(sim::RequestKind::ReadBlock, 1);
  Number x{}, y{};
  x.fill(0x99);
  EXPECT_EQ(ECC_Mult(H(), kA.data(), kB.data(), kA.data(), x.data(), y.data(), 0), 0);
  EXPECT_EQ(Out(), "Read-Reg [0x09C0] Fail\n");
  EXPECT_EQ(x[0], 0x99);
  // The Y read at 0x09E0 is still made after the X read fails; the call fails anyway and X keeps
  // 0x99.
  EXPECT_EQ(Lines_Starting(Log(), "read_block C0 E0 E003"), 1);

  // An enable register that cannot be read is not written with a guess: the unit stays off.
  Restart(Engine_Text());
  // The first register read of a command is the read of enable register 0x0A62.
  Fail_Nth(sim::RequestKind::ReadReg, 1);
  EXPECT_EQ(Modul_Add(H(), kA.data(), kB.data(), x.data(), 0), 0);
  EXPECT_EQ(Out(), "Read-Reg 0x0A62 Fail\n## ECDSA_IP_Initial_TOUT ##\n");
  // 0x6202 is the write to 0x0A62; without the value it read, the code writes nothing and then
  // reports the initial time-out.
  EXPECT_EQ(Lines_Starting(Log(), "write_reg 40 E0 6202"), 0);
}

// A write that did not go through fails the command before it starts: the engine would answer
// from the numbers an earlier command left in its registers, or with that command's done bit.
TEST_F(SecurityEngineTest, EccWriteThatFailedFailsTheCommand) {
  struct WriteCase {
    const char* Name;
    sim::RequestKind Kind;
    uint32_t Nth;
    const char* Line;
  } cases[] = {
      {"enable", sim::RequestKind::WriteReg, 1, "Write-Reg 0x0A62  Fail\n"},
      {"clear", sim::RequestKind::WriteReg, 2, "Write-Reg 0x0990  Fail\n"},
      {"operand A", sim::RequestKind::WriteBlock, 1, "Write-reg_[0x0900] Fail\n"},
      {"operand B", sim::RequestKind::WriteBlock, 2, "Write-reg_[0x0920] Fail\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restart(Engine_Text());
    Number out{};
    // A successful add first, so the operand registers and the done bit hold what that command
    // left.
    ASSERT_EQ(Modul_Add(H(), kAboveN.data(), kAboveN.data(), out.data(), 0), 1);
    Dev().Clear_Log();
    Fail_Nth(c.Kind, c.Nth);
    out.fill(0xCC);
    EXPECT_EQ(Modul_Add(H(), kA.data(), kB.data(), out.data(), 0), 0);
    EXPECT_EQ(Out(), c.Line);
    // 03 is the byte written to 0x0990 to start the add in this test; it must never be sent after
    // a failed write.
    EXPECT_EQ(Lines_Starting(Log(), "write_reg 40 E0 9002 0009 0001 > 03"), 0);  // never started
    EXPECT_EQ(Lines_Starting(Log(), "read_block"), 0);
    Number untouched;
    untouched.fill(0xCC);
    EXPECT_EQ(out, untouched);
  }
}

// ---------------------------------------------------------------------------------------------
// Random generator

TEST_F(SecurityEngineTest, RandomBytesComeInPiecesFromTheLastRegisterDown) {
  Restart(TransportBench::Device_Text());  // no engine: the data registers hold what is put there
  // Registers REG_TRNG_DATA to +3 get 0x44, 0x33, 0x22 and 0x11. A device without the engine keeps
  // them for every draw.
  for (int i = 0; i < 4; ++i) Dev().Set_Reg(static_cast<uint16_t>(REG_TRNG_DATA + i), static_cast<uint8_t>(0x44 - 0x11 * i));
  uint8_t out[32];
  std::memset(out, 0xEE, sizeof out);
  // A count of 0 prints only the banner (the trace flag is 1, with no newline), sends nothing and
  // returns 0.
  EXPECT_EQ(Get_TRNG(H(), out, 0, 1), 0);
  EXPECT_EQ(Out(), "## Get-TRNG ##");
  EXPECT_EQ(Log(), "");

  // 6 bytes come as a piece of 4 and a piece of 2, each read downward from 0x0A67. They give 11 22
  // 33 44, then 11 22, and byte 7 keeps 0xEE.
  ASSERT_EQ(Get_TRNG(H(), out, 6, 0), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0xEE}));
  EXPECT_EQ(Log(),
            "read_reg C0 E0 6201 000A 0001 < 00\n"
            "write_reg 40 E0 6202 000A 0001 > 04\n"
            "write_reg 40 E0 6102 000A 0001 > 01\n"
            "write_reg 40 E0 6102 000A 0001 > 00\n"
            "read_block_desc C0 E0 6705 000A 0004 < withheld\n"
            "read_reg C0 E0 6201 000A 0001 < 04\n"
            "write_reg 40 E0 6202 000A 0001 > 04\n"
            "write_reg 40 E0 6102 000A 0001 > 01\n"
            "write_reg 40 E0 6102 000A 0001 > 00\n"
            "read_block_desc C0 E0 6705 000A 0002 < withheld\n");

  Dev().Clear_Log();
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(Get_TRNG(H(), out, 32, 0), 1);
  // 32 bytes are eight pieces of 4, each with its own enable, arm and start.
  EXPECT_EQ(Lines_Starting(Log(), "read_block_desc C0 E0 6705 000A 0004 < withheld"), 8);
  for (int piece = 0; piece < 8; ++piece)
    EXPECT_EQ(std::vector<uint8_t>(out + 4 * piece, out + 4 * piece + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

  // A piece that fails makes the result 0 and keeps its positions; the later pieces still come.
  std::memset(out, 0xEE, sizeof out);
  Fail_Nth(sim::RequestKind::ReadBlockDesc, 2);
  EXPECT_EQ(Get_TRNG(H(), out, 12, 0), 0);
  EXPECT_EQ(Out(), "Read-reg [0x0A67] Fail\n");
  // The second piece's read fails, so bytes 4 to 7 keep 0xEE; the third piece still fills bytes 8
  // to 11.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x22, 0x33, 0x44}));
}

// A piece whose enable or start did not go through would hand out the bytes the data registers
// still hold from the piece before (after an earlier draw), or their zeros (on a generator never
// enabled, whose enable register could not be read): the draw fails.
TEST_F(SecurityEngineTest, RandomPieceWithAFailedWriteFails) {
  struct WriteCase {
    const char* Name;
    sim::RequestKind Kind;
    uint32_t Nth;  // among the draw's requests of that kind
    const char* Line;
    // With an earlier draw, the data registers still hold that draw's last bytes when the failing
    // draw starts.
    bool EarlierDraw;
  } cases[] = {
      {"first enable", sim::RequestKind::WriteReg, 1, "Write-Reg 0x0A62  Fail\n", true},
      {"first arm", sim::RequestKind::WriteReg, 2, "Write-Reg 0x0A61  Fail\n", true},
      {"first start", sim::RequestKind::WriteReg, 3, "Write-Reg 0x0A61  Fail\n", true},
      {"second enable", sim::RequestKind::WriteReg, 4, "Write-Reg 0x0A62  Fail\n", true},
      {"second start", sim::RequestKind::WriteReg, 6, "Write-Reg 0x0A61  Fail\n", true},
      {"first enable read, never enabled", sim::RequestKind::ReadReg, 1, "Read-Reg 0x0A62 Fail\n", false},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restart(Engine_Text());
    uint8_t out[8];
    if (c.EarlierDraw) {
      // The earlier 8-byte draw leaves the generator enabled and its data registers filled.
      ASSERT_EQ(Get_TRNG(H(), out, 8, 0), 1);
    }
    Fail_Nth(c.Kind, c.Nth);
    // 8 bytes are two pieces of 4: requests 1 to 3 and 4 to 6 of the WriteReg kind.
    EXPECT_EQ(Get_TRNG(H(), out, 8, 0), 0);
    EXPECT_EQ(Out(), c.Line);
  }
}

TEST_F(SecurityEngineTest, GeneratorRepeatsFromItsSeed) {
  // Each draw restarts the simulated device, so its generator begins again from the configured
  // seed.
  auto draw = [&](const std::string& text) {
    Restart(text);
    std::vector<uint8_t> bytes(64);
    EXPECT_EQ(Get_TRNG(H(), bytes.data(), 32, 0), 1);
    EXPECT_EQ(Get_TRNG(H(), bytes.data() + 32, 32, 0), 1);
    return bytes;
  };
  const std::vector<uint8_t> first = draw(Engine_Text("TrngSeed=5\n"));
  // The two 32-byte halves differ, so the generator moves on between draws instead of repeating
  // one piece.
  EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + 32), std::vector<uint8_t>(first.begin() + 32, first.end()));
  EXPECT_EQ(draw(Engine_Text("TrngSeed=5\n")), first);
  // Another seed gives another sequence, so the seed really drives the output.
  EXPECT_NE(draw(Engine_Text("TrngSeed=6\n")), first);
}

// ---------------------------------------------------------------------------------------------
// Request log and trace

TEST_F(SecurityEngineTest, LogWithholdsOnlyTheEnginesNumbers) {
  // Only the first byte is 0x5A, so " 5A" shows up in the log only when written data is printed.
  uint8_t block[32] = {0x5A};
  struct LogCase {
    uint16_t Reg;
    uint8_t Count;
    bool Descending;
    bool Withheld;
  } cases[] = {
      {REG_ECC_OPERAND_A, 32, false, true},
      {REG_ECC_OPERAND_D + 31, 1, false, true},
      {REG_ECC_RESULT_X - 32, 32, false, false},  // 0x09A0 to 0x09BF
      {REG_ECC_RESULT_X - 31, 32, false, true},   // reaches 0x09C0
      {REG_ECC_RESULT_Y + 31, 1, false, true},
      {REG_SHA_INPUT_LO, 32, false, false},
      {REG_SHA_DIGEST, 32, false, false},
      {REG_HW_VERIFY_RESULT, 1, false, false},
      {REG_TRNG_DATA_LAST, 4, true, true},
      {REG_TRNG_DATA - 1, 1, true, false},
      {REG_TRNG_DATA + 4 + 3, 4, true, false},   // 0x0A68 down to 0x0A6B... above the data
      {REG_TRNG_DATA + 4 + 3, 5, true, true},    // down to 0x0A67
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.Reg);
    Dev().Clear_Log();
    // Descending reads exercise the random-data window; the other cases are block writes.
    if (c.Descending) Read_Reg_Block_Desc(H(), c.Reg, block, c.Count, 0);
    else Write_Reg_Block(H(), c.Reg, block, c.Count, 0);
    const std::string line = Log();
    EXPECT_EQ(line.find("withheld") != std::string::npos, c.Withheld) << line;
    // Write data is printed only when not withheld; a read's line carries the device's bytes,
    // never this buffer's 0x5A.
    EXPECT_EQ(line.find(" 5A") != std::string::npos, !c.Withheld && !c.Descending) << line;
  }
}

TEST_F(SecurityEngineTest, SecretScopeSilencesTheTraceButNotTheFailures) {
  uint8_t block[32] = {0x5A, 0x3C};
  // Outside any scope, the trace flag prints every byte, including those at non-secret registers.
  Write_Reg_Block(H(), REG_SHA_INPUT_LO, block, 2, 1);
  EXPECT_EQ(Out(), "    Write-reg_[0x0A00] = 0x5A\n    Write-reg_[0x0A01] = 0x3C\n");
  {
    // While this object lives, traced requests print nothing, whatever the register.
    SecretRequestScope secret;
    uint8_t value = 0;
    EXPECT_EQ(Write_Reg_Block(H(), REG_ECC_OPERAND_A, block, 32, 1), 1);
    EXPECT_EQ(Read_Reg_Block(H(), REG_ECC_OPERAND_A, block, 32, 1), 1);
    EXPECT_EQ(Read_Reg(H(), REG_ECC_OPERAND_A, &value, 1), 1);
    EXPECT_EQ(Write_Reg(H(), REG_ECC_OPERAND_A, 0x5A, 1), 1);
    EXPECT_EQ(Out(), "");
    // Failures still print, even inside the scope.
    Fail_Nth(sim::RequestKind::WriteBlock, 1);
    EXPECT_EQ(Write_Reg_Block(H(), REG_ECC_OPERAND_A, block, 32, 1), 0);
    EXPECT_EQ(Out(), "Write-reg_[0x0900] Fail\n");
  }
  // After the scope closes, tracing resumes.
  Write_Reg(H(), REG_SHA_INPUT_LO, 0x11, 1);
  EXPECT_EQ(Out(), "    Write-Reg 0x0A00 = 0x11\n");
}

TEST(SecuritySimFile, EngineKeysAreChecked) {
  struct KeyCase {
    const char* Line;
    const char* Error;  // null: taken
  } cases[] = {
      {"TrngSeed=0x123456789ABCDEF0", nullptr},
      {"TrngSeed=seed", "line 4: TrngSeed: a 64-bit number"},
      {"EccStuck=command", nullptr},
      {"EccStuck=maybe", "line 4: EccStuck: start, command or no"},
      {"ShaStuck=Start", nullptr},
      {"ShaStuck=1", "line 4: ShaStuck: start, command or no"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    const bool ok = sim::Parse_Sim_Text(std::string("[D]\nVid=1\nPid=2\n") + c.Line + "\n", "", &devices, &error);
    // Parsing succeeds exactly when the case expects no error.
    EXPECT_EQ(ok, c.Error == nullptr);
    if (c.Error) {
      EXPECT_EQ(error, c.Error);
    }
  }
}

}  // namespace
