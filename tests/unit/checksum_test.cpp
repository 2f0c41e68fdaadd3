/*
 * Checks the checksum routines against fixed reference values: CRC-8, CRC-16 and CRC-32 over
 * bytes, and the complemented 16-bit word sum computed both from bytes and from a word array. The
 * fixture resets the process state and routes all printing into gPrinted. Each test can therefore
 * assert on the exact traces printed when DbgMsg or a verbose flag is set, or on their absence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "base/settings.h"

namespace {

std::string gPrinted;
void Capture(void*, const char* text, size_t length) { gPrinted.append(text, length); }

class ChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    gPrinted.clear();
    Print_Set_Sink(Capture, nullptr);
  }
  void TearDown() override { Reset_Process_State(); }
};

// Copies the bytes into 16-bit words in memory order, with one extra zero word, so an odd last
// byte is followed by zeros. The copy is skipped for an empty vector because memcpy needs valid
// pointers even for zero bytes.
std::vector<uint16_t> As_Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> words((bytes.size() + 1) / 2 + 1, 0);
  if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

struct Reference {
  const char* Name;
  std::vector<uint8_t> Data;
  bool HasCrcs;
  uint8_t Crc8;
  uint16_t Crc16;
  uint32_t Crc32;
  uint16_t Internet;
};

std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

TEST_F(ChecksumTest, ReferenceValues) {
  // The IPv4 header carries no CRC values, so HasCrcs skips them for it. The empty input sums to
  // 0, and its complement is 0xFFFF.
  const Reference cases[] = {
      {"digits", Text("123456789"), true, 0xF4, 0xB4C8, 0x89A1897F, 0xF62A},
      {"abc (odd length)", Text("abc"), true, 0x5F, 0xA8B6, 0x2C17398C, 0x3B9D},
      {"empty", {}, true, 0x00, 0x0000, 0x00000000, 0xFFFF},
      {"IPv4 header",
       {0x45, 0x00, 0x00, 0x1C, 0x74, 0x68, 0x00, 0x00, 0x80, 0x11, 0x00, 0x00, 0xC0, 0xA8, 0x64, 0x01, 0xAB, 0x46,
        0x9C, 0xE9},
       false, 0, 0, 0, 0x598F},
  };
  for (const Reference& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint8_t* d = c.Data.data();
    uint32_t n = static_cast<uint32_t>(c.Data.size());
    if (c.HasCrcs) {
      EXPECT_EQ(GetCrc8(d, n, false), c.Crc8);
      EXPECT_EQ(GetCrc16(d, static_cast<int32_t>(n)), c.Crc16);
      EXPECT_EQ(GetCrc32(d, n), c.Crc32);
    }
    EXPECT_EQ(IP_CheckSum(d, n), c.Internet);
    EXPECT_EQ(IP_CheckSum_Htons(As_Words(c.Data).data(), n), c.Internet);
  }
  EXPECT_EQ(gPrinted, "");
}

TEST_F(ChecksumTest, NegativeCrc16LengthReadsNothing) {
  EXPECT_EQ(GetCrc16(nullptr, -5), 0);
  EXPECT_EQ(GetCrc16(nullptr, 0), 0);
}

// Over a whole 2 MB image of 0xFF the word sum passes 32 bits; the lost carries give 0x000F
// where RFC 1071 would give 0xFFF0. Generated image names depend on this exact value.
TEST_F(ChecksumTest, InternetChecksumKeepsThirtyTwoBitAccumulator) {
  // 2^20 words of 0xFFFF sum to 0xFFFF00000. Kept to 32 bits that is 0xFFF00000, whose halves fold
  // to 0xFFF0, complemented to 0x000F.
  std::vector<uint8_t> image(2 * 1024 * 1024, 0xFF);
  EXPECT_EQ(IP_CheckSum(image.data(), static_cast<uint32_t>(image.size())), 0x000F);
  EXPECT_EQ(IP_CheckSum_Htons(As_Words(image).data(), static_cast<uint32_t>(image.size())), 0x000F);
}

TEST_F(ChecksumTest, TracesWithDbgMsg) {
  DbgMsg = 1;
  std::vector<uint8_t> abc = Text("abc");
  IP_CheckSum(abc.data(), 3);
  // "ab" and "c" padded with a zero give 0x6162 + 0x6300 = 0xC462, whose complement is 0x3B9D.
  EXPECT_EQ(gPrinted,
            "    Temp1    CheckSum = 0xC462\n"
            "    Temp2    CheckSum = 0xC462\n"
            "    Final    CheckSum = 0x3B9D\n");
  gPrinted.clear();
  // The word form shows the sum of the whole words only, before the odd last byte.
  IP_CheckSum_Htons(As_Words(abc).data(), 3);
  EXPECT_EQ(gPrinted,
            "    Temp1    CheckSum = 0x6162\n"
            "    Temp2    CheckSum = 0xC462\n"
            "    Final    CheckSum = 0x3B9D\n");
  gPrinted.clear();
  std::vector<uint8_t> digits = Text("123456789");
  GetCrc8(digits.data(), 9, true);
  EXPECT_EQ(gPrinted, "    GetCrc8 = 0xF4\n");
}

TEST_F(ChecksumTest, CheckCrc32) {
  // 12 bytes of data followed by their CRC-32, low byte first.
  std::vector<uint8_t> good = Text("hub firmware");
  // The CRC is appended low byte first, so the last four bytes carry the value the check compares
  // against the CRC of the first 12.
  uint32_t crc = GetCrc32(good.data(), static_cast<uint32_t>(good.size()));
  for (int i = 0; i < 4; ++i) good.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  std::vector<uint8_t> bad = good;
  bad[0] ^= 1;
  uint32_t bad_crc = GetCrc32(bad.data(), 12);
  char good_line[64], bad_lines[128];
  std::snprintf(good_line, sizeof(good_line), "    Get_CRC32: 0x%X \n", crc);
  std::snprintf(bad_lines, sizeof(bad_lines), "    Get_CRC32: 0x%X \n    SPI_CRC32: 0x%08X \n", bad_crc, crc);

  // With verbose set, a match prints the computed CRC alone, and a mismatch prints both the
  // computed and the stored value. The length message appears even without verbose. Four zero
  // bytes pass as empty data whose CRC-32 is 0, as in the empty reference.
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    bool Verbose;
    int Result;
    std::string Printed;
  } cases[] = {
      {"valid", good, false, 1, ""},
      {"valid, verbose", good, true, 1, good_line},
      {"corrupt", bad, false, 0, ""},
      {"corrupt, verbose", bad, true, 0, bad_lines},
      {"four zero bytes", {0, 0, 0, 0}, false, 1, ""},
      {"four other bytes", {0, 0, 1, 0}, false, 0, ""},
      {"length 6", {0, 0, 0, 0, 0, 0}, false, 0, "    Illegal CRC32 Length: 0x6 \n"},
      {"length 2", {0, 0}, false, 0, "    Illegal CRC32 Length: 0x2 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gPrinted.clear();
    EXPECT_EQ(Check_CRC32(c.Data.data(), static_cast<uint32_t>(c.Data.size()), c.Verbose), c.Result);
    EXPECT_EQ(gPrinted, c.Printed);
  }
}

}  // namespace
