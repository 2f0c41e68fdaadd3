// Power cut at the flash operations of a DP update: after power comes back a valid copy (the old
// image or the new one) is still in the flash, every byte outside the two slots is as before,
// and the same update run again succeeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flows/dp_update.h"
#include "flash_flow_fixture.h"
#include "base/settings.h"
#include "powercut_stride.h"

namespace {

// A copy the chip can run: the image's first byte and its CRC-16.
bool Usable(const std::vector<uint8_t>& flash, uint32_t address, uint32_t size) {
  const uint16_t crc = GetCrc16(flash.data() + address, static_cast<int32_t>(size - 2));
  return flash[address] == 0x02 && flash[address + size - 2] == (crc & 0xFF) && flash[address + size - 1] == (crc >> 8);
}

// What the DP area holds before the update.
enum class Start {
  Copy2Damaged,  // the old image in slot 1, slot 2 the remains of an interrupted write
  Copy2Blank,    // the old image in slot 1, slot 2 erased
  Slot1Blank,    // slot 1 erased, the old image in slot 2: a blank slot is no copy
  Old64KCopies,  // 64 KB copies at 0x40000 and 0x50000 (DPStrapping 0) before a 128 KB image
};

struct Sweep {
  std::string name;
  uint32_t size;
  uint8_t strapping;
  uint32_t slot1, slot2;
  Start start;
  std::vector<uint32_t> cuts;  // flash operations (1-based) at which the power goes
};

void PrintTo(const Sweep& sweep, std::ostream* os) { *os << sweep.name; }

// Each copy costs its sector erases, then its page programs. Every operation, or every `step`-th
// together with the first, middle and last erase and five page programs across each copy (its
// first and last among them).
std::vector<uint32_t> Cut_Points(uint32_t size, uint32_t step) {
  const uint32_t sectors = size / 0x1000, pages = size / 64;
  std::set<uint32_t> cuts;
  for (uint32_t n = 1; n <= 2 * (sectors + pages); n += step) cuts.insert(n);
  if (step > 1) {
    for (uint32_t copy = 0; copy < 2; ++copy) {
      const uint32_t base = copy * (sectors + pages);
      for (uint32_t e : {1u, sectors / 2, sectors}) cuts.insert(base + e);
      for (uint32_t p : {1u, pages / 4, pages / 2, 3 * pages / 4, pages}) cuts.insert(base + sectors + p);
    }
  }
  return std::vector<uint32_t>(cuts.begin(), cuts.end());
}

// The cuts of one sweep spread over shards, so that the test runner takes them in parallel.
std::vector<Sweep> Sweeps() {
  std::vector<Sweep> out;
  auto add = [&out](const std::string& name, uint32_t size, uint8_t strapping, uint32_t slot1, uint32_t slot2,
                    Start start, uint32_t step, uint32_t shards) {
    std::vector<uint32_t> all = Cut_Points(size, step);
    for (uint32_t s = 0; s < shards; ++s) {
      Sweep w{name + "_" + std::to_string(s), size, strapping, slot1, slot2, start, {}};
      for (size_t i = s; i < all.size(); i += shards) w.cuts.push_back(all[i]);
      out.push_back(w);
    }
  };
  add("Every4K_Copy2Damaged", 0x1000, 1, 0x40000, 0x60000, Start::Copy2Damaged, 1, 4);
  add("Sample64K_Copy2Damaged", 0x10000, 1, 0x60000, 0x70000, Start::Copy2Damaged, Powercut_Stride(5), 4);
  add("Every4K_Copy2Blank", 0x1000, 1, 0x40000, 0x60000, Start::Copy2Blank, 1, 4);
  add("Sample64K_Copy2Blank", 0x10000, 1, 0x60000, 0x70000, Start::Copy2Blank, Powercut_Stride(5), 4);
  // The CRC-16 of a blank 128 KB slot holds: only the first byte tells it is no copy.
  add("Sample128K_Slot1Blank", 0x20000, 1, 0x40000, 0x60000, Start::Slot1Blank, Powercut_Stride(5), 4);
  add("Sample128K_From64KCopies", 0x20000, 0, 0x40000, 0x60000, Start::Old64KCopies, Powercut_Stride(5), 4);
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
  const uint32_t oldSize = c.start == Start::Old64KCopies ? 0x10000 : c.size;
  const std::vector<uint8_t> oldImage = Dp_Image(oldSize, 1);
  const std::vector<uint8_t> newImage = Dp_Image(c.size, 2);
  const std::vector<uint8_t> garbage = Pattern_Bytes(c.size, 3);
  S.Use_File("dp.bin", newImage, gDpRec[1].FwPath);

  // Noise around the slots, which the update must not touch. Only the old copies are valid, so
  // the order of the slots alone decides whether a valid one survives.
  std::vector<uint8_t> start = Pattern_Bytes(static_cast<uint32_t>(S.Flash().size()), 4);
  std::vector<uint32_t> oldAt;
  switch (c.start) {
    case Start::Copy2Damaged:
      std::copy(garbage.begin(), garbage.end(), start.begin() + c.slot2);
      oldAt = {c.slot1};
      break;
    case Start::Copy2Blank:
      std::fill_n(start.begin() + c.slot2, c.size, 0xFF);
      oldAt = {c.slot1};
      break;
    case Start::Slot1Blank:
      std::fill_n(start.begin() + c.slot1, c.size, 0xFF);
      oldAt = {c.slot2};
      break;
    case Start::Old64KCopies: oldAt = {0x40000, 0x50000}; break;
  }
  for (uint32_t at : oldAt) std::copy(oldImage.begin(), oldImage.end(), start.begin() + at);
  const std::vector<std::pair<uint32_t, uint32_t>> slots = {{c.slot1, c.slot1 + c.size}, {c.slot2, c.slot2 + c.size}};

  for (uint32_t n : c.cuts) {
    SCOPED_TRACE("cut at flash operation " + std::to_string(n));
    std::vector<uint8_t>& flash = S.Flash();
    flash = start;
    const uint32_t before = S.Dev->Flash_Operations();
    S.Dev->Set_Power_Cut_At(n);
    EXPECT_EQ(DP_FW_Update(S.Handle(), 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    ASSERT_EQ(S.Dev->Flash_Operations() - before, n);
    S.Dev->Power_On();
    S.Reopen();

    bool survivor = false, usable = false;
    for (uint32_t at : oldAt) {
      survivor = survivor || Flash_Holds(flash, at, oldImage);
      usable = usable || Usable(flash, at, oldSize);
    }
    for (uint32_t at : {c.slot1, c.slot2}) {
      survivor = survivor || Flash_Holds(flash, at, newImage);
      usable = usable || Usable(flash, at, c.size);
    }
    ASSERT_TRUE(survivor);
    ASSERT_TRUE(usable);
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
