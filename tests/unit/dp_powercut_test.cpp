// Power cut at the flash operations of a DP update: after power comes back a valid copy (the old
// image or the new one) is still in the flash, every byte outside the two slots is as before,
// and the same update run again succeeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "flows/dp_update.h"
#include "flash_flow_fixture.h"
#include "base/settings.h"

namespace {

bool Crc_Valid(const std::vector<uint8_t>& flash, uint32_t address, uint32_t size) {
  const uint16_t crc = GetCrc16(flash.data() + address, static_cast<int32_t>(size - 2));
  return flash[address + size - 2] == (crc & 0xFF) && flash[address + size - 1] == (crc >> 8);
}

struct Sweep {
  std::string name;
  uint32_t size;
  uint8_t strapping;
  uint32_t slot1, slot2;
  bool copy2Blank;  // copy 2 erased; else it holds the remains of an interrupted write
  std::vector<uint32_t> cuts;  // flash operations (1-based) at which the power goes
};

void PrintTo(const Sweep& sweep, std::ostream* os) { *os << sweep.name; }

// Each copy costs its sector erases, then its page programs; copy 1 is valid at the start, so
// copy 2 goes first. Every operation, or the first, middle and last erase and five page
// programs across each copy (its first and last among them).
std::vector<uint32_t> Cut_Points(uint32_t size, bool everyOperation) {
  const uint32_t sectors = size / 0x1000, pages = size / 64;
  std::vector<uint32_t> cuts;
  for (uint32_t copy = 0; copy < 2; ++copy) {
    const uint32_t base = copy * (sectors + pages);
    if (everyOperation) {
      for (uint32_t n = 1; n <= sectors + pages; ++n) cuts.push_back(base + n);
      continue;
    }
    for (uint32_t e : {1u, sectors / 2, sectors}) cuts.push_back(base + e);
    for (uint32_t p : {1u, pages / 4, pages / 2, 3 * pages / 4, pages}) cuts.push_back(base + sectors + p);
  }
  return cuts;
}

// The cuts of one sweep spread over shards, so that the test runner takes them in parallel.
std::vector<Sweep> Sweeps() {
  std::vector<Sweep> out;
  auto add = [&out](const std::string& name, uint32_t size, uint8_t strapping, uint32_t slot1, uint32_t slot2,
                    bool blank, bool every, uint32_t shards) {
    std::vector<uint32_t> all = Cut_Points(size, every);
    for (uint32_t s = 0; s < shards; ++s) {
      Sweep w{name + "_" + std::to_string(s), size, strapping, slot1, slot2, blank, {}};
      for (size_t i = s; i < all.size(); i += shards) w.cuts.push_back(all[i]);
      out.push_back(w);
    }
  };
  add("Every4K_Copy2Damaged", 0x1000, 1, 0x40000, 0x60000, false, true, 4);
  add("Sample64K_Copy2Damaged", 0x10000, 1, 0x60000, 0x70000, false, false, 4);
  add("Every4K_Copy2Blank", 0x1000, 1, 0x40000, 0x60000, true, true, 4);
  add("Sample64K_Copy2Blank", 0x10000, 1, 0x60000, 0x70000, true, false, 4);
  return out;
}

class DpPowerCut : public ::testing::TestWithParam<Sweep> {
 protected:
  FlowSim S;
  void SetUp() override { S.Start(0x80000); }
  void TearDown() override { S.Stop(); }
};

TEST_P(DpPowerCut, ValidCopySurvives) {
  const Sweep& c = GetParam();
  DPStrapping = c.strapping;
  const std::vector<uint8_t> oldImage = Dp_Image(c.size, 1);
  const std::vector<uint8_t> newImage = Dp_Image(c.size, 2);
  const std::vector<uint8_t> garbage = Pattern_Bytes(c.size, 3);
  S.Use_File("dp.bin", newImage, gDpRec[1].FwPath);

  // Noise around the slots, which the update must not touch. Only copy 1 is valid, so the order
  // of the copies alone decides whether a valid one survives.
  std::vector<uint8_t> start = Pattern_Bytes(static_cast<uint32_t>(S.Flash().size()), 4);
  std::copy(oldImage.begin(), oldImage.end(), start.begin() + c.slot1);
  if (c.copy2Blank) std::fill_n(start.begin() + c.slot2, c.size, 0xFF);
  else std::copy(garbage.begin(), garbage.end(), start.begin() + c.slot2);
  const std::vector<std::pair<uint32_t, uint32_t>> slots = {{c.slot1, c.slot1 + c.size}, {c.slot2, c.slot2 + c.size}};

  for (uint32_t n : c.cuts) {
    SCOPED_TRACE("cut at flash operation " + std::to_string(n));
    std::vector<uint8_t>& flash = S.Flash();
    flash = start;
    const uint32_t before = S.Dev->FlashOperations();
    S.Dev->SetPowerCutAt(n);
    EXPECT_EQ(DP_FW_Update(S.Handle(), 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    ASSERT_EQ(S.Dev->FlashOperations() - before, n);
    S.Dev->PowerOn();
    S.Reopen();

    EXPECT_TRUE(Flash_Holds(flash, c.slot1, oldImage) || Flash_Holds(flash, c.slot1, newImage) ||
                Flash_Holds(flash, c.slot2, oldImage) || Flash_Holds(flash, c.slot2, newImage));
    EXPECT_TRUE(Crc_Valid(flash, c.slot1, c.size) || Crc_Valid(flash, c.slot2, c.size));
    ASSERT_TRUE(Same_Outside(start, flash, slots));

    S.Out.clear();
    ASSERT_EQ(DP_FW_Update(S.Handle(), 0), 1) << S.Out;
    EXPECT_TRUE(Flash_Holds(flash, c.slot1, newImage));
    EXPECT_TRUE(Flash_Holds(flash, c.slot2, newImage));
    ASSERT_TRUE(Same_Outside(start, flash, slots));
  }
  const uint32_t operations = 2 * (c.size / 0x1000 + c.size / 64);
  printf("DP update %s: %zu of %u cut points tried, all survived\n", c.name.c_str(), c.cuts.size(), operations);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, DpPowerCut, ::testing::ValuesIn(Sweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return info.param.name; });

}  // namespace
