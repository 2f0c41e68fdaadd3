// The jobs that write prove the flash large enough to hold their areas apart before their first
// erase: a flash answers every address modulo its size, so on one too small the DP slots land in
// the PD copies, or the two PD copies on the same bytes, and no copy that starts would be left.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "flash_flow_fixture.h"
#include "hub_image.h"
#include "flows/dp_update.h"
#include "flows/pd_backup.h"
#include "flows/pd_update.h"
#include "pd_sim_fixture.h"
#include "powercut_stride.h"
#include "protocol/flash_map.h"
#include "protocol/vendor_requests.h"
#include "temp_folder.h"

namespace {

enum class Job { Update, Download };
enum class Dp { None, Low64K, High64K, Image128K };

struct Chip {
  uint16_t Number;
  uint32_t ImageSize;
  uint8_t TypeByte;
};
const Chip kChips[] = {{0x0103, 0x8000, 0x09}, {0x0104, 0xC000, 0x0B}, {0x0108, 0x10000, 0xB1}};

// The smallest flash that holds the job's areas apart, worked out by hand from the flash map.
uint32_t Needed(Job job, const Chip& chip, Dp dp) {
  switch (dp) {
    case Dp::None:  // the two copies (one for the download) must not share a byte
      if (job == Job::Download) return chip.ImageSize == 0x8000 ? 0x8000 : 0x10000;
      return chip.ImageSize == 0x8000 ? 0x10000 : 0x20000;
    case Dp::Low64K: return 0x40000;  // 0x40000 and 0x50000 land on 0 and 0x10000 there
    default: return 0x80000;          // a slot at 0x60000 lands on copy 1 below 512 KB
  }
}

const char* Dp_Name(Dp dp) {
  switch (dp) {
    case Dp::None: return "NoDp";
    case Dp::Low64K: return "Dp64KLow";
    case Dp::High64K: return "Dp64KHigh";
    default: return "Dp128K";
  }
}

std::string Size_Name(uint32_t size) {
  char text[32];
  if (size >= 0x100000) std::snprintf(text, sizeof text, "%uMB", size >> 20);
  else std::snprintf(text, sizeof text, "%uKB", size >> 10);
  return text;
}

// `bytes` as the flash of `flashSize` bytes holds them when written at `address`.
void Put_Wrapped(std::vector<uint8_t>& flash, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) flash[(address + i) % flash.size()] = bytes[i];
}
bool Holds_Wrapped(const std::vector<uint8_t>& flash, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (flash[(address + i) % flash.size()] != bytes[i]) return false;
  return true;
}

// Under the sanitizers (a sweep thinned there) only the sizes at the edge are run: the one below
// the size needed, that size, and 2 MB.
bool Size_Swept(uint32_t flash, uint32_t needed) {
  return Powercut_Stride(1) == 1 || flash == needed || flash * 2 == needed || flash == 0x200000;
}

struct Outcome {
  int Result;
  std::string Out;
  std::vector<uint8_t> Flash;
  size_t Writes;
};

class FlashAreas : public ::testing::Test {
 protected:
  TempFolder dir_;
  FlowSim sim_;

  // One run of `job` on a flash of `flashSize` bytes whose PD copies hold an older image of the
  // chip's size (copy 2 another one when `copiesDiffer`), written there as the device would
  // have: wrapped at the flash's size. `blank`: the flash holds nothing at all.
  Outcome Run(Job job, const Chip& chip, Dp dp, uint32_t flashSize, bool copiesDiffer = false, uint8_t share = 1,
              bool blank = false) {
    sim_.Open(Pd_Sim_Text(chip.Number, true, flashSize), ".");
    gPdRec[1].Vid = MakerVendorId;
    gPdRec[1].ProjectId = static_cast<uint32_t>(chip.Number) << 16;
    const uint8_t oldVersion[4] = {chip.TypeByte, 0x01, 0x01, 0x00};
    const uint8_t newVersion[4] = {chip.TypeByte, 0x01, 0x02, 0x00};
    const std::vector<uint8_t> old = Make_Image(chip.ImageSize, oldVersion, MakerVendorId, 1);
    if (!blank) {
      Put_Wrapped(sim_.Flash(), FLASH_PD_COPY1_ADDR, old);
      Put_Wrapped(sim_.Flash(), Pd_Copy2_Address(chip.ImageSize),
                  copiesDiffer ? Make_Image(chip.ImageSize, oldVersion, MakerVendorId, 4) : old);
    }
    newImage_ = Make_Image(chip.ImageSize, newVersion, MakerVendorId, 2);
    dir_.Write("pd.bin", As_Text(newImage_));
    std::snprintf(gPdRec[1].FwPath, kPathLength, "%s", dir_.File("pd.bin").c_str());
    if (dp != Dp::None) {
      PDDPShareSPI = share;
      DPStrapping = dp == Dp::High64K ? 1 : 0;
      dpImage_ = Dp_Image(dp == Dp::Image128K ? FLASH_DP_IMAGE_MAX : FLASH_DP_IMAGE_64K, 3);
      dir_.Write("dp.bin", As_Text(dpImage_));
      std::snprintf(gDpRec[1].FwPath, kPathLength, "%s", dir_.File("dp.bin").c_str());
    }
    const std::vector<uint8_t> before = sim_.Flash();
    Outcome o;
    sim_.Dev->Clear_Log();
    o.Result = job == Job::Update ? PD_FW_Update(sim_.Handle(), 1, 0) : PD_FW_Download(sim_.Handle(), 1, 0);
    o.Out = Timeless(sim_.Out);
    o.Writes = sim_.Writes();
    o.Flash = sim_.Flash();
    before_ = before;
    sim_.Out.clear();
    sim_.Close();
    return o;
  }

  std::vector<uint8_t> newImage_, dpImage_, before_;
};

// Every chip, flash size from 32 KB to 2 MB and DP setting, for the update and the download: a
// flash that holds the areas apart is written as on a 2 MB flash, printed text included; one
// that does not is refused before any erase, status write or program, its bytes all kept, but
// for the update's one copy that may be two equal copies on a flash twice as large: one sector
// is erased to tell, and written back.
TEST_F(FlashAreas, EveryFlashTooSmallIsRefusedUntouched) {
  for (Job job : {Job::Update, Job::Download}) {
    for (const Chip& chip : kChips) {
      for (Dp dp : {Dp::None, Dp::Low64K, Dp::High64K, Dp::Image128K}) {
        const Outcome reference = Run(job, chip, dp, 0x200000);
        ASSERT_EQ(reference.Result, 1) << reference.Out;
        const uint32_t needed = Needed(job, chip, dp);
        const std::string refusal =
            std::string(job == Job::Update ? "\nPD[1]_FW_Update_Start...\n" : "\nPD[1]_FW_Download_Start...\n") +
            "Protection : Flash_Size_Incefficient_" + Size_Name(needed) +
            ".\n    Use_Time = Tm Ts\n\n===========================\n" +
            (job == Job::Update ? "=    PD_FW_Update_FAIL.   =\n" : "=   PD_FW_Download_FAIL.  =\n") +
            "===========================\n";
        for (uint32_t flash = 0x8000; flash <= 0x200000; flash <<= 1) {
          if (!Size_Swept(flash, needed)) continue;
          SCOPED_TRACE(testing::Message() << (job == Job::Update ? "update" : "download") << " chip " << std::hex
                                          << chip.Number << " " << Dp_Name(dp) << " flash " << flash);
          // Two equal copies that are all the flash holds, on the smallest flash that keeps them
          // apart, read at every address like one copy on a flash of half the size: the update
          // goes on and proves the size by the copy it writes first. Copies that differ show the
          // size at once.
          const bool likeHalf = job == Job::Update && dp == Dp::None;
          const Outcome o = Run(job, chip, dp, flash);
          const Outcome other = likeHalf && flash == needed ? Run(job, chip, dp, flash, true) : o;
          if (flash >= needed) {
            for (const Outcome* last : {&o, &other}) {
              EXPECT_EQ(last->Result, 1);
              // The copy order goes by copy 1 alone, so the text is that of equal copies.
              EXPECT_EQ(last->Out, reference.Out);
              EXPECT_TRUE(Holds_Wrapped(last->Flash, FLASH_PD_COPY1_ADDR, newImage_));
              if (job == Job::Update) {
                EXPECT_TRUE(Holds_Wrapped(last->Flash, Pd_Copy2_Address(chip.ImageSize), newImage_));
              }
              if (dp != Dp::None) {
                const uint32_t slot1 = dp == Dp::High64K ? FLASH_DP_HIGH_COPY1_ADDR : FLASH_DP_LOW_COPY1_ADDR;
                const uint32_t slot2 = dp == Dp::High64K  ? FLASH_DP_HIGH_COPY2_ADDR
                                       : dp == Dp::Low64K ? FLASH_DP_LOW_COPY2_ADDR
                                                          : FLASH_DP_HIGH_COPY1_ADDR;
                EXPECT_TRUE(Holds_Wrapped(last->Flash, slot1, dpImage_));
                EXPECT_TRUE(Holds_Wrapped(last->Flash, slot2, dpImage_));
              }
            }
          } else if (likeHalf) {
            // The one copy of a flash too small is such a pair too: the update erases one sector
            // of the area it would write first, finds the other copy gone with it, writes the
            // sector back and refuses (FlashAreasAgain.*); the flash keeps its copy.
            EXPECT_EQ(o.Result, 0);
            EXPECT_NE(o.Out.find(refusal.substr(refusal.find("Protection"))), std::string::npos) << o.Out;
            EXPECT_TRUE(o.Flash == before_);
          } else {
            EXPECT_EQ(o.Result, 0);
            EXPECT_EQ(o.Out, refusal);
            EXPECT_EQ(o.Writes, 0u);
            EXPECT_TRUE(o.Flash == before_);
          }
        }
      }
    }
  }
}

// A blank flash has nothing to lose and shows no size before the first erase: the job writes its
// first area, then proves the size by it before the second area's erase. A flash too small keeps
// the one copy written and fails; one large enough is written as on 2 MB.
TEST_F(FlashAreas, BlankFlashTooSmallKeepsItsFirstCopyAndFails) {
  for (Job job : {Job::Update, Job::Download}) {
    for (const Chip& chip : kChips) {
      for (Dp dp : {Dp::None, Dp::Low64K, Dp::High64K, Dp::Image128K}) {
        const Outcome reference = Run(job, chip, dp, 0x200000, false, 1, true);
        ASSERT_EQ(reference.Result, 1) << reference.Out;
        const uint32_t needed = Needed(job, chip, dp);
        for (uint32_t flash = 0x8000; flash <= 0x200000; flash <<= 1) {
          if (!Size_Swept(flash, needed)) continue;
          SCOPED_TRACE(testing::Message() << (job == Job::Update ? "update" : "download") << " chip " << std::hex
                                          << chip.Number << " " << Dp_Name(dp) << " flash " << flash);
          const Outcome o = Run(job, chip, dp, flash, false, 1, true);
          if (flash >= needed) {
            EXPECT_EQ(o.Result, 1);
            EXPECT_EQ(o.Out, reference.Out);
            EXPECT_TRUE(Holds_Wrapped(o.Flash, FLASH_PD_COPY1_ADDR, newImage_));
            if (job == Job::Update) {
              EXPECT_TRUE(Holds_Wrapped(o.Flash, Pd_Copy2_Address(chip.ImageSize), newImage_));
            }
            continue;
          }
          EXPECT_EQ(o.Result, 0);
          if (chip.ImageSize > flash) {
            // An image larger than the whole flash overwrites its own start: its read-back fails.
            EXPECT_NE(o.Out.find("=    WrRdCmp_FAIL.    =\n"), std::string::npos) << o.Out;
            continue;
          }
          const std::string line = "Protection : Flash_Size_Incefficient_" + Size_Name(needed) + ".\n";
          EXPECT_NE(o.Out.find(line), std::string::npos) << o.Out;
          // Nothing of the PD copies is erased after the refusal: the copy written stays whole.
          EXPECT_TRUE(Holds_Wrapped(o.Flash, FLASH_PD_COPY1_ADDR, newImage_));
        }
      }
    }
  }
}

// Expert mode writes the DP slots alone: the DP update keeps the PD copies itself. Its refusal
// follows its look at slot 1, before any erase.
TEST_F(FlashAreas, DpUpdateKeepsThePdCopies) {
  const Chip& chip = kChips[2];
  for (Dp dp : {Dp::Low64K, Dp::High64K, Dp::Image128K}) {
    const Outcome reference = Run(Job::Update, chip, dp, 0x200000, false, 2);
    ASSERT_EQ(reference.Result, 1) << reference.Out;
    const uint32_t needed = Needed(Job::Update, chip, dp);
    const uint32_t slot1 = dp == Dp::High64K ? FLASH_DP_HIGH_COPY1_ADDR : FLASH_DP_LOW_COPY1_ADDR;
    for (uint32_t flash = 0x20000; flash <= 0x200000; flash <<= 1) {
      SCOPED_TRACE(testing::Message() << Dp_Name(dp) << " flash " << std::hex << flash);
      const Outcome o = Run(Job::Update, chip, dp, flash, false, 2);
      if (flash >= needed) {
        EXPECT_EQ(o.Result, 1);
        EXPECT_EQ(o.Out, reference.Out);
        EXPECT_TRUE(Holds_Wrapped(o.Flash, slot1, dpImage_));
        EXPECT_TRUE(Holds_Wrapped(o.Flash, FLASH_PD_COPY1_ADDR, Make_Image(chip.ImageSize, std::array<uint8_t, 4>{chip.TypeByte, 1, 1, 0}.data(), MakerVendorId, 1)));
      } else {
        char look[64];
        std::snprintf(look, sizeof look, "    Checking_0x%X_Data\n    Check device firmware ...\n", slot1);
        EXPECT_EQ(o.Result, 0);
        EXPECT_EQ(o.Out, "\nPD[1]_FW_Update_Start...\nExpert_Mode: Only_Update_Share_Device.\n\nDP_FW_Update_Start...\n" +
                             std::string(look) + "Protection : Flash_Size_Incefficient_" + Size_Name(needed) +
                             ".\n\n===========================\n=    DP_FW_Update_FAIL.   =\n"
                             "===========================\n    Use_Time = Tm Ts\n\n===========================\n"
                             "=    PD_FW_Update_FAIL.   =\n===========================\n");
        EXPECT_EQ(o.Writes, 0u);
        EXPECT_TRUE(o.Flash == before_);
      }
    }
  }
}

// Expert mode's DP update on a blank flash of 64 KB or 128 KB: nothing to judge by before the
// first erase, so once slot 1 is written the second look refuses slot 2, which would land on
// slot 1's bytes (64 KB) or on the PD copies' (128 KB).
TEST_F(FlashAreas, DpUpdateOnABlankFlashTooSmallStopsAfterSlot1) {
  const Chip& chip = kChips[2];
  struct {
    Dp dp;
    uint32_t flash;
  } cases[] = {{Dp::Low64K, 0x10000}, {Dp::Low64K, 0x20000}, {Dp::Image128K, 0x20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Dp_Name(c.dp) << " flash " << std::hex << c.flash);
    const Outcome o = Run(Job::Update, chip, c.dp, c.flash, false, 2, true);
    const uint32_t size = static_cast<uint32_t>(dpImage_.size());
    // Slot 1's erase, write and read-back, each with its progress per 4 KB.
    std::string erasing, writing, checking;
    char step[32];
    for (uint32_t off = 0; off < size; off += FLASH_SECTOR_SIZE) {
      std::snprintf(step, sizeof step, "\r    erasing...%02d%%", static_cast<int>(off * 100 / size));
      erasing += step;
      const int done = static_cast<int>((off + FLASH_SECTOR_SIZE) * 100 / size);
      std::snprintf(step, sizeof step, "\r    Writing...%02d%%", done);
      writing += step;
      std::snprintf(step, sizeof step, "\r    Checking...%02d%%", done);
      checking += step;
    }
    const std::string clear = "\r                    \r";
    EXPECT_EQ(o.Result, 0);
    EXPECT_EQ(o.Out, "\nPD[1]_FW_Update_Start...\nExpert_Mode: Only_Update_Share_Device.\n\nDP_FW_Update_Start...\n"
                     "    Checking_0x40000_Data\n    Check device firmware ...\n    Write_FW_to_40000 ...\n" +
                         erasing + clear + writing + clear + checking + clear +
                         "Protection : Flash_Size_Incefficient_" + Size_Name(Needed(Job::Update, chip, c.dp)) +
                         ".\n\n===========================\n=    DP_FW_Update_FAIL.   =\n"
                         "===========================\n    Use_Time = Tm Ts\n\n===========================\n"
                         "=    PD_FW_Update_FAIL.   =\n===========================\n");
    std::vector<uint8_t> want(c.flash, 0xFF);
    Put_Wrapped(want, FLASH_DP_LOW_COPY1_ADDR, dpImage_);
    EXPECT_TRUE(o.Flash == want);
  }
}

class FlashAreasAgain : public FlashAreas {
 protected:
  const Chip* chip_ = nullptr;

  void Open_Chip(const Chip& chip, uint32_t flashSize) {
    chip_ = &chip;
    sim_.Open(Pd_Sim_Text(chip.Number, true, flashSize), ".");
    gPdRec[1].Vid = MakerVendorId;
    gPdRec[1].ProjectId = static_cast<uint32_t>(chip.Number) << 16;
    std::snprintf(gPdRec[1].FwPath, kPathLength, "%s", dir_.File("pd.bin").c_str());
  }
  // An image of the chip's size, version and content after `seed`.
  std::vector<uint8_t> Image(uint8_t seed) const {
    const uint8_t version[4] = {chip_->TypeByte, 0x01, seed, 0x00};
    return Make_Image(chip_->ImageSize, version, MakerVendorId, seed);
  }
  int Update(const std::vector<uint8_t>& image) {
    dir_.Write("pd.bin", As_Text(image));
    sim_.Out.clear();
    return PD_FW_Update(sim_.Handle(), 1, 0);
  }
  // The place among the SPI reads so far of the first one of `length` bytes at `address` (after
  // the first sector erase when `erased`), 0 for none.
  uint32_t Nth_Read_At(uint32_t address, uint16_t length, bool erased) const {
    uint32_t n = 0;
    bool seen = false;
    for (const sim::LogEntry& e : sim_.Dev->Log()) {
      seen = seen || e.Kind == sim::RequestKind::SpiSectorErase;
      if (e.Kind != sim::RequestKind::SpiRead) continue;
      ++n;
      if ((!erased || seen) && e.Setup.Length == length &&
          (Req_Joined_Address(e.Setup.Value, e.Setup.Index) & 0xFFFFFF) == address)
        return n;
    }
    return 0;
  }
};

const char kSkipped[] =
    "\nPD[1]_FW_Update_Start...\n    Checking_Current_2wh_Data\n    Check device firmware ...\n"
    "    Both_FW_Same_As_Bin, No_Write.\n    Use_Time = Tm Ts\n\n===========================\n"
    "=    PD_FW_Update_PASS.   =\n===========================\n";

// Equal copies on the smallest flash that holds them apart read like one copy on a flash of half
// the size. The update erases one sector of the area it writes first and looks at the other copy
// there: still whole, the copies are apart and the update goes on; gone with it, the sector is
// written back and the update refused, the flash as it was. An image that both copies hold
// already is left as it is. Four updates in a row (on the blank flash, a new image, the same
// again, the first one again): on the flash large enough each passes and leaves both copies new;
// on the one of half the size the blank flash keeps the first image as its one copy, each new
// image is refused with the flash unchanged, and the image it holds passes unwritten.
TEST_F(FlashAreasAgain, EqualCopiesOnTheSmallestFlashUpdateAgainAndAgain) {
  for (const Chip& chip : kChips) {
    const uint32_t needed = Needed(Job::Update, chip, Dp::None);
    for (uint32_t flash : {needed, needed / 2}) {
      SCOPED_TRACE(testing::Message() << "chip " << std::hex << chip.Number << " flash " << flash);
      Open_Chip(chip, flash);
      const std::string refusal = "Protection : Flash_Size_Incefficient_" + Size_Name(needed) + ".\n";
      const uint8_t seeds[] = {21, 22, 22, 21};
      std::vector<uint8_t> held;
      for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const std::vector<uint8_t> image = Image(seeds[run]);
        const bool same = image == held;
        const uint64_t erasesBefore = sim_.Dev->Request_Count(sim::RequestKind::SpiSectorErase);
        const int result = Update(image);
        const std::string out = Timeless(sim_.Out);
        const uint64_t erases = sim_.Dev->Request_Count(sim::RequestKind::SpiSectorErase) - erasesBefore;
        if (flash == needed || held.empty()) held = image;
        std::vector<uint8_t> want(flash, 0xFF);
        Put_Wrapped(want, FLASH_PD_COPY1_ADDR, held);
        Put_Wrapped(want, Pd_Copy2_Address(chip.ImageSize), held);
        EXPECT_TRUE(sim_.Flash() == want);
        if (same) {
          EXPECT_EQ(result, 1);
          EXPECT_EQ(out, kSkipped);
          EXPECT_EQ(erases, 0u);
        } else {
          EXPECT_EQ(result, flash == needed ? 1 : 0) << out;
          EXPECT_EQ(out.find(refusal) != std::string::npos, flash != needed) << out;
          // On the flash too small only the one sector the look took was ever erased.
          if (flash != needed && run > 0) {
            EXPECT_EQ(erases, 1u);
          }
        }
      }
      sim_.Close();
    }
  }
}

// After equal-looking copies on the 128 KB flash of chip 0x0108, what was read decides, and a
// read that fails never lets the job on.
TEST_F(FlashAreasAgain, EqualLookingCopiesAreJudgedByWhatWasRead) {
  const Chip& chip = kChips[2];
  struct Case {
    const char* Name;
    bool Copy2Differs;  // one byte that no window of the guard looks at
    bool SameImage;     // the image is copy 1's
    uint32_t FailAt;    // the SPI read that fails: 1 copy 2's whole read, 2 the look after one sector's erase
    int Result;
    const char* Line;
  } cases[] = {
      {"copy 2 differs deep inside, the image is copy 1's", true, true, 0, 1, "    Write_FW_to_20000 ...\n"},
      {"copy 2's whole read fails", false, false, 1, 0, "Read_Data_FAIL\nProtection : SPI_Check_Read_Fail.\n"},
      {"the look's read after one sector's erase fails", false, false, 2, 0,
       "    Checking...100%\r                    \r    ChkSize_Read_Fail.\n    Use_Time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Open_Chip(chip, 0x20000);
    const std::vector<uint8_t> old = Image(31);
    std::vector<uint8_t> copy2 = old;
    if (c.Copy2Differs) copy2[0x5000] ^= 0x01;
    const std::vector<uint8_t> image = c.SameImage ? old : Image(32);
    Put_Wrapped(sim_.Flash(), FLASH_PD_COPY1_ADDR, old);
    Put_Wrapped(sim_.Flash(), FLASH_PD_COPY2_ADDR, copy2);
    const std::vector<uint8_t> before = sim_.Flash();
    uint32_t nth = 0;
    if (c.FailAt) {
      // Where the read lies in a run that works, on the same flash: copy 2's first 32 bytes, or
      // once the first sector of copy 2 is erased, copy 1's first window.
      ASSERT_EQ(Update(image), 1);
      nth = c.FailAt == 1 ? Nth_Read_At(FLASH_PD_COPY2_ADDR, 32, false) : Nth_Read_At(FLASH_PD_COPY1_ADDR, 64, true);
      ASSERT_NE(nth, 0u);
      sim_.Close();
      Open_Chip(chip, 0x20000);
      sim_.Flash() = before;
      sim_.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, nth, sim::Outcome::Stall});
    }
    const int result = Update(image);
    const std::string out = Timeless(sim_.Out);
    EXPECT_EQ(result, c.Result) << out;
    EXPECT_NE(out.find(c.Line), std::string::npos) << out;
    if (c.Result == 1) {
      EXPECT_TRUE(Holds_Wrapped(sim_.Flash(), FLASH_PD_COPY1_ADDR, image));
      EXPECT_TRUE(Holds_Wrapped(sim_.Flash(), FLASH_PD_COPY2_ADDR, image));
    } else {
      // Nothing erased, or the one sector the look took written back: the flash as it was.
      EXPECT_EQ(sim_.Dev->Request_Count(sim::RequestKind::SpiSectorErase), c.FailAt == 1 ? 0u : 1u);
      EXPECT_TRUE(sim_.Flash() == before);
    }
    sim_.Close();
  }
}

// The share settings of one run: hub, DP and VMM6 each 0, 1 or 2 (2: expert mode, only the
// chips that share the flash are written), the DP strapping for a 64 KB DP image.
struct Share {
  uint8_t Hub, Dp, Vmm6, Strap;
};

std::string Share_Name(const Share& s) {
  char text[48];
  std::snprintf(text, sizeof text, "hub %u dp %u vmm6 %u strap %u", s.Hub, s.Dp, s.Vmm6, s.Strap);
  return text;
}

bool Expert(const Share& s) { return s.Hub == 2 || s.Dp == 2 || s.Vmm6 == 2; }

// The smallest flash on which the update keeps every area apart, by hand from the flash map; 0
// when it writes nothing (expert mode with the hub alone: the hub has no update of its own).
uint32_t Shared_Needed(const Share& s) {
  if (s.Vmm6) return 0x200000;  // the banks at 1 MB land on the PD copies below 2 MB
  // A slot at 0x60000 lands on copy 1 below 512 KB; one at 0x40000 on the hub image at 0.
  if (s.Dp) return s.Strap || s.Hub ? 0x80000 : 0x40000;
  if (Expert(s)) return 0;
  return s.Hub ? 0x40000 : 0x20000;  // copy 1 lands on the hub image at 128 KB
}

constexpr uint32_t kVmm6Flag = FLASH_VMM6_FLAG_OFFSET;

// A VMM6 image: one bank, its valid flag at 0x4FFF0.
std::vector<uint8_t> Vmm6_Image(uint32_t seed) {
  std::vector<uint8_t> image = Pattern_Bytes(FLASH_VMM6_BANK_SIZE, seed);
  image[kVmm6Flag] = 0x5A;
  image[kVmm6Flag + 1] = 0xA5;
  return image;
}

// Every VMM6 bank whose flag reads valid holds one of `images` whole: the chip never starts
// from a bank whose bytes another job wrote.
bool Valid_Banks_Whole(const std::vector<uint8_t>& flash, const std::vector<std::vector<uint8_t>>& images) {
  for (uint32_t bank : {FLASH_VMM6_BANK0_ADDR, FLASH_VMM6_BANK1_ADDR}) {
    const uint8_t f0 = flash[(bank + kVmm6Flag) % flash.size()], f1 = flash[(bank + kVmm6Flag + 1) % flash.size()];
    if (f0 == 0x00 || f0 == 0xFF || f1 == 0x00 || f1 == 0xFF) continue;
    bool whole = false;
    for (const auto& image : images) whole = whole || Holds_Wrapped(flash, bank, image);
    if (!whole) return false;
  }
  return true;
}

// The PD update of chip 0x0108 with the hub, the DP chip (a 64 KB image) and the VMM6 chip
// sharing the flash by every setting, on flashes of 128 KB to 2 MB, blank and filled (the hub
// image, the PD copies, the DP slots and a valid VMM6 bank 0, each where the tools put them,
// wrapped at the flash's size). A flash large enough ends with every area the update writes
// whole and every other byte kept, printed text as on 2 MB; a filled flash too small is refused
// before any write, its bytes all kept; a blank one too small keeps the one whole area written
// first and fails, no VMM6 bank ending with a valid flag over other bytes (but for a bank
// larger than the whole flash, which fails its own read-back).
TEST_F(FlashAreas, EverySharedAreaKeptApart) {
  const Chip& chip = kChips[2];
  const uint8_t oldVersion[4] = {chip.TypeByte, 0x01, 0x01, 0x00};
  const std::vector<uint8_t> oldPd = Make_Image(chip.ImageSize, oldVersion, MakerVendorId, 1);
  const std::vector<uint8_t> oldPd2 = Make_Image(chip.ImageSize, oldVersion, MakerVendorId, 4);
  const std::vector<uint8_t> oldDp = Dp_Image(FLASH_DP_IMAGE_64K, 5);
  const std::vector<uint8_t> oldVmm6 = Vmm6_Image(6), newVmm6 = Vmm6_Image(7);
  std::vector<uint8_t> hub = Pattern_Bytes(FLASH_HUB_IMAGE_SIZE, 8);
  const std::vector<uint8_t> header = Hub_Header(0x18, 0x10, 0x2000, kHubFwLength, 0xFF);
  std::copy(header.begin(), header.end(), hub.begin() + FLASH_HUB_HEADER1_ADDR);
  std::copy(header.begin(), header.end(), hub.begin() + FLASH_HUB_HEADER1_COPY_ADDR);
  dir_.Write("vmm6.bin", As_Text(newVmm6));

  std::vector<Share> shares;
  for (uint8_t h = 0; h <= 2; ++h)
    for (uint8_t d = 0; d <= 2; ++d)
      for (uint8_t v = 0; v <= 2; ++v)
        for (uint8_t strap = 0; strap <= (d ? 1 : 0); ++strap) shares.push_back({h, d, v, strap});

  int runs = 0, passed = 0, refused = 0, oneArea = 0;
  for (const Share& s : shares) {
    const uint32_t needed = Shared_Needed(s);
    const uint32_t slot1 = s.Strap ? FLASH_DP_HIGH_COPY1_ADDR : FLASH_DP_LOW_COPY1_ADDR;
    const uint32_t slot2 = s.Strap ? FLASH_DP_HIGH_COPY2_ADDR : FLASH_DP_LOW_COPY2_ADDR;
    for (bool blank : {false, true}) {
      std::string reference;
      for (uint32_t flash = 0x200000; flash >= 0x20000; flash >>= 1) {
        if (flash != 0x200000 && !Size_Swept(flash, needed ? needed : 0x200000)) continue;
        SCOPED_TRACE(testing::Message() << Share_Name(s) << (blank ? " blank" : " filled") << " flash " << std::hex
                                        << flash);
        sim_.Open(Pd_Sim_Text(chip.Number, true, flash), ".");
        gPdRec[1].Vid = MakerVendorId;
        gPdRec[1].ProjectId = static_cast<uint32_t>(chip.Number) << 16;
        HubPDShareSPI = s.Hub;
        PDDPShareSPI = s.Dp;
        PDVMM6ShareSPI = s.Vmm6;
        DPStrapping = s.Strap;
        std::vector<uint8_t>& f = sim_.Flash();
        if (!blank) {
          if (s.Hub) Put_Wrapped(f, FLASH_HUB_HEADER1_ADDR, hub);
          Put_Wrapped(f, FLASH_PD_COPY1_ADDR, oldPd);
          Put_Wrapped(f, Pd_Copy2_Address(chip.ImageSize), oldPd2);
          if (s.Dp) {
            Put_Wrapped(f, slot1, oldDp);
            Put_Wrapped(f, slot2, oldDp);
          }
          if (s.Vmm6) Put_Wrapped(f, FLASH_VMM6_BANK0_ADDR, oldVmm6);
        }
        const uint8_t newVersion[4] = {chip.TypeByte, 0x01, 0x02, 0x00};
        newImage_ = Make_Image(chip.ImageSize, newVersion, MakerVendorId, 2);
        dir_.Write("pd.bin", As_Text(newImage_));
        std::snprintf(gPdRec[1].FwPath, kPathLength, "%s", dir_.File("pd.bin").c_str());
        dpImage_ = Dp_Image(FLASH_DP_IMAGE_64K, 3);
        dir_.Write("dp.bin", As_Text(dpImage_));
        std::snprintf(gDpRec[1].FwPath, kPathLength, "%s", dir_.File("dp.bin").c_str());
        std::snprintf(gVmm6Rec[1].FwPath, kPathLength, "%s", dir_.File("vmm6.bin").c_str());
        const std::vector<uint8_t> before = f;
        sim_.Dev->Clear_Log();
        const int result = PD_FW_Update(sim_.Handle(), 1, 0);
        const std::string out = Timeless(sim_.Out);
        const std::vector<uint8_t> after = sim_.Flash();
        const size_t writes = sim_.Writes();
        sim_.Out.clear();
        sim_.Close();
        ++runs;

        std::vector<uint8_t> expected = before;
        if (flash >= needed) {
          // Written as on 2 MB: the PD copies (none in expert mode), the VMM6 bank not in use
          // with the old bank's flag cleared, both DP slots.
          if (!Expert(s)) {
            Put_Wrapped(expected, FLASH_PD_COPY1_ADDR, newImage_);
            Put_Wrapped(expected, Pd_Copy2_Address(chip.ImageSize), newImage_);
          }
          if (s.Vmm6) {
            Put_Wrapped(expected, FLASH_VMM6_BANK1_ADDR, newVmm6);
            Put_Wrapped(expected, FLASH_VMM6_BANK0_ADDR + kVmm6Flag, {0x00, 0x00});
          }
          if (s.Dp) {
            Put_Wrapped(expected, slot1, dpImage_);
            Put_Wrapped(expected, slot2, dpImage_);
          }
          EXPECT_EQ(result, 1) << out;
          if (flash == 0x200000) reference = out;
          EXPECT_EQ(out, reference);
          EXPECT_TRUE(after == expected);
          ++passed;
          continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_NE(out.find("=    PD_FW_Update_FAIL.   =\n"), std::string::npos) << out;
        const std::string line = "Protection : Flash_Size_Incefficient_" + Size_Name(needed) + ".\n";
        if (!(blank && s.Vmm6 && flash < FLASH_VMM6_BANK_SIZE)) {
          EXPECT_NE(out.find(line), std::string::npos) << out;
        }
        if (!blank) {
          EXPECT_EQ(writes, 0u) << out;
          EXPECT_TRUE(after == before);
          ++refused;
          continue;
        }
        if (s.Vmm6 && flash < FLASH_VMM6_BANK_SIZE) {
          // A bank larger than the whole flash overwrites its own start: its read-back fails.
          EXPECT_NE(out.find("=    WrRdCmp_FAIL.    =\n"), std::string::npos) << out;
          continue;
        }
        EXPECT_TRUE(!s.Vmm6 || Valid_Banks_Whole(after, {newVmm6}));
        // The area written first, whole, and nothing else: the VMM6 bank with its flag still
        // erased, else PD copy 1, else (expert mode) DP slot 1.
        if (s.Vmm6) {
          std::vector<uint8_t> bank = newVmm6;
          bank[kVmm6Flag] = bank[kVmm6Flag + 1] = 0xFF;
          Put_Wrapped(expected, FLASH_VMM6_BANK1_ADDR, bank);
        } else if (!Expert(s)) {
          Put_Wrapped(expected, FLASH_PD_COPY1_ADDR, newImage_);
        } else {
          Put_Wrapped(expected, slot1, dpImage_);
        }
        EXPECT_TRUE(after == expected) << out;
        ++oneArea;
      }
    }
  }
  std::printf("shared areas: %d runs, %d passed, %d refused untouched, %d blank with one area\n", runs, passed,
              refused, oneArea);
}

// The DP update on its own keeps the VMM6 banks when the VMM6 chip shares the flash: on a 1 MB
// flash holding the PD copies and a valid bank 1 (which the flash answers at 0x50000), slot 2 of
// a low 64 KB image would land in the bank under its valid flag. Refused before any write
// below 2 MB, the bank left whole; written beside it on 2 MB.
TEST_F(FlashAreas, DpUpdateKeepsTheVmm6Banks) {
  const Chip& chip = kChips[2];
  const uint8_t oldVersion[4] = {chip.TypeByte, 0x01, 0x01, 0x00};
  const std::vector<uint8_t> bank = Vmm6_Image(6);
  for (uint32_t flash : {0x80000u, 0x100000u, 0x200000u}) {
    SCOPED_TRACE(testing::Message() << "flash " << std::hex << flash);
    sim_.Open(Pd_Sim_Text(chip.Number, true, flash), ".");
    gPdRec[1].ProjectId = static_cast<uint32_t>(chip.Number) << 16;
    PDVMM6ShareSPI = 1;
    PDDPShareSPI = 1;
    DPStrapping = 0;
    Put_Wrapped(sim_.Flash(), FLASH_PD_COPY1_ADDR, Make_Image(chip.ImageSize, oldVersion, MakerVendorId, 1));
    Put_Wrapped(sim_.Flash(), FLASH_PD_COPY2_ADDR, Make_Image(chip.ImageSize, oldVersion, MakerVendorId, 4));
    Put_Wrapped(sim_.Flash(), FLASH_VMM6_BANK1_ADDR, bank);
    dpImage_ = Dp_Image(FLASH_DP_IMAGE_64K, 3);
    dir_.Write("dp.bin", As_Text(dpImage_));
    std::snprintf(gDpRec[1].FwPath, kPathLength, "%s", dir_.File("dp.bin").c_str());
    const std::vector<uint8_t> before = sim_.Flash();
    sim_.Dev->Clear_Log();
    const int result = DP_FW_Update(sim_.Handle(), 0);
    const std::string out = sim_.Out;
    const size_t writes = sim_.Writes();
    const std::vector<uint8_t> after = sim_.Flash();
    sim_.Out.clear();
    sim_.Close();
    EXPECT_TRUE(Holds_Wrapped(after, FLASH_VMM6_BANK1_ADDR, bank));
    if (flash == 0x200000) {
      EXPECT_EQ(result, 1) << out;
      EXPECT_TRUE(Holds_Wrapped(after, FLASH_DP_LOW_COPY2_ADDR, dpImage_));
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out,
              "\nDP_FW_Update_Start...\n    Checking_0x40000_Data\n    Check device firmware ...\n"
              "Protection : Flash_Size_Incefficient_2MB.\n\n===========================\n"
              "=    DP_FW_Update_FAIL.   =\n===========================\n");
    EXPECT_EQ(writes, 0u);
    EXPECT_TRUE(after == before);
  }
}

}  // namespace
