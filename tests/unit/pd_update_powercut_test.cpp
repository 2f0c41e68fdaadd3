// Power cuts during a PD update: whatever erase or page program the power goes at, the flash
// keeps a valid copy (the old image or the new one) and every byte outside the two copies'
// sectors, and the same update run again succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/flash_map.h"
#include "flash_flow_fixture.h"
#include "pd_sim_fixture.h"
#include "flows/pd_update.h"
#include "base/settings.h"
#include "powercut_stride.h"
#include "temp_folder.h"

namespace {

// What the flash holds before the update. With copy 1 valid the update must leave it until
// copy 2 holds the new image; with only copy 2 valid, the other way round.
enum class StartState {
  BothValid,     // the old image in both copies
  Copy1Broken,   // copy 1 spoilt, only copy 2 holds the old image
  Copy2Blank,    // the old image in copy 1, copy 2 erased
  Copy2Damaged,  // the old image in copy 1, copy 2 the old image with a spoilt byte
};

struct Sweep {
  const char* Name;
  uint16_t Chip;
  uint8_t Type;
  uint32_t Size;
  StartState Start;
  uint32_t Scale;  // stride multiplier: 1 every cut, else a deterministic sample
  uint32_t FlashSize = 0x40000;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.Name; }

// The update from `base` with the power cut at flash operation n; the device is then powered on
// and opened again.
void Update_Cut_At(SimPd& pd, const std::vector<uint8_t>& base, uint32_t n) {
  pd.Flash() = base;
  pd.Out.clear();
  pd.Dev->Set_Power_Cut_At(n);
  ASSERT_EQ(PD_FW_Update(pd.Handle(), 1, 0), 0);
  ASSERT_FALSE(pd.Dev->Present());
  pd.Dev->Set_Power_Cut_At(0);
  pd.Dev->Power_On();
  pd.Reopen();
}

bool Valid_Copy_Of(const std::vector<uint8_t>& flash, uint32_t area, const std::vector<uint8_t>& a,
                   const std::vector<uint8_t>& b) {
  return Flash_Holds(flash, area, a) || Flash_Holds(flash, area, b);
}

void Run_Sweep(const Sweep& s) {
  TempFolder dir;
  SimPd pd;
  pd.Start(Pd_Sim_Text(s.Chip, true, s.FlashSize));
  gPdRec[1].ProjectId = static_cast<uint32_t>(s.Chip) << 16;
  snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", dir.File("pd.bin").c_str());

  const uint8_t oldVersion[4] = {s.Type, 1, 0, 0};
  const uint8_t newVersion[4] = {s.Type, 2, 0, 0};
  const std::vector<uint8_t> oldImage = Make_Image(s.Size, oldVersion, MakerVendorId, 1);
  const std::vector<uint8_t> newImage = Make_Image(s.Size, newVersion, MakerVendorId, 2);
  dir.Write("pd.bin", std::string(newImage.begin(), newImage.end()));
  // Where the flash holds the copies: the smallest one answers 0x20000 at 0.
  const uint32_t area1 = FLASH_PD_COPY1_ADDR % s.FlashSize;
  const uint32_t area2 = Pd_Copy2_Address(s.Size) % s.FlashSize;

  const uint8_t none[4] = {};
  std::vector<uint8_t> base = Make_Image(s.FlashSize, none, 0, 9);
  std::copy(oldImage.begin(), oldImage.end(), base.begin() + area1);
  std::copy(oldImage.begin(), oldImage.end(), base.begin() + area2);
  switch (s.Start) {
    case StartState::BothValid: break;
    case StartState::Copy1Broken: base[area1 + 0x100] ^= 0x5A; break;
    case StartState::Copy2Blank: std::fill_n(base.begin() + area2, s.Size, 0xFF); break;
    case StartState::Copy2Damaged: base[area2 + 0x100] ^= 0x5A; break;
  }

  // The run without a cut tells how many erases and page programs there are to cut at.
  pd.Flash() = base;
  const uint32_t before = pd.Dev->Flash_Operations();
  ASSERT_EQ(PD_FW_Update(pd.Handle(), 1, 0), 1) << pd.Out;
  const uint32_t operations = pd.Dev->Flash_Operations() - before;
  const uint32_t sectors = (s.Size + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE;
  // Equal copies that fill the flash read like one copy on half of it: one sector is erased
  // first to tell them apart.
  const bool likeHalf = s.Start == StartState::BothValid && 2 * s.Size == s.FlashSize;
  ASSERT_EQ(operations, 2 * (sectors + s.Size / 64) + (likeHalf ? 1 : 0));
  // The noise around the copies must come through every cut and the rerun.
  const uint32_t span = sectors * FLASH_SECTOR_SIZE;
  const std::vector<std::pair<uint32_t, uint32_t>> written = {{area1, area1 + span},
                                                              {area2, area2 + span}};

  const uint32_t stride = Powercut_Stride(s.Scale);
  uint32_t cases = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t n = 1; n <= operations; n += stride) {
    SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
    ++cases;
    pd.Dev->Clear_Log();
    Update_Cut_At(pd, base, n);
    if (::testing::Test::HasFatalFailure()) return;

    const std::vector<uint8_t>& flash = pd.Flash();
    ASSERT_TRUE(Valid_Copy_Of(flash, area1, oldImage, newImage) ||
                Valid_Copy_Of(flash, area2, oldImage, newImage));
    ASSERT_TRUE(Same_Outside(base, flash, written));

    pd.Out.clear();
    pd.Dev->Clear_Log();
    ASSERT_EQ(PD_FW_Update(pd.Handle(), 1, 0), 1) << pd.Out;
    ASSERT_TRUE(Flash_Holds(flash, area1, newImage));
    ASSERT_TRUE(Flash_Holds(flash, area2, newImage));
    ASSERT_TRUE(Same_Outside(base, flash, written));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("%u KB update: %u of %u cut points tried in %.1f s\n", s.Size / 1024, cases, operations, seconds);
  pd.Stop();
}

const Sweep kSweeps[] = {
    {"Every32K_BothValid", 0x0103, 0x09, 0x8000, StartState::BothValid, 1},
    {"Sample64K_Copy1Broken", 0x0108, 0xB1, 0x10000, StartState::Copy1Broken, 5},
    {"Sample32K_Copy2Blank", 0x0103, 0x09, 0x8000, StartState::Copy2Blank, 3},
    {"Sample32K_Copy2Damaged", 0x0103, 0x09, 0x8000, StartState::Copy2Damaged, 3},
    {"Sample64K_Copy2Blank", 0x0108, 0xB1, 0x10000, StartState::Copy2Blank, 5},
    {"Sample64K_Copy2Damaged", 0x0108, 0xB1, 0x10000, StartState::Copy2Damaged, 5},
    // Equal copies that fill the smallest flash read like one copy on half of it: the update
    // goes on and proves the size by copy 2 before copy 1's erase.
    {"Sample64K_BothValidFilling128K", 0x0108, 0xB1, 0x10000, StartState::BothValid, 7, 0x20000},
};

class PdUpdatePowerCut : public ::testing::TestWithParam<Sweep> {};

TEST_P(PdUpdatePowerCut, ValidCopySurvives) { Run_Sweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sweeps, PdUpdatePowerCut, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.Name); });

// A test image of another length than the chip's copies (36 KB over 32 KB copies of chip 0x0103):
// its area 1 (0x20000-0x28FFF) covers both old copies, its area 2 (0x30000) neither. Whatever
// the power goes at in the first area, the chip still boots the old firmware; in the second, area
// 2 holds the whole new image; the rerun passes.
struct LengthSweep {
  const char* Name;
  bool Copy1Valid;  // else copy 1 spoilt and the chip boots copy 2
};

void PrintTo(const LengthSweep& s, std::ostream* os) { *os << s.Name; }

class PdLengthChangePowerCut : public ::testing::TestWithParam<LengthSweep> {};

TEST_P(PdLengthChangePowerCut, OldFirmwareBootsThroughTheFirstArea) {
  const LengthSweep& s = GetParam();
  constexpr uint16_t kChip = 0x0103;
  constexpr uint32_t kOld = 0x8000, kNew = 0x9000;
  TempFolder dir;
  SimPd pd;
  pd.Start(Pd_Sim_Text(kChip, true, 0x40000));
  gPdRec[1].ProjectId = static_cast<uint32_t>(kChip) << 16;
  snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", dir.File("pd.bin").c_str());

  const uint8_t oldVersion[4] = {0x09, 1, 0, 0};
  const uint8_t testVersion[4] = {0x00, 2, 0, 0};
  const std::vector<uint8_t> oldImage = Make_Image(kOld, oldVersion, MakerVendorId, 1);
  const std::vector<uint8_t> newImage = Make_Image(kNew, testVersion, MakerVendorId, 2);
  dir.Write("pd.bin", std::string(newImage.begin(), newImage.end()));
  const uint32_t oldCopy2 = Pd_Copy2_Address(kOld), newArea2 = Pd_Copy2_Address(kNew);

  const uint8_t none[4] = {};
  std::vector<uint8_t> base = Make_Image(0x40000, none, 0, 9);
  std::copy(oldImage.begin(), oldImage.end(), base.begin() + FLASH_PD_COPY1_ADDR);
  std::copy(oldImage.begin(), oldImage.end(), base.begin() + oldCopy2);
  if (!s.Copy1Valid) base[FLASH_PD_COPY1_ADDR + 0x100] ^= 0x5A;
  const int bootsBefore = s.Copy1Valid ? 1 : 2;
  pd.Flash() = base;
  ASSERT_EQ(pd.Dev->Boot_Copy(), bootsBefore);

  const uint32_t before = pd.Dev->Flash_Operations();
  ASSERT_EQ(PD_FW_Update(pd.Handle(), 1, 0), 1) << pd.Out;
  const uint32_t operations = pd.Dev->Flash_Operations() - before;
  const uint32_t perArea = kNew / FLASH_SECTOR_SIZE + kNew / 64;
  ASSERT_EQ(operations, 2 * perArea);
  const std::vector<std::pair<uint32_t, uint32_t>> written = {{FLASH_PD_COPY1_ADDR, FLASH_PD_COPY1_ADDR + kNew},
                                                              {newArea2, newArea2 + kNew}};

  uint32_t cases = 0, firstArea = 0, stillBoots = 0;
  for (uint32_t n = 1; n <= operations; n += Powercut_Stride(1)) {
    SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
    ++cases;
    Update_Cut_At(pd, base, n);
    if (::testing::Test::HasFatalFailure()) return;

    const std::vector<uint8_t>& flash = pd.Flash();
    const int boots = pd.Dev->Boot_Copy();
    if (boots) ++stillBoots;
    if (n <= perArea) {
      ++firstArea;
      ASSERT_EQ(boots, bootsBefore);
      ASSERT_TRUE(Flash_Holds(flash, boots == 1 ? FLASH_PD_COPY1_ADDR : oldCopy2, oldImage));
    } else {
      ASSERT_TRUE(Flash_Holds(flash, newArea2, newImage));
    }
    ASSERT_TRUE(Same_Outside(base, flash, written));

    pd.Out.clear();
    ASSERT_EQ(PD_FW_Update(pd.Handle(), 1, 0), 1) << pd.Out;
    ASSERT_TRUE(Flash_Holds(flash, FLASH_PD_COPY1_ADDR, newImage));
    ASSERT_TRUE(Flash_Holds(flash, newArea2, newImage));
    ASSERT_TRUE(Same_Outside(base, flash, written));
  }
  printf("36 KB test image over 32 KB copies (%s): %u of %u cut points tried; old firmware boots after %u of %u "
         "cuts in the first area (%u of %u cuts in all)\n",
         s.Name, cases, operations, firstArea, firstArea, stillBoots, cases);
  pd.Stop();
}

const LengthSweep kLengthSweeps[] = {{"BothCopiesValid", true}, {"OnlyCopy2Valid", false}};

INSTANTIATE_TEST_SUITE_P(Sweeps, PdLengthChangePowerCut, ::testing::ValuesIn(kLengthSweeps),
                         [](const ::testing::TestParamInfo<LengthSweep>& info) { return std::string(info.param.Name); });

}  // namespace
