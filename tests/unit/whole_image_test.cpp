// Whole-image download on simulated flashes of several sizes: the flash equals the image, the
// refusals erase nothing, and a power cut at any sampled erase or program is mended by a rerun.
#include "flows/whole_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/settings.h"
#include "files/hub_header_builder.h"
#include "flash_flow_fixture.h"
#include "flows/billboard.h"
#include "hub_image.h"
#include "pd_image.h"
#include "powercut_stride.h"
#include "win32/win_clock.h"

namespace {

const std::string kStart = "\nDev[1]_Download_Image_Mode_1_Start...\n";
const std::string kFail =
    "    Use_Time = Tm Ts\n\n===========================\n=   Image_Download_FAIL.  =\n===========================\n";
const std::string kPass =
    "    Use_Time = Tm Ts\n\n===========================\n=   Image_Download_PASS.  =\n===========================\n";


double Virtual_Seconds() {
  LARGE_INTEGER now = {}, frequency = {};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class WholeImageTest : public ::testing::Test {
 protected:
  FlowSim S;
  void TearDown() override { S.Stop(); }
  void Start(uint32_t flashSize, uint32_t seed) {
    if (S.Dev) S.Stop();
    S.Start(flashSize);
    // Old contents whose reference bytes tell the flash's size.
    S.Flash() = Pattern_Bytes(flashSize, seed);
  }
  void Use_Image(const std::vector<uint8_t>& image) { S.Use_File("image.bin", image, gPdRec[1].FwPath); }
  int Run() {
    S.Out.clear();
    S.Dev->Clear_Log();
    ProgressSink.Done = 0;
    return Download_Image(S.Handle(), 1, 1, 0);
  }
};

TEST_F(WholeImageTest, FlashEqualsTheImage) {
  struct Case {
    uint32_t flash;
    uint32_t image;
  } cases[] = {{0x40000, 0x40000}, {0x200000, 0x100001}, {0x200000, 0x200000}, {0x400000, 0x400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flash " << c.flash << " image " << c.image);
    Start(c.flash, c.image);
    const std::vector<uint8_t> image = Pattern_Bytes(c.image, c.image + 1);
    Use_Image(image);
    ASSERT_EQ(Run(), 1) << S.Out.substr(0, 400);
    EXPECT_TRUE(S.Out.starts_with(kStart + "  Chip Erase ...\n  Check Empty ...\n  Download_Image_From_0x00 ...\n"))
        << S.Out.substr(0, 400);
    EXPECT_TRUE(Timeless(S.Out).ends_with("\r                    \r" + kPass));
    EXPECT_TRUE(Flash_Holds(S.Flash(), 0, image));
    for (uint32_t i = c.image; i < c.flash; ++i) ASSERT_EQ(S.Flash()[i], 0xFF) << i;
    EXPECT_EQ(ProgressSink.Done, 100u);
    EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::SpiChipErase), 1u);
    // The blank check reads 32 bytes per 4 KB of the image, before the first write.
    const std::vector<sim::LogEntry> log = S.Dev->Log();
    std::vector<uint32_t> reads;
    for (const sim::LogEntry& e : log) {
      if (e.Kind == sim::RequestKind::SpiPageProgram) break;
      if (e.Kind == sim::RequestKind::SpiRead && e.Setup.Length == 32)
        reads.push_back(static_cast<uint32_t>(e.Setup.Index) << 8 | e.Setup.Value >> 8);
    }
    ASSERT_EQ(reads.size(), (c.image + 0xFFF) / 0x1000);
    for (size_t i = 0; i < reads.size(); ++i) ASSERT_EQ(reads[i], i * 0x1000);
  }
}

// Refused before the erase: the flash keeps every byte.
TEST_F(WholeImageTest, RefusalsEraseNothing) {
  struct Case {
    const char* name;
    uint32_t flash;
    int64_t image;  // -1: no file
    std::string lines;
  } cases[] = {
      {"no file", 0x40000, -1, "Protection : FW_Open_Fail.\n"},
      {"empty", 0x40000, 0, "Protection : Image_File_Empty.\n"},
      {"above 4 MB", 0x400000, 0x400001, "Protection : Image_Size_4096K_Over.\n"},
      {"4 MB on 2 MB", 0x200000, 0x400000, "Protection : Image_Size_4096K_Over.\n"},
      {"256 KB + 1 on 256 KB", 0x40000, 0x40001, "Protection : Image_Size_256K_Over.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.flash, 3);
    const std::vector<uint8_t> before = S.Flash();
    if (c.image >= 0) Use_Image(Pattern_Bytes(static_cast<uint32_t>(c.image), 4));
    else snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "missing.bin");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Timeless(S.Out), kStart + c.lines + kFail);
    EXPECT_EQ(S.Writes(), 0u);
    EXPECT_EQ(S.Flash(), before);
  }
}

// The usual layout: nothing below the PD copies at 0x20000 and 0x30000, so the size check finds
// address 0 blank and must take its reference elsewhere. What the flash cannot hold is refused
// before the erase, the flash byte for byte kept; what it can hold still goes in.
TEST_F(WholeImageTest, FlashBlankAtZeroStillGuardsTheSize) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    int result;
    const char* refusal;
  } cases[] = {
      {"4 MB", Pattern_Bytes(0x400000, 11), 0, "Protection : Image_Size_4096K_Over.\n"},
      // Its last byte would wrap onto address 0 and read back as written.
      {"2 MB + 1 of one value", std::vector<uint8_t>(0x200001, 0x5A), 0, "Protection : Image_Size_2048K_Over.\n"},
      {"1 MB", Pattern_Bytes(0x100000, 12), 1, ""},
      {"2 MB", Pattern_Bytes(0x200000, 13), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(0x200000, 0);
    std::fill(S.Flash().begin(), S.Flash().end(), 0xFF);
    const std::vector<uint8_t> copy = Dp_Image(0x10000, 14);
    std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x20000);
    std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x30000);
    const std::vector<uint8_t> before = S.Flash();
    Use_Image(c.image);
    EXPECT_EQ(Run(), c.result);
    if (c.result) {
      EXPECT_TRUE(S.Out.starts_with(kStart + "    ChkSize_Data_All_FF.\n  Chip Erase ...\n")) << S.Out.substr(0, 400);
      EXPECT_TRUE(Flash_Holds(S.Flash(), 0, c.image));
      for (uint32_t i = static_cast<uint32_t>(c.image.size()); i < 0x200000; ++i) ASSERT_EQ(S.Flash()[i], 0xFF) << i;
    } else {
      EXPECT_EQ(Timeless(S.Out), kStart + "    ChkSize_Data_All_FF.\n" + c.refusal + kFail);
      EXPECT_EQ(S.Writes(), 0u);
      EXPECT_EQ(S.Flash(), before);
    }
  }
}

// Layouts the tools write themselves, each on a 2 MB flash blank at address 0: only a serial
// number written by /WRSN (its item starts 16 bytes into its sector), and the demo's two 32 KB
// copies of a chip 0x0103 image at 0x20000 and 0x28000 (equal, 32 KB apart). What the flash
// cannot hold is refused with the flash byte for byte kept; what fits goes in.
TEST_F(WholeImageTest, LayoutsTheToolsWrite) {
  enum Layout { SerialNumber, DemoCopies };
  struct Case {
    const char* name;
    Layout layout;
    uint32_t image;
    const char* refusal;  // nullptr: the image goes in
  } cases[] = {
      {"serial number, 4 MB", SerialNumber, 0x400000, "Protection : Image_Size_4096K_Over.\n"},
      {"serial number, 2 MB + 1", SerialNumber, 0x200001, "Protection : Image_Size_2048K_Over.\n"},
      {"serial number, 2 MB", SerialNumber, 0x200000, nullptr},
      {"demo, 33 KB", DemoCopies, 33 * 1024, nullptr},
      {"demo, 48 KB", DemoCopies, 48 * 1024, nullptr},
      {"demo, 64 KB", DemoCopies, 64 * 1024, nullptr},
      {"demo, 4 MB", DemoCopies, 0x400000, "Protection : Image_Size_4096K_Over.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(0x200000, 0);
    std::fill(S.Flash().begin(), S.Flash().end(), 0xFF);
    if (c.layout == SerialNumber) {
      uint8_t serial[128] = {'K', 0, 'V', 0, '0', 0, '0', 0, '4', 0, '2', 0};
      ASSERT_EQ(Write_PD_Info_Exe(S.Handle(), 1, 0, 0x03, serial), 1) << S.Out;
      ASSERT_EQ(S.Flash()[0x3F010], 'K');
    } else {
      const std::vector<uint8_t> copy = Make_PD_Image(PdImageRecipe{});
      std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x20000);
      std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x28000);
    }
    const std::vector<uint8_t> before = S.Flash();
    const size_t writes = S.Writes();  // the serial number's
    const std::vector<uint8_t> image = Pattern_Bytes(c.image, c.image);
    Use_Image(image);
    if (c.refusal) {
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Timeless(S.Out), kStart + "    ChkSize_Data_All_FF.\n" + c.refusal + kFail);
      EXPECT_EQ(S.Writes(), writes);
      EXPECT_EQ(S.Flash(), before);
    } else {
      EXPECT_EQ(Run(), 1) << S.Out.substr(0, 400);
      EXPECT_TRUE(S.Out.starts_with(kStart + "    ChkSize_Data_All_FF.\n  Chip Erase ...\n")) << S.Out.substr(0, 400);
      EXPECT_TRUE(Flash_Holds(S.Flash(), 0, image));
      for (uint32_t i = c.image; i < 0x200000; ++i) ASSERT_EQ(S.Flash()[i], 0xFF) << i;
    }
  }
}

// A hub image as the hub header builder writes it: headers 1 and 2 begin alike (05 38 10 at 0
// and at 0x1000). On a 2 MB flash that is no 4 KB mirror: an 8 KB image goes in.
TEST_F(WholeImageTest, HubHeadersThatBeginAlikeAreNoMirror) {
  Start(0x200000, 0);
  std::fill(S.Flash().begin(), S.Flash().end(), 0xFF);
  const std::vector<uint8_t> hub = Hub_Image_Headers_Alike();
  std::copy(hub.begin(), hub.end(), S.Flash().begin());
  const std::vector<uint8_t> image = Pattern_Bytes(0x2000, 8);
  Use_Image(image);
  EXPECT_EQ(Run(), 1) << S.Out;
  EXPECT_TRUE(S.Out.starts_with(kStart + "  Chip Erase ...\n")) << S.Out;
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0, image));
  for (uint32_t i = 0x2000; i < 0x200000; ++i) ASSERT_EQ(S.Flash()[i], 0xFF) << i;
}

// The image is not looked into: any first byte, no CRC.
TEST_F(WholeImageTest, ContentIsNotChecked) {
  Start(0x40000, 5);
  std::vector<uint8_t> image(0x3001, 0x00);
  image[0] = 0x7E;
  Use_Image(image);
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0, image));
}

// Images shorter than a sector fit any flash: the size check must not take them for too large.
TEST_F(WholeImageTest, TinyImagesPass) {
  for (uint32_t size : {1u, 2u, 0x7FFu, 0x1000u}) {
    SCOPED_TRACE(size);
    Start(0x40000, 6);
    const std::vector<uint8_t> image = Pattern_Bytes(size, size);
    Use_Image(image);
    EXPECT_EQ(Run(), 1) << S.Out;
    EXPECT_TRUE(Flash_Holds(S.Flash(), 0, image));
    for (uint32_t i = size; i < 0x40000; ++i) ASSERT_EQ(S.Flash()[i], 0xFF) << i;
  }
}

// A power cut at a sampled erase or page program leaves the device without an image; the same
// download run again puts the whole image in place.
TEST_F(WholeImageTest, PowerCutThenRerun) {
  const uint32_t size = 0x40000;
  Start(0x80000, 6);
  const std::vector<uint8_t> base = S.Flash();
  const std::vector<uint8_t> image = Pattern_Bytes(size, 7);
  Use_Image(image);
  const uint32_t before = S.Dev->Flash_Operations();
  ASSERT_EQ(Run(), 1);
  const uint32_t operations = S.Dev->Flash_Operations() - before;
  ASSERT_EQ(operations, 1 + size / 64);  // the chip erase and the page programs

  std::vector<uint32_t> cuts = {1, 2, 3, operations / 2, operations - 1, operations};
  for (uint32_t n = 5; n < operations; n += Powercut_Stride(61)) cuts.push_back(n);
  for (uint32_t n : cuts) {
    SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
    S.Flash() = base;
    S.Dev->Set_Power_Cut_At(n);
    ASSERT_EQ(Run(), 0);
    ASSERT_FALSE(S.Dev->Present());
    S.Dev->Set_Power_Cut_At(0);
    S.Dev->Power_On();
    S.Reopen();
    // Nothing of the old flash need survive, but no byte is anything else than blank, the
    // image's, or the old one where the cut erase left it.
    const std::vector<uint8_t>& f = S.Flash();
    for (uint32_t i = 0; i < f.size(); ++i)
      ASSERT_TRUE(f[i] == 0xFF || f[i] == base[i] || (i < size && f[i] == image[i])) << i;
    ASSERT_EQ(Run(), 1) << S.Out.substr(0, 400);
    ASSERT_TRUE(Flash_Holds(S.Flash(), 0, image));
  }
  printf("whole-image download: %zu of %u cut points tried, all survived\n", cuts.size(), operations);
}

// The times a download takes: virtual (what a real device would take) and real (the test's).
TEST_F(WholeImageTest, DownloadTimes) {
  for (uint32_t size : {0x10000u, 0x400000u}) {
    Start(0x400000, size);
    Use_Image(Pattern_Bytes(size, 8));
    const double v0 = Virtual_Seconds();
    const auto r0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(), 1);
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    printf("%u KB whole-image download: %.1f s virtual, %.2f s real\n", size / 1024, Virtual_Seconds() - v0, real);
  }
}

}  // namespace
