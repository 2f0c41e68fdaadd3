// Power cut at the flash operations of a VMM6 update: after power comes back a bank with a valid
// flag still holds the old image or the new one, and the same update run again succeeds.
#include <gtest/gtest.h>

#include "flash_flow_fixture.h"
#include "settings.h"
#include "vmm6_update.h"

namespace {

constexpr uint32_t kBank0 = 0x100000;
constexpr uint32_t kBank1 = 0x150000;
constexpr uint32_t kBankSize = 0x50000;
constexpr uint32_t kFlag = 0x4FFF0;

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

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kSanitizerStride = 2;
#else
constexpr uint32_t kSanitizerStride = 1;
#endif

TEST(Vmm6PowerCutTest, ValidBankSurvivesAndTheUpdateThenSucceeds) {
  FlowSim S;
  S.Start(0x200000);
  SkipGPIO8Ctl = 1;  // the GPIO step writes no flash; skipping it keeps the runs short
  const std::vector<uint8_t> oldImage = Vmm6_Image(1);
  const std::vector<uint8_t> newImage = Vmm6_Image(2);
  S.Folder->Write("vmm6.bin", As_Text(newImage));
  snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "%s", "vmm6.bin");
  // Bank 0 runs the old firmware; bank 1 was given up by the update before.
  auto Old_State = [&] {
    std::vector<uint8_t>& flash = S.Flash();
    std::fill(flash.begin(), flash.end(), 0xFF);
    std::copy(oldImage.begin(), oldImage.end(), flash.begin() + kBank0);
    std::copy(oldImage.begin(), oldImage.end(), flash.begin() + kBank1);
    flash[kBank1 + kFlag] = flash[kBank1 + kFlag + 1] = 0x00;
  };

  Old_State();
  const uint32_t before = S.Dev->FlashOperations();
  ASSERT_EQ(VMM6_Update_Backup(S.Handle(), 1, 0), 1) << S.Out;
  const uint32_t total = S.Dev->FlashOperations() - before;
  ASSERT_EQ(total, 80u + kBankSize / 64 + 1);

  // Erases at both ends and in the middle, page programs across the bank (the flag's page among
  // them), and the clearing of the old flag.
  std::vector<uint32_t> cuts = {1, 2, 40, 80};
  for (uint32_t page = 0; page < kBankSize / 64; page += 731 * kSanitizerStride) cuts.push_back(81 + page);
  cuts.push_back(80 + kFlag / 64 + 1);
  cuts.push_back(80 + kBankSize / 64);
  cuts.push_back(total);

  for (uint32_t n : cuts) {
    SCOPED_TRACE("cut at flash operation " + std::to_string(n));
    Old_State();
    S.Dev->SetPowerCutAt(n);
    EXPECT_EQ(VMM6_Update_Backup(S.Handle(), 1, 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    S.Dev->PowerOn();
    S.Reopen();

    const std::vector<uint8_t>& flash = S.Flash();
    bool survived = false;
    for (uint32_t bank : {kBank0, kBank1})
      survived = survived || (Flag_Valid(flash, bank) &&
                              (Flash_Holds(flash, bank, oldImage) || Flash_Holds(flash, bank, newImage)));
    EXPECT_TRUE(survived);

    S.Out.clear();
    ASSERT_EQ(VMM6_Update_Backup(S.Handle(), 1, 0), 1) << S.Out;
    const bool valid0 = Flag_Valid(flash, kBank0), valid1 = Flag_Valid(flash, kBank1);
    EXPECT_NE(valid0, valid1);
    EXPECT_TRUE(Flash_Holds(flash, valid0 ? kBank0 : kBank1, newImage));
  }
  S.Stop();
}

}  // namespace
