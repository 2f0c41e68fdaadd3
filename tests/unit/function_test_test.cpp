/*
 * Tests the Function_Test dispatcher, plus I2C_Test and I2C_WriteCmd, by checking the printed text
 * and the simulator's request log. Host tests pass a null handle and capture printing into out_.
 * Device tests open a SimBench whose two SPI flashes are filled with Put. They run a test number,
 * then compare bench_.Out and Log(). Faults are injected by request kind and ordinal. Table-driven
 * cases call TearDown and then Open, so each case starts on a fresh device with no faults left
 * over.
 */
#include "flows/function_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "protocol/register_map.h"
#include "security_bench.h"
#include "sim_bench.h"
#include "temp_folder.h"
#include "transport/vendor_request.h"

namespace {

using sim::RequestKind;

// Formats one unsigned value with a printf-style format; snprintf cuts anything past 63
// characters.
std::string Hex(const char* format, unsigned value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The tests that need no device, called as the run flow calls them: without a handle.
class HostFunctionTest : public ::testing::Test {
 protected:
  // Reset runs both here and in TearDown because these tests assign process globals such as
  // DbgMsg, TextFilePath and UnlockKeyFile.
  void SetUp() override {
    Reset_Process_State();
    Print_Set_Sink(Bench_Capture_Print, &out_);
  }
  void TearDown() override { Reset_Process_State(); }
  std::string out_;
};

// The checksum is printed for Test_a and for Test_b. The expected trace fits a carry fold: 0x3A66D
// becomes 0xA66D + 0x3 = 0xA670, and 0xFFFF - 0xA670 = 0x598F.
TEST_F(HostFunctionTest, ChecksumSelfTestBothWays) {
  EXPECT_EQ(Function_Test(nullptr, 3), 1);
  EXPECT_EQ(out_, "Function_Test_0x03\n---------- IPV4_Test ----------\n    Test_a: 0x598F\n    Test_b: 0x598F\n\n");

  out_.clear();
  // With DbgMsg set, each of the two computations prints its three intermediate lines first, so
  // the trace appears twice.
  DbgMsg = 1;
  const std::string trace =
      "    Temp1    CheckSum = 0x3A66D\n    Temp2    CheckSum = 0xA670\n    Final    CheckSum = 0x598F\n";
  EXPECT_EQ(Function_Test(nullptr, 3), 1);
  EXPECT_EQ(out_, "Function_Test_0x03\n---------- IPV4_Test ----------\n" + trace + "    Test_a: 0x598F\n" + trace +
                      "    Test_b: 0x598F\n\n");
}

// The file holds "abc\n", but the reported length is 3, so the trailing newline is not encoded.
// The three bytes become the four characters "YWJj", and test 2 turns them back.
TEST_F(HostFunctionTest, Base64AndCoefficientTestsThroughTheDispatcher) {
  TempFolder folder;
  folder.Write("text.txt", "abc\n");
  // TextFilePath is a fixed buffer; snprintf truncates a longer path.
  std::snprintf(TextFilePath, sizeof TextFilePath, "%s", folder.File("text.txt").c_str());
  const std::string path = "    Text File Path:  \"" + folder.File("text.txt") + "\"\n";
  EXPECT_EQ(Function_Test(nullptr, 1), 1);
  EXPECT_EQ(out_, "Function_Test_0x01\n    Text File To Base64 Encode:\n" + path +
                      "    Length = 3\nYWJj\n    Final_Output_Length = 4\n");

  out_.clear();
  folder.Write("text.txt", "YWJj\n");
  EXPECT_EQ(Function_Test(nullptr, 2), 1);
  EXPECT_EQ(out_, "Function_Test_0x02\n    Base64 File To Text Decode:\n" + path +
                      "    Length = 4\nabc\n    Final_Output_Length = 3\n");

  out_.clear();
  // A path that names no file makes test 1 return 0.
  std::snprintf(TextFilePath, sizeof TextFilePath, "%s", folder.File("none.txt").c_str());
  EXPECT_EQ(Function_Test(nullptr, 1), 0);
  EXPECT_NE(out_.find("  Text File Open Error!\n"), std::string::npos) << out_;

  // Client 3's set from the key file; the test keys map no two inputs to one output.
  out_.clear();
  std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s", KESTRIVON_TEST_DATA "/test_unlock.key");
  EXPECT_EQ(Function_Test(nullptr, 4), 1);
  EXPECT_EQ(out_.rfind("Function_Test_0x04\n---------- Coeficient_Test,  Client 3 ----------\n", 0), 0u) << out_;
  EXPECT_NE(out_.find("    ---- hit = 0x0000 ----\n"), std::string::npos);

  out_.clear();
  // An empty key file path makes test 4 fail with 0.
  UnlockKeyFile[0] = '\0';
  EXPECT_EQ(Function_Test(nullptr, 4), 0);
}

// A device with a flash on each SPI port, opened; the request log starts empty.
class DeviceFunctionTest : public ::testing::Test {
 protected:
  // The second flash is half the first: 0x40000 against 0x80000 bytes. The extra keys are appended
  // inside the same [Device1] section.
  void Open(const std::string& extra = "") {
    bench_.Open("[Device1]\nChip=0x0107\nVid=0x3B29\nPid=0x0101\nFlashSize=0x80000\nFlash2Size=0x40000\n" + extra,
                "");
    bench_.Dev->Clear_Log();
    bench_.Out.clear();
  }
  void SetUp() override { Open(); }
  void TearDown() override { bench_.Close(); }

  int Run(uint8_t number) { return Function_Test(bench_.Handle(), number); }
  std::string Log() const { return bench_.Dev->Log_Text(); }
  uint32_t Requests() const { return static_cast<uint32_t>(bench_.Dev->Log().size()); }
  // The caller keeps address plus size within that port's flash size; the copy checks no bounds.
  void Put(int port, uint32_t address, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), bench_.Dev->Flash_Bytes(port).begin() + address);
  }
  // Elapsed microseconds from this clock bound the waits the tests expect.
  uint64_t Now() const { return Clock_Now_Us(); }

  SimBench bench_;
};

// Each unknown number prints its two-digit hex and the handle, returns 0 and sends no request. The
// pointer is cut to unsigned before %X, as the expected line needs.
TEST_F(DeviceFunctionTest, UnknownNumbersShowTheHandleAndSendNothing) {
  const std::string handle = Hex("dev_handle = %X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(bench_.Handle())));
  for (unsigned number : {0x00u, 0x05u, 0x7Fu, 0x8Eu, 0x8Fu, 0x93u, 0xFFu}) {
    bench_.Out.clear();
    EXPECT_EQ(Run(static_cast<uint8_t>(number)), 0) << number;
    EXPECT_EQ(bench_.Out, Hex("Function_Test_0x%02X\n", number) + handle);
  }
  EXPECT_EQ(Requests(), 0u);
  bench_.Out.clear();
  EXPECT_EQ(Function_Test(nullptr, 0x8F), 0);
  EXPECT_EQ(bench_.Out, "Function_Test_0x8F\ndev_handle = 0\n");
}

// 0x81 and 0x80 write 01 and 00 to register 002B; 0x82 reads four bytes at three fixed addresses
// from whichever port is selected. The log shows each address split into two fields. For 0x021003,
// the low byte goes above 03 in the first field (0303), and the rest shifts down into the second
// (0210).
TEST_F(DeviceFunctionTest, SpiPortSelectionAndReads) {
  Put(0, 0x000000, {0x10, 0x11, 0x12, 0x13});
  Put(0, 0x002111, {0x20, 0x21, 0x22, 0x23});
  Put(0, 0x021003, {0x30, 0x31, 0x32, 0x33});
  Put(1, 0x000000, {0xA0, 0xA1, 0xA2, 0xA3});
  Put(1, 0x002111, {0xB0, 0xB1, 0xB2, 0xB3});
  Put(1, 0x021003, {0xC0, 0xC1, 0xC2, 0xC3});
  const std::string secondPort =
      "\t Read_Addr_0x000000 = A0,A1,A2,A3\n\t Read_Addr_0x002111 = B0,B1,B2,B3\n\t Read_Addr_0x021003 = C0,C1,C2,C3\n";
  const std::string firstPort =
      "\t Read_Addr_0x000000 = 10,11,12,13\n\t Read_Addr_0x002111 = 20,21,22,23\n\t Read_Addr_0x021003 = 30,31,32,33\n";

  EXPECT_EQ(Run(0x81), 1);
  EXPECT_EQ(Run(0x82), 1);
  EXPECT_EQ(Run(0x80), 1);
  EXPECT_EQ(Run(0x82), 1);
  EXPECT_EQ(bench_.Out, "Function_Test_0x81\n    SCYIC_2nd_SPI_Test, Function: 0x81\n    Select_2nd_SPI\n"
                        "Function_Test_0x82\n    SCYIC_2nd_SPI_Test, Function: 0x82\n" + secondPort +
                        "Function_Test_0x80\n    SCYIC_2nd_SPI_Test, Function: 0x80\n    Select_1st_SPI\n"
                        "Function_Test_0x82\n    SCYIC_2nd_SPI_Test, Function: 0x82\n" + firstPort);
  EXPECT_EQ(Log(),
            "write_reg 40 E0 FD02 002B 0001 > 01\n"
            "spi_read C0 C4 0003 0000 0004 < A0 A1 A2 A3\n"
            "spi_read C0 C4 1103 0021 0004 < B0 B1 B2 B3\n"
            "spi_read C0 C4 0303 0210 0004 < C0 C1 C2 C3\n"
            "write_reg 40 E0 FD02 002B 0001 > 00\n"
            "spi_read C0 C4 0003 0000 0004 < 10 11 12 13\n"
            "spi_read C0 C4 1103 0021 0004 < 20 21 22 23\n"
            "spi_read C0 C4 0303 0210 0004 < 30 31 32 33\n");
}

// A failed read still prints its line, and the result comes only from the third read.
TEST_F(DeviceFunctionTest, SpiReadsPrintTheirLinesAlsoWhenTheyFail) {
  struct Case {
    const char* name;
    std::vector<uint32_t> failing;  // which of the three reads fail
    int result;                     // the third read's
  };
  const Case cases[] = {
      {"all three", {1, 2, 3}, 0},
      {"only the third", {3}, 0},
      {"only the first", {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the bench drops the previous case's faults and flash contents.
    TearDown();
    Open();
    Put(0, 0x002111, {0x20, 0x21, 0x22, 0x23});
    // Each fault stalls the nth SpiRead, counting from 1.
    for (uint32_t n : c.failing) bench_.Dev->Add_Request_Fault({RequestKind::SpiRead, n, sim::Outcome::Stall});
    EXPECT_EQ(Run(0x82), c.result);
    const std::string out = bench_.Out;
    // A failed read leaves the buffer as the last read (or the preset 0x55) filled it.
    const bool first = c.failing.front() == 1;
    // Nothing is put at address 0, so a successful first read returns the flash's FF bytes.
    const std::string line1 = first ? "\t Read_Addr_0x000000 = 55,55,55,55\n" : "\t Read_Addr_0x000000 = FF,FF,FF,FF\n";
    EXPECT_NE(out.find(line1), std::string::npos) << out;
    // Only the third line's presence is checked, since its bytes depend on which earlier read
    // filled the buffer.
    EXPECT_NE(out.find("\t Read_Addr_0x021003 = "), std::string::npos) << out;
  }
}

// The printed digest must equal the SHA-256 of the file's 1000 bytes; a missing file returns 0
// with an open error.
TEST_F(DeviceFunctionTest, HashOfTheHashFileOnTheEngine) {
  TempFolder folder;
  const std::vector<uint8_t> file = Noise_Bytes(1000, 83);
  folder.Write("hash.bin", As_Text(file));
  std::snprintf(HashFilePath, sizeof HashFilePath, "%s", folder.File("hash.bin").c_str());
  EXPECT_EQ(Run(0x83), 1);
  EXPECT_EQ(bench_.Out.rfind("Function_Test_0x83\n## SHA256-Calculate_From_BinFile ##\n", 0), 0u) << bench_.Out;
  EXPECT_TRUE(bench_.Out.ends_with("SHA Result" + Hex_Dump(Reference_Sha256(file)))) << bench_.Out;

  bench_.Out.clear();
  std::snprintf(HashFilePath, sizeof HashFilePath, "%s", folder.File("none.bin").c_str());
  EXPECT_EQ(Run(0x83), 0);
  EXPECT_TRUE(bench_.Out.ends_with("    Hash File Path Open Error\n")) << bench_.Out;
}

// The command carries start 0x00020000 and end 0x0002C800 as big-endian words, covering 0xC800
// bytes. One status read answering 04 is followed by a 32-byte (0x20) digest read. The differing
// bytes at each edge make any off-range hash mismatch.
TEST_F(DeviceFunctionTest, DeviceHashOfTheFlashRange) {
  // The range the test names, 0x20000 to 0x2C800, and different bytes just outside it.
  const std::vector<uint8_t> range = Noise_Bytes(0xC800, 88);
  Put(0, 0x1FFF0, Noise_Bytes(0x10, 1));
  Put(0, 0x20000, range);
  Put(0, 0x2C800, Noise_Bytes(0x10, 2));
  const Number digest = Reference_Sha256(range);
  EXPECT_EQ(Run(0x88), 1);
  EXPECT_EQ(bench_.Out, "Function_Test_0x88\n## SCYIC_HW_SHA256_EXE ##\nSHA Result" + Hex_Dump(digest));
  std::string digestBytes;
  for (uint8_t b : digest) digestBytes += Hex(" %02X", b);
  EXPECT_EQ(Log(),
            "sha256_exe 40 E0 0008 0000 0008 > 00 02 00 00 00 02 C8 00\n"
            "read_reg C0 E0 6001 000A 0001 < 04\n"
            "read_block C0 E0 4003 000A 0020 <" + digestBytes + "\n");
}

// statusReads is both the expected count of register reads and the lower bound, in seconds, of the
// time taken.
TEST_F(DeviceFunctionTest, DeviceHashFailures) {
  struct Case {
    const char* name;
    std::string sim;      // extra simulator keys
    RequestKind failing;  // Unknown: none
    std::string lines;
    uint32_t statusReads;
  };
  const Case cases[] = {
      // A digest from an engine that never got ready is no digest of the range.
      {"never ready", "ShaStuck=command\n", RequestKind::Unknown, "SHA Result" + Hex_Dump(Reference_Sha256(std::vector<uint8_t>(0xC800, 0xFF))), 10},
      // The failed read shows what the buffer held: the range block, then zeros.
      {"digest read fails", "", RequestKind::ReadBlock,
       "Read-Reg [0x0A40] Fail\nSHA Result = 000200000002c800-0000000000000000-0000000000000000-0000000000000000\n", 1},
      // Nothing the engine shows after a hash command that failed is this range's digest.
      {"command refused", "", RequestKind::Sha256Exe, "    Call_SHA256_Exe_FAIL\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Open(c.sim);
    // Each case stalls only the first request of its failing kind.
    if (c.failing != RequestKind::Unknown) bench_.Dev->Add_Request_Fault({c.failing, 1, sim::Outcome::Stall});
    const uint64_t start = Now();
    EXPECT_EQ(Run(0x88), 0);
    EXPECT_EQ(bench_.Out, "Function_Test_0x88\n## SCYIC_HW_SHA256_EXE ##\n" + c.lines);
    EXPECT_EQ(bench_.Dev->Request_Count(RequestKind::ReadReg), c.statusReads);
    // For "never ready" this means at least 10 s; for the refused command, no wait at all.
    EXPECT_GE(Now() - start, c.statusReads * 1000000ull);  // a second before each status read
  }
}

// The engine still holds an earlier hash, ready, with its digest: a command that failed must not
// pass that off as the digest of the range as it is now.
TEST_F(DeviceFunctionTest, DeviceHashAfterAFailedCommandShowsNoEarlierDigest) {
  Put(0, 0x20000, Noise_Bytes(0xC800, 88));
  ASSERT_EQ(Run(0x88), 1);
  // New contents, so the earlier digest no longer matches the range.
  Put(0, 0x20000, Noise_Bytes(0xC800, 89));
  bench_.Out.clear();
  bench_.Dev->Clear_Log();
  bench_.Dev->Add_Request_Fault({RequestKind::Sha256Exe, 1, sim::Outcome::Stall});
  EXPECT_EQ(Run(0x88), 0);
  EXPECT_EQ(bench_.Out, "Function_Test_0x88\n## SCYIC_HW_SHA256_EXE ##\n    Call_SHA256_Exe_FAIL\n");
  // After the stalled command, nothing is sent: no status poll and no digest read.
  EXPECT_EQ(Log(), "sha256_exe 40 E0 0008 0000 0008 > 00 02 00 00 00 02 C8 00 STALL\n");
}

// 0x89 prints its banner and a zero time, returns 0 and sends no request.
TEST_F(DeviceFunctionTest, SigningBannerOnly) {
  EXPECT_EQ(Run(0x89), 0);
  EXPECT_EQ(bench_.Out, "Function_Test_0x89\n## SCYIC_HW_ECDSA_SIGN_EXE ##\n    Use_Time = 0m 0s\n");
  EXPECT_EQ(Requests(), 0u);
}

// 0x90 must clear status bits 0x1C, which the config sets. 0x92 unlocks with client 3's key,
// matching UnlockClient=3, and the counter must leave 0.
TEST_F(DeviceFunctionTest, UnprotectDetectAndUnlock) {
  TearDown();
  Open("FlashStatus1=0x1C\nUnlockClient=3\nUnlockKeyFile=" KESTRIVON_TEST_DATA "/test_unlock.key\n");
  Put(0, 0, {0x5A, 0x12, 0x34, 0x56});
  EXPECT_EQ(Run(0x90), 1);
  EXPECT_EQ(bench_.Dev->Flash_At(0).Status1 & 0x1C, 0);

  bench_.Out.clear();
  // 512 KByte is FlashSize 0x80000 divided by 1024.
  EXPECT_EQ(Run(0x91), 0);  // detection reports the size in its lines only
  EXPECT_EQ(bench_.Out.rfind("Function_Test_0x91\n", 0), 0u);
  EXPECT_NE(bench_.Out.find("    FlashSize_512 KByte\n"), std::string::npos) << bench_.Out;

  std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s", KESTRIVON_TEST_DATA "/test_unlock.key");
  NeedMathChallenge = 3;
  EXPECT_EQ(bench_.Dev->Unlock_Counter(), 0);
  EXPECT_EQ(Run(0x92), 1);
  EXPECT_NE(bench_.Dev->Unlock_Counter(), 0);
}

// 4 Mbit is 0x80000 bytes, twice the second flash's 0x40000. Afterwards the port select register
// must be back at 0.
TEST_F(DeviceFunctionTest, SecondPortDump) {
  TempFolder folder;  // the dump goes to the working folder
  const std::vector<uint8_t> second = Noise_Bytes(0x40000, 86);
  bench_.Dev->Flash_Bytes(1) = second;
  EXPECT_EQ(Run(0x86), 1) << bench_.Out;
  EXPECT_EQ(bench_.Out.rfind("Function_Test_0x86\n\nPD[1]_Flash_Dump2_4M_Bits_Start...\n", 0), 0u) << bench_.Out;
  // 4 Mbit from a flash of 2 Mbit: its addresses wrap, so the dump holds it twice.
  std::vector<uint8_t> twice = second;
  twice.insert(twice.end(), second.begin(), second.end());
  EXPECT_EQ(folder.Read("PDFlash2Dump.bin"), As_Text(twice));
  EXPECT_EQ(bench_.Dev->Reg(REG_SPI_PORT_SELECT), 0);  // the first port again
}

// Each of six passes sends a configuration write (03 FE) and then a level write (01) of pass & 1.
// Each level is held 3 s, so at least 18 s in all. Only the first configuration write changes pin
// 0, to low. Each later level write flips it, giving six changes from twelve writes.
TEST_F(DeviceFunctionTest, I2cTestTogglesPin0ThreeTimes) {
  const uint64_t start = Now();
  EXPECT_EQ(I2C_Test(bench_.Handle(), 1), 1);
  EXPECT_GE(Now() - start, 18000000ull);
  EXPECT_EQ(bench_.Out, "    I2C_Test_Mode 0x1\n"
                        "Set Low for 3 seconds.\nSet High for 3 seconds.\nSet Low for 3 seconds.\n"
                        "Set High for 3 seconds.\nSet Low for 3 seconds.\nSet High for 3 seconds.\n");
  std::string writes;
  for (int pass = 0; pass < 6; ++pass)
    writes += "i2c_write 40 B2 0000 0000 0003 > 82 03 FE\ni2c_write 40 B2 0000 0000 0003 > 82 01 0" +
              std::to_string(pass & 1) + "\n";
  EXPECT_EQ(Log(), writes);
  const std::vector<sim::PinChange> pin = bench_.Dev->Expander_Pin0_Log();
  ASSERT_EQ(pin.size(), 6u);
  for (size_t i = 0; i < pin.size(); ++i) {
    EXPECT_EQ(pin[i].Level, static_cast<int>(i & 1)) << i;
    if (i) {
      EXPECT_GE(pin[i].TimeUs - pin[i - 1].TimeUs, 3000000u) << i;  // each level held 3 s
    }
  }
  // Bit 0 of expander register 1 stays 1 after the last pass.
  EXPECT_EQ(bench_.Dev->Expander_Reg(1) & 1, 1);  // left high
}

// Mode 2 returns only the twelfth write's outcome. Failing write 11 or 2 still gives 1, and every
// failure prints one line.
TEST_F(DeviceFunctionTest, I2cTestResultIsTheLastLevelWrite) {
  struct Case {
    const char* name;
    std::vector<uint32_t> failing;  // i2c writes that fail, 1 to 12
    int result;
  };
  const Case cases[] = {
      {"every write refused", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {"the last level write", {12}, 0},
      {"the last configuration write", {11}, 1},
      {"the first level write", {2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Open();
    for (uint32_t n : c.failing) bench_.Dev->Add_Request_Fault({RequestKind::I2cWrite, n, sim::Outcome::Stall});
    EXPECT_EQ(I2C_Test(bench_.Handle(), 2), c.result);
    size_t lines = 0;
    // Searching again from at + 1 counts each occurrence once.
    for (size_t at = bench_.Out.find("I2C-WriteCmd B2 Fail\n"); at != std::string::npos;
         at = bench_.Out.find("I2C-WriteCmd B2 Fail\n", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.failing.size());
    EXPECT_EQ(bench_.Dev->Request_Count(RequestKind::I2cWrite), 12u);  // every pass goes on
  }
}

// Only writes to address 0x82, registers 00 to 03 and with three bytes return 1. The two-byte
// write and register 04 are refused.
TEST_F(DeviceFunctionTest, ExpanderAnswersOnlyItsAddressAndRegisters) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool taken;
  };
  const Case cases[] = {
      {{0x82, 0x03, 0xFE}, true}, {{0x84, 0x03, 0xFE}, false}, {{0x82, 0x04, 0x00}, false},
      {{0x82, 0x01}, false},      {{0x82, 0x00, 0x12}, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    EXPECT_EQ(I2C_WriteCmd(bench_.Handle(), 0xB2, static_cast<uint16_t>(bytes.size()), bytes.data()), c.taken ? 1 : 0)
        << Log();
  }
  // Only the configuration write changed pin 0: it now drives the power-on output, low.
  const std::vector<sim::PinChange> pin = bench_.Dev->Expander_Pin0_Log();
  ASSERT_EQ(pin.size(), 1u);
  EXPECT_EQ(pin[0].Level, 0);
}

}  // namespace
