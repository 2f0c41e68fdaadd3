#include <cstring>

#include "flash/flash_size.h"
#include "transport_fixture.h"

namespace {

using sim::RequestKind;

const char kClear[] = "\r                    \r";

class FlashSize : public TransportBench {
 public:
  void SetUp() override {}
  void Start_With(uint32_t flashSize) {
    char key[32];
    std::snprintf(key, sizeof key, "FlashSize=0x%X\n", flashSize);
    Start(Device_Text(key));
  }
  void Put(uint32_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) FlashBytes()[address++] = b;
  }
};

struct CheckCase {
  const char* name;
  uint32_t flash, size, base;
  uint32_t result;
};

// The reference 11 22 33 44 sits at `base`; the flash answers every address modulo its size.
const CheckCase kChecks[] = {
    {"256K_for_512K", 0x40000, 0x80000, 0x20000, 0},
    {"256K_for_256K", 0x40000, 0x40000, 0x20000, 1},
    {"256K_for_2M", 0x40000, 0x200000, 0, 0},
    {"1M_for_256K", 0x100000, 0x40000, 0x20000, 1},
    {"1M_for_2M", 0x100000, 0x200000, 0, 0},
    {"2M_for_2M", 0x200000, 0x200000, 0, 1},
    {"2M_for_512K", 0x200000, 0x80000, 0x20000, 1},
};

class FlashSizeChecks : public FlashSize, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FlashSizeChecks, MirrorMeansTooSmall) {
  const CheckCase& c = GetParam();
  Start_With(c.flash);
  Put(c.base, {0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(Check_Flash_Size(H(), c.size, c.base, 0), c.result);
  EXPECT_EQ(Out(), "");

  EXPECT_EQ(Check_Flash_Size(H(), c.size, c.base, 1), c.result);
  uint32_t probe = c.base + c.size / 2;
  const uint8_t* p = &FlashBytes()[probe % c.flash];
  char want[200];
  std::snprintf(want, sizeof want, "    SPI_%X = 11,22,33,44\n\t SPI_%X = %02X,%02X,%02X,%02X\n    FlashSize_%X_%s\n",
                c.base, probe, p[0], p[1], p[2], p[3], c.size, c.result ? "OK" : "NG");
  EXPECT_EQ(Out(), want);
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashSizeChecks, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashSize, CheckReadsTheFirstThreeBytesOnly) {
  Start_With(0x40000);
  // The probe at 0x40000 lands on address 0: the same first three bytes make a mirror.
  Put(0x20000, {0x11, 0x22, 0x33, 0x44});
  Put(0x00000, {0x11, 0x22, 0x33, 0x99});
  EXPECT_EQ(Check_Flash_Size(H(), 0x40000, 0x20000, 0), 0u);
  Put(0x00000, {0x11, 0x22, 0x34, 0x44});
  EXPECT_EQ(Check_Flash_Size(H(), 0x40000, 0x20000, 0), 1u);
  EXPECT_NE(Log().find("spi_read C0 C4 0003 0200 0004 < 11 22 33 44\nspi_read C0 C4 0003 0400 0004 <"),
            std::string::npos);
}

TEST_F(FlashSize, ReferenceThatCannotShowAMirrorPasses) {
  struct {
    std::initializer_list<uint8_t> bytes;
    const char* line;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, "    ChkSize_Data_All_FF.\n"},
      {{0x12, 0x00, 0x34, 0x56}, "    ChkSize_Data_All_12.\n"},
      {{0x12, 0x34, 0xFF, 0x56}, "    ChkSize_Data_All_12.\n"},
  };
  for (const auto& c : cases) {
    Start_With(0x40000);
    Put(0x20000, c.bytes);
    EXPECT_EQ(Check_Flash_Size(H(), 0x80000, 0x20000, 0), 1u);
    EXPECT_EQ(Out(), c.line);
    EXPECT_EQ(Count(RequestKind::SpiRead), 1u);  // no probe
    Stop();
  }
}

TEST_F(FlashSize, FailedReadsNeverPass) {
  // The reference read, then the probe read (a probe never read proves nothing).
  const char* outs[] = {"Read_Data_FAIL\n    ChkSize_Read_Fail.\n",
                        "    SPI_20000 = 11,22,33,44\nRead_Data_FAIL\n    ChkSize_Read_Fail.\n"};
  for (uint32_t nth : {1u, 2u}) {
    Start_With(0x200000);
    Put(0x20000, {0x11, 0x22, 0x33, 0x44});
    Fail_Nth(RequestKind::SpiRead, nth);
    EXPECT_EQ(Check_Flash_Size(H(), 0x80000, 0x20000, 1), 0u) << nth;
    EXPECT_EQ(Out(), outs[nth - 1]);
    Stop();
  }
}

// ---- Detection ----

TEST_F(FlashSize, DetectionOnABlank1MBFlashWritesTestAndFindsTheMirror) {
  Start_With(0x100000);
  EXPECT_EQ(Check_Flash_Size(H(), 0, 0, 1), 0u);
  const char* T = "54,45,53,54";
  const char* B = "FF,FF,FF,FF";
  char want[1024];
  std::snprintf(want, sizeof want,
                "    Write_TEST_For_Check_Size.\n%s%s"
                "    SPI[0x000000] = %s, (0 KByte)\n"
                "    SPI[0x010000] = %s, (64 KByte, 512 Kbit)\n"
                "    SPI[0x020000] = %s, (128 KByte, 1 Mbit)\n"
                "    SPI[0x040000] = %s, (256 KByte, 2 Mbit)\n"
                "    SPI[0x080000] = %s, (512 KByte, 4 Mbit)\n"
                "    SPI[0x100000] = %s, (1 MByte, 8 Mbit)\n"
                "    SPI[0x200000] = %s, (2 MByte, 16 Mbit)\n"
                "    SPI[0x400000] = %s, (4 MByte, 32 Mbit)\n"
                "    SPI[0x800000] = %s, (8 MByte, 64 Mbit)\n"
                "    FlashSize_1 MByte\n",
                kClear, kClear, T, B, B, B, B, T, T, T, T);
  EXPECT_EQ(Out(), want);
  EXPECT_EQ(0, std::memcmp(FlashBytes().data(), "TEST", 4));
  EXPECT_EQ(FlashBytes()[4], 0xFF);
}

TEST_F(FlashSize, DetectionFindsEachSize) {
  struct {
    uint32_t flash;
    const char* line;
  } cases[] = {{0x40000, "    FlashSize_256 KByte\n"}, {0x100000, "    FlashSize_1 MByte\n"},
               {0x200000, "    FlashSize_2 MByte\n"}, {0x10000, "    FlashSize_64 KByte\n"}};
  for (const auto& c : cases) {
    // Data already at address 0: nothing is written.
    Start_With(c.flash);
    Put(0, {0x4B, 0x56, 0x31, 0x00});
    EXPECT_EQ(Check_Flash_Size(H(), 0, 0, 0), 0u);
    std::string out = Out();
    EXPECT_EQ(out.rfind("    SPI[0x000000] = 4B,56,31,00, (0 KByte)\n", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.line)), c.line) << out;
    EXPECT_EQ(Count(RequestKind::SpiPageProgram), 0u);
    EXPECT_EQ(Count(RequestKind::SpiRead), 9u);
    Stop();
  }
}

TEST_F(FlashSize, DetectionWithUnusableDataFindsNoSize) {
  Start_With(0x40000);
  Put(0, {0x12, 0x00, 0x34, 0x56});
  EXPECT_EQ(Check_Flash_Size(H(), 0, 0, 1), 0u);
  std::string out = Out();
  EXPECT_EQ(out.find("FlashSize_"), std::string::npos) << out;
  EXPECT_NE(out.find("    SPI[0x800000] = 12,00,34,56, (8 MByte, 64 Mbit)\n"), std::string::npos) << out;

  Fail_Nth(RequestKind::SpiRead, 1);
  EXPECT_EQ(Check_Flash_Size(H(), 0, 0, 1), 0u);
  EXPECT_EQ(Out(), "Read_Data_FAIL\n    ChkSize_Read_Fail.\n");
}

}  // namespace
