// Power cuts and failed requests during a VMM6 update, from every start state of the two bank
// flags: afterwards each bank whose flag is valid holds a verified image (the one it held, or the
// new one), nothing changed but the bank written and the old bank's flag, and the same update run
// again succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flash_flow_fixture.h"
#include "base/settings.h"
#include "flows/vmm6_update.h"
#include "powercut_stride.h"

namespace {

using sim::RequestKind;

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

// Which flags are valid at the start; each bank holds an old image of its own under its flag.
struct StartState {
  const char* name;
  uint8_t flag0[2], flag1[2];
  uint32_t written, oldFlag;  // the bank the update writes, the flag it clears at the end
};
const StartState kStates[] = {
    {"Bank0", {0x5A, 0xA5}, {0x00, 0x00}, kBank1, kBank0 + kFlag},
    {"Bank1", {0x00, 0x00}, {0x01, 0xFE}, kBank0, kBank1 + kFlag},
    {"Both", {0x5A, 0xA5}, {0x01, 0xFE}, kBank0, kBank1 + kFlag},
    {"Neither", {0xFF, 0xFF}, {0x00, 0x00}, kBank1, kBank0 + kFlag},
};

// An update clears the written bank's flag, erases its 80 sectors, programs its 5120 pages (its
// flag left erased), programs the new flag and clears the old one: 5203 operations.
constexpr uint32_t kOperations = 1 + kErases + kPages + 1 + 1;

class Vmm6PowerCut : public ::testing::TestWithParam<StartState> {
 protected:
  FlowSim S;
  std::vector<uint8_t> start_;
  std::vector<uint8_t> old0_ = Vmm6_Image(1), old1_ = Vmm6_Image(3), new_ = Vmm6_Image(2);

  void SetUp() override {
    S.Start(0x200000);
    SkipGPIO8Ctl = 1;  // the GPIO step writes no flash; skipping it keeps the runs short
    S.Use_File("vmm6.bin", new_, gVmm6Rec[1].FwPath);
    const StartState& st = GetParam();
    // Noise around the banks: the update writes one bank and clears the other's flag, nothing else.
    start_ = Pattern_Bytes(0x200000, 5);
    std::copy(old0_.begin(), old0_.end(), start_.begin() + kBank0);
    std::copy(old1_.begin(), old1_.end(), start_.begin() + kBank1);
    start_[kBank0 + kFlag] = st.flag0[0];
    start_[kBank0 + kFlag + 1] = st.flag0[1];
    start_[kBank1 + kFlag] = st.flag1[0];
    start_[kBank1 + kFlag + 1] = st.flag1[1];
  }
  void TearDown() override { S.Stop(); }

  int Run() {
    S.Out.clear();
    return VMM6_Update_Backup(S.Handle(), 1, 0);
  }

  // What must hold after the update stopped, however: each bank whose flag is valid holds the
  // new image or, as at the start, its own old one, and the bank written has a valid flag only
  // once the update has verified it (the flag step reached) or when it was not touched; then the
  // update run again succeeds.
  void Check_Then_Rerun() {
    const StartState& st = GetParam();
    const std::vector<uint8_t>& flash = S.Flash();
    const bool untouched = std::equal(flash.begin() + st.written, flash.begin() + st.written + kBankSize,
                                      start_.begin() + st.written);
    const bool verified = S.Out.find("Write_Flag_Fail\n") != std::string::npos || S.Out.find("    FIN:") != std::string::npos;
    if (!untouched && !verified) {
      EXPECT_FALSE(Flag_Valid(flash, st.written));
    }
    for (uint32_t bank : {kBank0, kBank1}) {
      if (!Flag_Valid(flash, bank)) continue;
      const std::vector<uint8_t> old(start_.begin() + bank, start_.begin() + bank + kBankSize);
      const bool wasValid = Flag_Valid(start_, bank);
      EXPECT_TRUE(Flash_Holds(flash, bank, new_) || (wasValid && Flash_Holds(flash, bank, old)))
          << "bank " << std::hex << bank;
    }
    ASSERT_TRUE(Same_Outside(start_, flash, {{st.written, st.written + kBankSize}, {st.oldFlag, st.oldFlag + 2}}));

    S.Dev->Clear_Faults();
    ASSERT_EQ(Run(), 1) << S.Out;
    const bool valid0 = Flag_Valid(flash, kBank0), valid1 = Flag_Valid(flash, kBank1);
    EXPECT_NE(valid0, valid1);
    EXPECT_TRUE(Flash_Holds(flash, valid0 ? kBank0 : kBank1, new_));
  }
};

TEST_P(Vmm6PowerCut, ValidBankSurvives) {
  std::set<uint32_t> cuts = {1, 2, 3, kErases / 2, 1 + kErases, 2 + kErases, 1 + kErases + kPages,
                             kOperations - 1, kOperations};
  for (uint32_t n = 1; n <= kOperations; n += Powercut_Stride(13)) cuts.insert(n);

  // One clean run counts the operations.
  S.Flash() = start_;
  uint32_t before = S.Dev->Flash_Operations();
  ASSERT_EQ(Run(), 1) << S.Out;
  EXPECT_EQ(S.Dev->Flash_Operations() - before, kOperations);

  for (uint32_t n : cuts) {
    SCOPED_TRACE("cut at flash operation " + std::to_string(n));
    S.Flash() = start_;
    before = S.Dev->Flash_Operations();
    S.Dev->Set_Power_Cut_At(n);
    EXPECT_EQ(Run(), 0);
    ASSERT_FALSE(S.Dev->Present());
    ASSERT_EQ(S.Dev->Flash_Operations() - before, n);
    S.Dev->Power_On();
    S.Reopen();
    Check_Then_Rerun();
    if (HasFatalFailure()) return;
  }
  printf("VMM6 update from %s: %zu of %u cut points tried, all survived\n", GetParam().name, cuts.size(),
         kOperations);
}

// Every request kind of the update failing at a sample of its requests (the first ones, the
// last ones and every stretch between), and read-backs that do not match.
TEST_P(Vmm6PowerCut, ValidBankSurvivesFailedRequests) {
  S.Flash() = start_;
  S.Dev->Clear_Log();
  ASSERT_EQ(Run(), 1) << S.Out;
  const RequestKind kinds[] = {RequestKind::SpiRead, RequestKind::SpiReadStatus, RequestKind::SpiCommand,
                               RequestKind::SpiWriteStatus, RequestKind::SpiSectorErase, RequestKind::SpiPageProgram};
  std::map<RequestKind, uint32_t> counts;
  for (RequestKind k : kinds) counts[k] = S.Dev->Request_Count(k);

  uint32_t tried = 0, failed = 0;
  for (RequestKind k : kinds) {
    const uint32_t count = counts[k];
    std::set<uint32_t> nths = {1, 2, 3, 4, 5, count / 2, count - 2, count - 1, count};
    for (uint32_t n = 1; n <= count; n += Powercut_Stride(count / 40 + 1)) nths.insert(n);
    for (uint32_t n : nths) {
      if (n == 0 || n > count) continue;
      SCOPED_TRACE(std::string(sim::Request_Kind_Name(k)) + " failing at " + std::to_string(n));
      S.Flash() = start_;
      S.Dev->Clear_Faults();
      S.Dev->Add_Request_Fault({k, n, sim::Outcome::Stall});
      failed += Run() == 0;
      ++tried;
      Check_Then_Rerun();
      if (HasFatalFailure()) return;
    }
  }
  // A read-back of the bank written that does not match: its first byte, one inside, the last
  // before its flag, each flag byte (the clearing's check and the new flag's).
  const uint32_t written = GetParam().written;
  for (uint32_t at : {written, written + 0x2345, written + kFlag - 1, written + kFlag, written + kFlag + 1}) {
    SCOPED_TRACE("read-back of " + std::to_string(at) + " corrupted");
    S.Flash() = start_;
    S.Dev->Clear_Faults();
    sim::FlashFaults& f = S.Dev->Flash_At(0).Faults;
    f.CorruptRead = true;
    f.CorruptAddress = at;
    failed += Run() == 0;
    ++tried;
    Check_Then_Rerun();
    if (HasFatalFailure()) return;
  }
  printf("VMM6 update from %s: %u injected failures tried (%u ended the update), all kept a verified bank\n",
         GetParam().name, tried, failed);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, Vmm6PowerCut, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StartState>& info) { return std::string(info.param.name); });

}  // namespace
