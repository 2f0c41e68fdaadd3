// Power cut at the flash operations of a VMM6 update: after power comes back a bank with a valid
// flag still holds the old image or the new one, nothing changed but the bank written and the old
// bank's flag, and the same update run again succeeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "flash_flow_fixture.h"
#include "base/settings.h"
#include "flows/vmm6_update.h"

namespace {

constexpr uint32_t kBank0 = 0x100000;
constexpr uint32_t kBank1 = 0x150000;
constexpr uint32_t kBankSize = 0x50000;
constexpr uint32_t kFlag = 0x4FFF0;
constexpr uint32_t kErases = kBankSize / 0x1000;
constexpr uint32_t kPages = kBankSize / 64;

std::vector<uint8_t> Vmm6_Image(uint32_t seed) {
  std::vector<uint8_t> image = Pattern_Bytes(kBankSize, seed);
  image[kFlag] = 0x5A;
  image[kFlag + 1] = 0xA5;
  return image;
}

bool Flag_Valid(const std::vector<uint8_t>& flash, uint32_t bank) {
  auto ok = [](uint8_t b) { return b >= 0x01 && b <= 0xFE; };
  return ok(flash[bank + kFlag]) && ok(flash[bank + kFlag + 1]);
}

// An update erases the 80 sectors of the bank, programs its 5120 pages (the flag in the last
// one) and clears the old flag with one more program. A 320 KB bank is too large to cut at every
// operation: the first, middle and last erase, pages across the bank, the last two pages and the
// flag clearing, two cuts per test so that the runner takes them in parallel.
const uint32_t kCuts[] = {1, kErases / 2, kErases, kErases + 1, kErases + kPages / 4, kErases + kPages / 2,
                          kErases + 3 * kPages / 4, kErases + kPages - 1, kErases + kPages, kErases + kPages + 1};

class Vmm6PowerCut : public ::testing::TestWithParam<uint32_t> {
 protected:
  FlowSim S;
  void SetUp() override { S.Start(0x200000); }
  void TearDown() override { S.Stop(); }
};

TEST_P(Vmm6PowerCut, ValidBankSurvives) {
  SkipGPIO8Ctl = 1;  // the GPIO step writes no flash; skipping it keeps the runs short
  const std::vector<uint8_t> oldImage = Vmm6_Image(1);
  const std::vector<uint8_t> newImage = Vmm6_Image(2);
  S.Use_File("vmm6.bin", newImage, gVmm6Rec[1].FwPath);

  // Bank 0 runs the old firmware; bank 1 was given up by the update before. Noise around the
  // banks: the update writes bank 1 and clears bank 0's flag, nothing else.
  std::vector<uint8_t> start = Pattern_Bytes(static_cast<uint32_t>(S.Flash().size()), 5);
  std::copy(oldImage.begin(), oldImage.end(), start.begin() + kBank0);
  std::copy(oldImage.begin(), oldImage.end(), start.begin() + kBank1);
  start[kBank1 + kFlag] = start[kBank1 + kFlag + 1] = 0x00;
  const std::vector<std::pair<uint32_t, uint32_t>> written = {{kBank1, kBank1 + kBankSize},
                                                              {kBank0 + kFlag, kBank0 + kFlag + 2}};

  uint32_t tried = 0;
  for (size_t i = GetParam(); i < std::size(kCuts); i += std::size(kCuts) / 2) {
    const uint32_t n = kCuts[i];
    SCOPED_TRACE("cut at flash operation " + std::to_string(n));
    ++tried;
    std::vector<uint8_t>& flash = S.Flash();
    flash = start;
    const uint32_t before = S.Dev->FlashOperations();
    S.Dev->SetPowerCutAt(n);
    EXPECT_EQ(VMM6_Update_Backup(S.Handle(), 1, 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    ASSERT_EQ(S.Dev->FlashOperations() - before, n);
    S.Dev->PowerOn();
    S.Reopen();

    bool survived = false;
    for (uint32_t bank : {kBank0, kBank1})
      survived = survived || (Flag_Valid(flash, bank) &&
                              (Flash_Holds(flash, bank, oldImage) || Flash_Holds(flash, bank, newImage)));
    EXPECT_TRUE(survived);
    ASSERT_TRUE(Same_Outside(start, flash, written));

    S.Out.clear();
    ASSERT_EQ(VMM6_Update_Backup(S.Handle(), 1, 0), 1) << S.Out;
    const bool valid0 = Flag_Valid(flash, kBank0), valid1 = Flag_Valid(flash, kBank1);
    EXPECT_NE(valid0, valid1);
    EXPECT_TRUE(Flash_Holds(flash, valid0 ? kBank0 : kBank1, newImage));
  }
  printf("VMM6 update: %u of %u cut points tried, all survived\n", tried, kErases + kPages + 1);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, Vmm6PowerCut, ::testing::Range(0u, 5u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           const size_t i = info.param;
                           return "Cuts" + std::to_string(kCuts[i]) + "_" +
                                  std::to_string(kCuts[i + std::size(kCuts) / 2]);
                         });

}  // namespace
