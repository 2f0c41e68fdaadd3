// Power cut at the flash operations of a DP update: after power comes back a valid copy (the old
// image or the new one) is still in the flash, and the same update run again succeeds.
#include <gtest/gtest.h>

#include "dp_update.h"
#include "flash_flow_fixture.h"
#include "settings.h"

namespace {

std::vector<uint8_t> Dp_Image(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> image = Pattern_Bytes(size, seed);
  image[0] = 0x02;
  Store_Image_Crc16(image);
  return image;
}

bool Crc_Valid(const std::vector<uint8_t>& flash, uint32_t address, uint32_t size) {
  const uint16_t crc = GetCrc16(flash.data() + address, static_cast<int32_t>(size - 2));
  return flash[address + size - 2] == (crc & 0xFF) && flash[address + size - 1] == (crc >> 8);
}

// Under the sanitizers every request costs far more: take every n-th cut only.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kSanitizerStride = 3;
#else
constexpr uint32_t kSanitizerStride = 1;
#endif

struct SweepCase {
  const char* name;
  uint32_t size;
  uint8_t strapping;
  uint32_t slot1, slot2;
  uint32_t programStride;  // 1: every page program; n: every n-th, plus the first and last of a copy
};

class DpPowerCutTest : public ::testing::TestWithParam<SweepCase> {
 protected:
  FlowSim S;
  void SetUp() override { S.Start(0x80000); }
  void TearDown() override { S.Stop(); }
};

TEST_P(DpPowerCutTest, ValidCopySurvivesAndTheUpdateThenSucceeds) {
  const SweepCase& c = GetParam();
  DPStrapping = c.strapping;
  const std::vector<uint8_t> oldImage = Dp_Image(c.size, 1);
  const std::vector<uint8_t> newImage = Dp_Image(c.size, 2);
  S.Folder->Write("dp.bin", As_Text(newImage));
  snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", "dp.bin");
  auto Old_State = [&] {
    std::vector<uint8_t>& flash = S.Flash();
    std::fill(flash.begin(), flash.end(), 0xFF);
    std::copy(oldImage.begin(), oldImage.end(), flash.begin() + c.slot1);
    std::copy(oldImage.begin(), oldImage.end(), flash.begin() + c.slot2);
  };

  // One uncut run counts the erases and page programs of an update.
  Old_State();
  const uint32_t before = S.Dev->FlashOperations();
  ASSERT_EQ(DP_FW_Update(S.Handle(), 0), 1) << S.Out;
  const uint32_t total = S.Dev->FlashOperations() - before;
  const uint32_t sectors = (c.size + 0xFFF) / 0x1000;
  const uint32_t pages = (c.size + 63) / 64;
  ASSERT_EQ(total, 2 * (sectors + pages));

  std::vector<uint32_t> cuts;
  for (uint32_t n = 1; n <= total; ++n) {
    const uint32_t inCopy = (n - 1) % (sectors + pages);  // erases first, then pages
    const bool erase = inCopy < sectors;
    const bool edge = inCopy == sectors || inCopy == sectors + pages - 1;
    if (erase || edge || (inCopy - sectors) % (c.programStride * kSanitizerStride) == 0) cuts.push_back(n);
  }

  for (uint32_t n : cuts) {
    SCOPED_TRACE("cut at flash operation " + std::to_string(n));
    Old_State();
    S.Dev->SetPowerCutAt(n);
    EXPECT_EQ(DP_FW_Update(S.Handle(), 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    S.Dev->PowerOn();
    S.Reopen();

    const std::vector<uint8_t>& flash = S.Flash();
    const bool intact = Flash_Holds(flash, c.slot1, oldImage) || Flash_Holds(flash, c.slot1, newImage) ||
                        Flash_Holds(flash, c.slot2, oldImage) || Flash_Holds(flash, c.slot2, newImage);
    EXPECT_TRUE(intact);
    EXPECT_TRUE(Crc_Valid(flash, c.slot1, c.size) || Crc_Valid(flash, c.slot2, c.size));

    S.Out.clear();
    ASSERT_EQ(DP_FW_Update(S.Handle(), 0), 1) << S.Out;
    EXPECT_TRUE(Flash_Holds(flash, c.slot1, newImage));
    EXPECT_TRUE(Flash_Holds(flash, c.slot2, newImage));
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, DpPowerCutTest,
                         ::testing::Values(SweepCase{"every_operation_8K", 0x2000, 1, 0x40000, 0x60000, 1},
                                           SweepCase{"sampled_64K", 0x10000, 1, 0x60000, 0x70000, 97}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
