#include <algorithm>
#include <cstring>
#include <vector>

#include "base/checksum.h"
#include "files/hub_header_builder.h"
#include "flash/flash_size.h"
#include "hub_image.h"
#include "noise_bytes.h"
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
  char want[400];
  int n = std::snprintf(want, sizeof want, "    SPI_%X = 11,22,33,44\n\t SPI_%X = %02X,%02X,%02X,%02X\n", c.base, probe,
                        p[0], p[1], p[2], p[3]);
  if (!c.result) {
    // Equal words: the window at `base` against its aliases on both sides, the same on a mirror;
    // then every other window where the reference shows again, all repeating it.
    const uint32_t half = c.size / 2;
    std::snprintf(want + n, sizeof want - n, "    SPI_%X = 11,22,33,44\n\t SPI_%X = 11,22,33,44\n\t SPI_%X = 11,22,33,44\n",
                  c.base, c.base + half, c.base >= half ? c.base - half : c.base + 2 * half);
    const std::string out = Out();
    EXPECT_TRUE(out.starts_with(want)) << out;
    char verdict[64];
    std::snprintf(verdict, sizeof verdict, "    FlashSize_%X_NG\n", c.size);
    EXPECT_TRUE(out.ends_with(verdict)) << out;
    const std::string between = out.substr(std::strlen(want), out.size() - std::strlen(want) - std::strlen(verdict));
    for (size_t at = 0; at < between.size(); at = between.find('\n', at) + 1)
      EXPECT_EQ(between.substr(between.find('=', at), 14), "= 11,22,33,44\n") << between;
  } else {
    std::snprintf(want + n, sizeof want - n, "    FlashSize_%X_OK\n", c.size);
    EXPECT_EQ(Out(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashSizeChecks, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashSize, EqualWordsAreConfirmedByTheirWindows) {
  Start_With(0x40000);
  // The probe at 0x40000 lands on address 0. Words that differ in their first three bytes settle
  // it at once.
  Put(0x20000, {0x11, 0x22, 0x33, 0x44});
  Put(0x00000, {0x11, 0x22, 0x34, 0x44});
  EXPECT_EQ(Check_Flash_Size(H(), 0x40000, 0x20000, 0), 1u);
  EXPECT_EQ(Count(RequestKind::SpiRead), 2u);
  EXPECT_NE(Log().find("spi_read C0 C4 0003 0200 0004 < 11 22 33 44\nspi_read C0 C4 0003 0400 0004 <"),
            std::string::npos);
  // The fourth byte is not compared: the same first three send the check to the windows, and the
  // window at 0x20000 differs from the one at 0.
  Put(0x00000, {0x11, 0x22, 0x33, 0x99});
  EXPECT_EQ(Check_Flash_Size(H(), 0x40000, 0x20000, 0), 1u);
  EXPECT_EQ(Out(), "");
  Stop();
}

// Data laid out twice half the size apart (two hub headers as the hub header builder writes
// them, 05 38 10 at 0 and at 0x1000) shows equal words; only a flash that repeats the windows
// too is taken for a mirror.
TEST_F(FlashSize, HubHeadersThatBeginAlikeAreNoMirror) {
  struct {
    uint32_t flash;
    uint32_t result;
  } cases[] = {{0x200000, 1}, {0x2000, 1}, {0x1000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flash);
    Start_With(c.flash);
    const std::vector<uint8_t> hub = Hub_Image_Headers_Alike();
    ASSERT_TRUE(std::equal(hub.begin(), hub.begin() + 3, hub.begin() + HUB_BUILD_HEADER2_AT));
    Out();
    // Written as the flash holds it: wrapped at its size.
    for (uint32_t i = 0; i < hub.size(); ++i) FlashBytes()[i % c.flash] = hub[i];
    EXPECT_EQ(Check_Flash_Size(H(), 0x2000, 0, 0), c.result);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Count(RequestKind::SpiSectorErase) + Count(RequestKind::SpiPageProgram), 0u);
    Stop();
  }
}

// ---- A reference that cannot show a mirror ----

// What lies on the flash: `length` bytes of filler at `address` (the same filler for the same
// seed), 0 length for nothing.
struct Block {
  uint32_t address, length, seed;
};

struct BlankCase {
  const char* name;
  uint32_t flash, size, base;
  uint8_t word[4];  // at `base`
  Block blocks[2];
  uint32_t result;
};

constexpr uint32_t kCopy = 0x10000;  // a 64 KB PD copy
// The word at `base` is blank or cleared: data elsewhere decides, and only a flash with none where
// it is looked for is taken as it is.
const BlankCase kBlankChecks[] = {
    // The whole image on a flash blank at 0, the PD copies at 0x20000 and 0x30000.
    {"4M_on_2M_copies_behind_blank_0", 0x200000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20000, kCopy, 1}, {0x30000, kCopy, 1}}, 0},
    {"2M_on_2M_copies_behind_blank_0", 0x200000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20000, kCopy, 1}, {0x30000, kCopy, 1}}, 1},
    {"1M_on_2M_copies_behind_blank_0", 0x200000, 0x100000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20000, kCopy, 1}, {0x30000, kCopy, 1}}, 1},
    // Copy 2 is copy 1 again, 64 KB further on: that alone does not make a 128 KB image too large.
    {"128K_on_2M_same_copies", 0x200000, 0x20000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20000, kCopy, 1}, {0x30000, kCopy, 1}}, 1},
    {"4M_on_2M_cleared_0", 0x200000, 0x400000, 0, {0x00, 0x00, 0x00, 0x00}, {{0x30000, kCopy, 2}}, 0},
    // The security zone: copy 1 blank, copy 2 the only valid one.
    {"512K_on_256K_copy1_blank", 0x40000, 0x80000, 0x20000, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x30000, kCopy, 3}}, 0},
    {"512K_on_512K_copy1_blank", 0x80000, 0x80000, 0x20000, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x30000, kCopy, 3}}, 1},
    // The VMM6 check: data only below 1 MB, away from the PD copies.
    {"2M_on_1M_data_at_512K", 0x100000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x80000, 0x100, 4}}, 0},
    {"2M_on_2M_data_at_512K", 0x200000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x80000, 0x100, 4}}, 1},
    // The Billboard check on 128 KB: 0x20000 is address 0 again, data lies at 0x10000.
    {"256K_on_128K_data_at_64K", 0x20000, 0x40000, 0x20000, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x10000, 0x20, 5}}, 0},
    // Data only away from the sector starts, in layouts the tools write: a serial number written
    // by /WRSN (16 bytes into its sector), the second hub's header and its copy (0x20, 0x1820),
    // the security zone's signature behind a blank header start, a VMM6 bank's valid flag.
    {"4M_on_2M_serial_number_only", 0x200000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x3F010, 46, 6}}, 0},
    {"4M_on_4M_serial_number_only", 0x400000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x3F010, 46, 6}}, 1},
    {"4M_on_2M_hub2_headers_only", 0x200000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20, 0x20, 7}, {0x1820, 0x20, 7}}, 0},
    {"4M_on_4M_hub2_headers_only", 0x400000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20, 0x20, 7}, {0x1820, 0x20, 7}}, 1},
    {"4M_on_2M_zone_signature_only", 0x200000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x4F040, 0x40, 8}}, 0},
    {"4M_on_4M_zone_signature_only", 0x400000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x4F040, 0x40, 8}}, 1},
    // The flag lands at 0x4FFF0 of the 1 MB flash.
    {"2M_on_1M_vmm6_flag_only", 0x100000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x14FFF0, 2, 10}}, 0},
    {"2M_on_2M_vmm6_flag_only", 0x200000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {{0x14FFF0, 2, 10}}, 1},
    // Data only in the last sector below half the size, away from its start.
    {"2M_on_1M_data_in_last_sector_below_1M", 0x100000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0xFF800, 0x20, 11}}, 0},
    {"2M_on_2M_data_in_last_sector_below_1M", 0x200000, 0x200000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0xFF800, 0x20, 11}}, 1},
    // The demo's layout: two equal 32 KB copies at 0x20000 and 0x28000, nothing below. For a
    // 64 KB image, 0x20000 equals 0x28000 by layout, but not 0x18000 (nor 0x28000 0x30000).
    {"64K_on_2M_demo_copies", 0x200000, 0x10000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20000, 0x8000, 12}, {0x28000, 0x8000, 12}}, 1},
    {"4M_on_2M_demo_copies", 0x200000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x20000, 0x8000, 12}, {0x28000, 0x8000, 12}}, 0},
    // Equal copies half the size apart below it: blank where the next alias lies.
    {"64K_on_2M_copies_at_4K_and_36K", 0x200000, 0x10000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x1000, 0x4000, 13}, {0x9000, 0x4000, 13}}, 1},
    {"64K_on_32K_copies_at_4K_and_36K", 0x8000, 0x10000, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {{0x1000, 0x4000, 13}, {0x9000, 0x4000, 13}}, 0},
    // A word with 0x00 or 0xFF among its first three bytes still holds data.
    {"512K_on_256K_word_12003456", 0x40000, 0x80000, 0x20000, {0x12, 0x00, 0x34, 0x56}, {}, 0},
    {"512K_on_256K_word_1234FF56", 0x40000, 0x80000, 0x20000, {0x12, 0x34, 0xFF, 0x56}, {}, 0},
    {"512K_on_512K_word_12003456", 0x80000, 0x80000, 0x20000, {0x12, 0x00, 0x34, 0x56}, {}, 1},
    // Nothing on the flash where it is looked for: nothing to lose.
    {"512K_on_256K_blank", 0x40000, 0x80000, 0x20000, {0xFF, 0xFF, 0xFF, 0xFF}, {}, 1},
    {"4M_on_2M_blank", 0x200000, 0x400000, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {}, 1},
};

class FlashSizeBlankReference : public FlashSize, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(FlashSizeBlankReference, DataElsewhereDecides) {
  const BlankCase& c = GetParam();
  Start_With(c.flash);
  for (const Block& b : c.blocks) {
    if (b.length == 0) continue;
    const std::vector<uint8_t> bytes = Noise_Bytes(b.length, b.seed * 2654435761u + 1);
    std::copy(bytes.begin(), bytes.end(), FlashBytes().begin() + b.address % c.flash);
  }
  Put(c.base % c.flash, {c.word[0], c.word[1], c.word[2], c.word[3]});
  const std::vector<uint8_t> before = FlashBytes();
  char line[64];
  std::snprintf(line, sizeof line, "    ChkSize_Data_All_%02X.\n", c.word[0]);

  EXPECT_EQ(Check_Flash_Size(H(), c.size, c.base, 0), c.result);
  EXPECT_EQ(Out(), line);
  std::string out;
  EXPECT_EQ(Check_Flash_Size(H(), c.size, c.base, 1), c.result);
  out = Out();
  // With traces the verdict shows, once data was compared.
  char verdict[64];
  std::snprintf(verdict, sizeof verdict, "    FlashSize_%X_%s\n", c.size, c.result ? "OK" : "NG");
  const bool compared = c.blocks[0].length != 0 || c.word[0] != 0xFF;
  EXPECT_EQ(out.ends_with(verdict), compared) << out;
  EXPECT_EQ(Count(RequestKind::SpiSectorErase) + Count(RequestKind::SpiChipErase) +
                Count(RequestKind::SpiPageProgram) + Count(RequestKind::SpiWriteStatus),
            0u);
  EXPECT_EQ(FlashBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashSizeBlankReference, ::testing::ValuesIn(kBlankChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashSize, BlankReferenceTraceShowsTheDataCompared) {
  for (uint32_t flash : {0x40000u, 0x80000u}) {
    Start_With(flash);
    Put(0x30000, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(Check_Flash_Size(H(), 0x80000, 0x20000, 1), flash == 0x80000 ? 1u : 0u);
    EXPECT_EQ(Out(), flash == 0x80000 ? "    SPI_20000 = FF,FF,FF,FF\n    ChkSize_Data_All_FF.\n"
                                        "    SPI_30000 = 11,22,33,44\n\t SPI_70000 = FF,FF,FF,FF\n"
                                        "    FlashSize_80000_OK\n"
                                      : "    SPI_20000 = FF,FF,FF,FF\n    ChkSize_Data_All_FF.\n"
                                        "    SPI_30000 = 11,22,33,44\n\t SPI_70000 = 11,22,33,44\n"
                                        "\t SPI_B0000 = 11,22,33,44\n"
                                        // 0x70000 is 0x30000 again, and so are both its aliases.
                                        "    SPI_70000 = 11,22,33,44\n\t SPI_B0000 = 11,22,33,44\n"
                                        "\t SPI_30000 = 11,22,33,44\n"
                                        "    FlashSize_80000_NG\n");
    // The word at 0x20000, the windows at the PD copies (0x20000, 0x28000, 0x30000) and the
    // alias of the one with data. On the small flash, the data repeats everywhere: its alias
    // twice as far on, the other 17 windows where the layouts keep data (the aliases of 0x70000
    // on both sides), then every other 64-byte window below 256 KB.
    EXPECT_EQ(Count(RequestKind::SpiRead), flash == 0x80000 ? 5u : 5u + 1 + 17 + 2 + (0x40000 / 64 - 10));
    Stop();
  }
}

// Data at every sector start of a flash too small repeats everywhere: the check stops after a
// few windows rather than reading the whole flash.
TEST_F(FlashSize, BlankReferenceStopsAfterEightRepeats) {
  Start_With(0x200000);
  const std::vector<uint8_t> data = Noise_Bytes(0x200000, 9);
  std::copy(data.begin(), data.end(), FlashBytes().begin());
  Put(0, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Check_Flash_Size(H(), 0x400000, 0, 0), 0u);
  // The word, then eight windows, each with its aliases 2 MB and 4 MB on.
  EXPECT_EQ(Count(RequestKind::SpiRead), 1u + 3 * 8);
}

// Equal words half the size apart send the check to the windows: the one at `base` first, then
// where the layouts keep data. On 512 KB checked for 512 KB at 0x20000 each window is compared
// with the one 256 KB on (twice as far on is the window itself): seven that repeat and one that
// differs pass, the eighth repeat refuses.
TEST_F(FlashSize, SevenRepeatsBeforeADifferencePass) {
  const uint32_t looked[] = {0x20000, 0x28000, 0x30000, 0x0, 0x1000, 0x1800, 0x1E000, 0x1F000};
  for (int repeating : {7, 8}) {
    SCOPED_TRACE(repeating);
    Start_With(0x80000);
    for (int i = 0; i < 8; ++i) {
      const std::vector<uint8_t> window = Noise_Bytes(64, 40u + i);
      std::copy(window.begin(), window.end(), FlashBytes().begin() + looked[i]);
      if (i < repeating) std::copy(window.begin(), window.end(), FlashBytes().begin() + looked[i] + 0x40000);
    }
    Put(0x20000, {0x11, 0x22, 0x33});
    Put(0x60000, {0x11, 0x22, 0x33});
    EXPECT_EQ(Check_Flash_Size(H(), 0x80000, 0x20000, 0), repeating == 7 ? 1u : 0u);
    EXPECT_EQ(Out(), "");
    // The word and its probe; three reads for each window that repeats, two for the one that
    // differs.
    EXPECT_EQ(Count(RequestKind::SpiRead), 2u + 3 * repeating + (repeating == 7 ? 2 : 0));
    Stop();
  }
}

TEST_F(FlashSize, FailedReadsNeverPass) {
  // Where the word cannot show a mirror: the window at copy 1, then the one 256 KB further on.
  for (uint32_t nth : {2u, 3u}) {
    Start_With(0x200000);
    Put(0x20000, {0x11, 0x22, 0x33, 0x44});
    Fail_Nth(RequestKind::SpiRead, nth);
    EXPECT_EQ(Check_Flash_Size(H(), 0x80000, 0, 0), 0u) << nth;
    EXPECT_EQ(Out(), "    ChkSize_Data_All_FF.\nRead_Data_FAIL\n    ChkSize_Read_Fail.\n");
    Stop();
  }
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
