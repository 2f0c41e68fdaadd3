#include "flows/pd_update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/flash_map.h"
#include "pd_sim_fixture.h"
#include "protocol/register_map.h"
#include "base/settings.h"
#include "temp_folder.h"
#include "protocol/vendor_requests.h"
#include "win32/win_text.h"

namespace {

constexpr uint16_t kVid = MakerVendorId;

const std::string kStart = "\nPD[1]_FW_Update_Start...\n";
const std::string kFailEnd =
    "    Use_Time = 0m 0s\n\n===========================\n=    PD_FW_Update_FAIL.   =\n===========================\n";
const std::string kPassBanner = "\n===========================\n=    PD_FW_Update_PASS.   =\n===========================\n";

class PdUpdateTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  SimPd pd_;

  void Start(uint16_t chip, uint32_t flashSize = 0x40000) {
    pd_.Start(Pd_Sim_Text(chip, true, flashSize));
    gPdRec[1].Vid = kVid;
    gPdRec[1].ProjectId = static_cast<uint32_t>(chip) << 16;
    snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", dir_.File("pd.bin").c_str());
  }
  void SetUp() override { Start(0x0108); }
  void TearDown() override { pd_.Stop(); }

  void Write_File(const std::vector<uint8_t>& image) {
    dir_.Write("pd.bin", std::string(image.begin(), image.end()));
  }
  int Run(uint8_t row = 0) {
    pd_.Out.clear();
    pd_.Dev->Clear_Log();
    return PD_FW_Update(pd_.Handle(), 1, row);
  }
  // Content outside the PD areas, so that a stray write shows.
  void Seed_Flash() {
    const uint8_t none[4] = {};
    pd_.Flash() = Make_Image(static_cast<uint32_t>(pd_.Flash().size()), none, 0, 99);
  }
};

const uint8_t kV64[4] = {0xB1, 0x02, 0x05, 0x00};

TEST_F(PdUpdateTest, FileRefusalsTouchNothing) {
  struct Case {
    const char* Name;
    int32_t Size;  // -1: no file, -2: a folder in its place
    uint8_t Type;
    std::function<void(std::vector<uint8_t>&)> Spoil;
    std::function<void()> Settings;
    std::string Lines;
    // The refusal of the file's CRC-16 follows Lines, with the CRC of the image as it was made.
    bool CrcLine = false;
  };
  const auto none = [](std::vector<uint8_t>&) {};
  const auto noSettings = [] {};
  const std::vector<Case> cases = {
      {"missing file", -1, 0xB1, none, noSettings, "Protection : FW_Open_Fail.\n"},
      {"folder as the file", -2, 0xB1, none, noSettings, "Protection : FW_Open_Fail.\n"},
      {"above 128 KB", 0x20001, 0xB1, none, noSettings, "Protection : PDFW_Size_128K_Over.\n"},
      // Two areas of more than 64 KB overlap: refused even as a test image.
      {"128 KB test image", 0x20000, 0x00, none, noSettings, "Protection : PDFW_Size_128K_Over.\n"},
      {"above 64 KB with pass setting", 0x10400, 0xB1, none, [] { SkipCheckBin = 1; },
       "Protection : PDFW_Size_65K_Over.\n"},
      // Shorter than the header: nothing past the file's end is taken as a type byte.
      {"too short for the header", 0x1000, 0xB1, none, [] { SkipCheckBin = 1; },
       "Protection: Bin_Not_Match:PJID=01080000, FID=0, Size=1000\n"},
      {"empty file", 0, 0xB1, none, noSettings, "Protection: Bin_Not_Match:PJID=01080000, FID=0, Size=0000\n"},
      {"first byte", 0x10000, 0xB1, [](std::vector<uint8_t>& i) { i[0] = 0x01; }, noSettings,
       "Protection : PDFW_Data[0]_Error.\n"},
      {"type C1", 0x10000, 0xC1, none, noSettings, "Protection: Bin_Not_Match:PJID=01080000, FID=1, Size=10000\n"},
      {"size of another chip", 0x8000, 0xA1, none, noSettings,
       "Protection: Bin_Not_Match:PJID=01080000, FID=1, Size=8000\n"},
      {"CRC", 0x10000, 0xB1, [](std::vector<uint8_t>& i) { i.back() ^= 0x01; }, noSettings, "", true},
      {"downgrade in the third byte", 0x10000, 0x02, none,
       [] {
         SkipCheckBin = 1;
         NoDowngrade = 1;
         gPdRec[1].FwVersion = 0x01020500;
       },
       "    Skip_Check_Bin\n=========================================\n"
       "=    PD[1] Bin Version is 02.00.04.00   =\n=========================================\n"
       "No_Downgrade, Bin=02000400, Dev=01020500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    c.Settings();
    std::string lines = c.Lines;
    std::remove(dir_.File("pd.bin").c_str());
    if (c.Size == -2) {
      ASSERT_EQ(mkdir(dir_.File("pd.bin").c_str(), 0700), 0);
    } else if (c.Size == 0) {
      Write_File({});
    } else if (c.Size > 0) {
      const uint8_t version[4] = {c.Type, 0x00, 0x04, 0x00};
      const uint32_t size = static_cast<uint32_t>(c.Size);
      std::vector<uint8_t> image = Make_Image(size, version, kVid, 7);
      if (c.CrcLine) {
        char crc[64];
        snprintf(crc, sizeof crc, "Protection: Bin_CRC16=%02X%02X\n", image[size - 1], image[size - 2]);
        lines += crc;
      }
      c.Spoil(image);
      Write_File(image);
    }
    const std::vector<uint8_t> before = pd_.Flash();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(pd_.Out, kStart + lines + kFailEnd);
    EXPECT_TRUE(pd_.Dev->Log().empty()) << pd_.Dev->Log_Text();
    EXPECT_TRUE(pd_.Flash() == before);
  }
}

// A file of 4 GiB and 32 KB is no 32 KB image: its length is compared whole, so it is refused at
// the size step and the flash is not touched. The file is sparse; only its first 32 KB are data.
TEST_F(PdUpdateTest, FileOver4GiBIsRefusedAtTheSizeStep) {
  TearDown();
  Start(0x0103);
  const uint8_t version[4] = {0x09, 0x01, 0x02, 0x03};
  Write_File(Make_Image(0x8000, version, kVid, 7));
  ASSERT_EQ(truncate(dir_.File("pd.bin").c_str(), (off_t{1} << 32) + 0x8000), 0);
  const std::vector<uint8_t> before = pd_.Flash();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(pd_.Out, kStart + "Protection : PDFW_Size_4194336K_Over.\n" + kFailEnd);
  EXPECT_TRUE(pd_.Dev->Log().empty()) << pd_.Dev->Log_Text();
  EXPECT_TRUE(pd_.Flash() == before);
}

TEST_F(PdUpdateTest, CheckBinFileTypeTable) {
  struct Case {
    uint16_t Chip;
    uint8_t Type;
    uint32_t Size;
    uint8_t Second, JumpRom, SkipCheck;
    int Result;
    const char* Lines;
  };
  const Case cases[] = {
      {0x0103, 0x09, 0x8000, 0, 0, 0, 1, ""},
      {0x0103, 0x0A, 0x8000, 0, 0, 0, 1, ""},
      {0x0102, 0x17, 0x8000, 0, 0, 0, 1, ""},  // only the low four bits below 0xA0
      {0x0102, 0x17, 0xC000, 0, 0, 0, 0, ""},
      {0x0104, 0x0B, 0xC000, 0, 0, 0, 1, ""},
      {0x0105, 0x0C, 0xC000, 0, 0, 0, 1, ""},
      {0x0106, 0x0D, 0x8000, 0, 0, 0, 1, ""},
      {0x0107, 0x0E, 0xC800, 0, 0, 0, 1, ""},
      {0x0107, 0x0E, 0xC000, 0, 0, 0, 0, ""},
      {0x0108, 0xB1, 0x10000, 0, 0, 0, 1, ""},
      {0x0108, 0xA1, 0x10000, 0, 0, 0, 1, ""},
      {0x0108, 0xC1, 0x10000, 0, 0, 0, 0, ""},
      {0x0108, 0xA2, 0x10000, 0, 0, 0, 0, ""},
      {0x0109, 0xB2, 0x10000, 0, 0, 0, 1, ""},
      {0x0108, 0xF0, 0x10000, 0, 0, 0, 0, ""},  // a full-byte code, not a test image
      {0x0108, 0x00, 0x1234, 0, 0, 0, 1, "    Test_Bin_File, No_Check.\n"},
      {0x0101, 0x1F, 0x20000, 0, 0, 0, 1, "    Test_Bin_File, No_Check.\n"},
      {0x0108, 0xB1, 0x10000, 0, 0, 1, 1, "    Skip_Check_Bin\n"},
      {0x0108, 0xC1, 0x10000, 0, 1, 0, 1, "    FW_Code_Update, No_Check.\n"},
      {0x0108, 0xC1, 0x10000, 1, 0, 0, 1, "    Write_2nd_SPI, No_Check.\n"},
      {0x0103, 0x0F, 0x8000, 1, 1, 1, 1,
       "    Test_Bin_File, No_Check.\n    Write_2nd_SPI, No_Check.\n    FW_Code_Update, No_Check.\n"
       "    Skip_Check_Bin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Chip << " " << int(c.Type) << " " << c.Size);
    gPdRec[1].ProjectId = static_cast<uint32_t>(c.Chip) << 16 | 0x0100;
    SecondSPIUpdateOnly = c.Second;
    SkipJumpRom = c.JumpRom;
    SkipCheckBin = c.SkipCheck;
    pd_.Out.clear();
    EXPECT_EQ(Check_Bin_File_Type(1, c.Type, c.Size), c.Result);
    EXPECT_EQ(pd_.Out, c.Lines);
  }
  pd_.Out.clear();
  gPdRec[1].ProjectId = 0x01080000;
  SecondSPIUpdateOnly = SkipJumpRom = SkipCheckBin = 0;
  EXPECT_EQ(Check_Bin_File_Type(9, 0xB1, 0x10000), 0);  // no such record
  EXPECT_EQ(pd_.Out, "");
}

// The erases and page programs of an update, in the order sent.
std::vector<std::pair<sim::RequestKind, uint32_t>> Flash_Writes(const SimPd& pd) {
  std::vector<std::pair<sim::RequestKind, uint32_t>> out;
  for (const sim::LogEntry& e : pd.Dev->Log())
    if (e.Kind == sim::RequestKind::SpiSectorErase || e.Kind == sim::RequestKind::SpiPageProgram)
      out.emplace_back(e.Kind, static_cast<uint32_t>(e.Setup.Index) << 8 | e.Setup.Value >> 8);
  return out;
}

void Expect_Area(std::vector<std::pair<sim::RequestKind, uint32_t>>& want, uint32_t area, uint32_t size) {
  for (uint32_t off = 0; off < size; off += FLASH_SECTOR_SIZE) want.emplace_back(sim::RequestKind::SpiSectorErase, area + off);
  for (uint32_t off = 0; off < size; off += 64) want.emplace_back(sim::RequestKind::SpiPageProgram, area + off);
}

TEST_F(PdUpdateTest, AreaOrderAndFlashContents) {
  struct Case {
    const char* Name;
    uint16_t Chip;
    uint8_t Type;
    uint32_t Size;
    uint32_t OldSize;  // 0: the copies hold noise; else a valid older image of this size
    int OldCopies;     // where the older image is: 1 copy 1, 2 copy 2 (of its own length), 3 both
    uint32_t First, Second;
    // Copy 1 holds an earlier image of the new length as well: an update of it cut short after
    // its first area.
    bool NewLengthInCopy1 = false;
    uint8_t SkipCheck = 0;  // SkipCheckBin
  };
  const Case cases[] = {
      {"copy 1 invalid", 0x0108, 0xB1, 0x10000, 0, 0, 0x20000, 0x30000},
      {"valid copy 1", 0x0108, 0xB1, 0x10000, 0x10000, 1, 0x30000, 0x20000},
      {"copy 1 of another length", 0x0108, 0xB1, 0x10000, 0x8000, 1, 0x20000, 0x30000},
      {"32 KB, copy 1 invalid", 0x0103, 0x09, 0x8000, 0, 0, 0x20000, 0x28000},
      {"32 KB, valid copy 1", 0x0103, 0x09, 0x8000, 0x8000, 1, 0x28000, 0x20000},
      {"50 KB", 0x0107, 0x0E, 0xC800, 0xC800, 1, 0x30000, 0x20000},
      // Test images of another length than the chip's: area 1 of a 36 KB image covers the 32 KB
      // copy 2 at 0x28000, area 2 (0x30000) no copy the chip runs.
      {"36 KB test image over valid 32 KB copies", 0x0103, 0x00, 0x9000, 0x8000, 3, 0x30000, 0x20000},
      {"36 KB test image, the chip runs copy 2", 0x0103, 0x00, 0x9000, 0x8000, 2, 0x30000, 0x20000},
      {"64 KB test image, the chip runs copy 2", 0x0103, 0x0F, 0x10000, 0x8000, 2, 0x30000, 0x20000},
      // Both areas of a 32 KB image lie in a 64 KB copy 1: copy 2 at 0x30000 is what survives.
      {"32 KB test image over two 64 KB copies", 0x0108, 0x00, 0x8000, 0x10000, 3, 0x20000, 0x28000},
      // The chip runs its 64 KB copy 2; copy 1 holds a 48 KB test image. Area 1 erases that
      // image, area 2 the copy the chip runs: area 1 goes first.
      {"48 KB test image again, the chip runs copy 2", 0x0108, 0x00, 0xC000, 0x10000, 2, 0x20000, 0x30000, true},
      // A chip the catalogue does not know runs no length of its own: the copies of the new
      // length are the ones that count.
      {"unknown chip, valid copy 1", 0x010A, 0xB1, 0x10000, 0x10000, 1, 0x30000, 0x20000, false, 1},
      {"unknown chip, copy 1 invalid", 0x010A, 0xB1, 0x10000, 0, 0, 0x20000, 0x30000, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Start(c.Chip);
    SkipCheckBin = c.SkipCheck;
    Seed_Flash();
    std::vector<uint8_t> before = pd_.Flash();
    if (c.OldSize) {
      const uint8_t old[4] = {c.Type, 0x01, 0x00, 0x00};
      std::vector<uint8_t> image = Make_Image(c.OldSize, old, kVid, 3);
      if (c.OldCopies & 1) std::copy(image.begin(), image.end(), before.begin() + FLASH_PD_COPY1_ADDR);
      if (c.OldCopies & 2) std::copy(image.begin(), image.end(), before.begin() + Pd_Copy2_Address(c.OldSize));
    }
    if (c.NewLengthInCopy1) {
      const uint8_t earlier[4] = {c.Type, 0x01, 0x09, 0x00};
      std::vector<uint8_t> image = Make_Image(c.Size, earlier, kVid, 5);
      std::copy(image.begin(), image.end(), before.begin() + FLASH_PD_COPY1_ADDR);
    }
    pd_.Flash() = before;
    const uint8_t version[4] = {c.Type, 0x02, 0x05, 0x00};
    const std::vector<uint8_t> image = Make_Image(c.Size, version, kVid, 11);
    Write_File(image);

    ASSERT_EQ(Run(), 1) << pd_.Out;
    // The line tells that a valid copy 1 sends area 2 first.
    const bool firstOk = ((c.OldCopies & 1) || c.NewLengthInCopy1) && c.First != FLASH_PD_COPY1_ADDR;
    EXPECT_EQ(pd_.Out.find("    Firmware_1_OK ...\n") != std::string::npos, firstOk);
    char line[64];
    snprintf(line, sizeof line, "    Write_FW_to_%X ...\n", c.First);
    const size_t a = pd_.Out.find(line);
    snprintf(line, sizeof line, "    Write_FW_to_%X ...\n", c.Second);
    EXPECT_NE(a, std::string::npos);
    EXPECT_GT(pd_.Out.find(line), a);

    std::vector<std::pair<sim::RequestKind, uint32_t>> want;
    Expect_Area(want, c.First, c.Size);
    Expect_Area(want, c.Second, c.Size);
    EXPECT_TRUE(Flash_Writes(pd_) == want);

    // Both copies hold the file; the erased tail of a partial last sector is blank; every
    // other byte is as it was.
    std::vector<uint8_t> expected = before;
    for (uint32_t area : {c.First, c.Second}) {
      const uint32_t erased = (c.Size + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE;
      std::fill(expected.begin() + area, expected.begin() + area + erased, 0xFF);
      std::copy(image.begin(), image.end(), expected.begin() + area);
    }
    EXPECT_TRUE(pd_.Flash() == expected);
  }
}

TEST_F(PdUpdateTest, PrintedLinesAndProgressWeights) {
  OutputProgress = 2;
  ProgressSink.Total = 100;
  NoDowngrade = 1;  // an equal third byte passes
  gPdRec[1].FwVersion = 0x01020500;
  const std::vector<uint8_t> image = Make_Image(0x10000, kV64, kVid, 5);
  Write_File(image);
  const uint64_t t0 = Clock_Now_Us();
  ASSERT_EQ(Run(), 1) << pd_.Out;
  const uint64_t seconds = (Clock_Now_Us() - t0) / 1000000;

  const std::string head = kStart +
                           "=========================================\n=    PD[1] Bin Version is B1.02.05.00   =\n"
                           "=========================================\n"
                           "    Checking_Current_2wh_Data\n    Check device firmware ...\nProgress = 010\n"
                           "    Write_FW_to_20000 ...\n"
                           "\r    erasing...00%\r    erasing...06%\r    erasing...12%\r    erasing...18%"
                           "\r    erasing...25%\r    erasing...31%\r    erasing...37%\r    erasing...43%"
                           "\r    erasing...50%\r    erasing...56%\r    erasing...62%\r    erasing...68%"
                           "\r    erasing...75%\r    erasing...81%\r    erasing...87%\r    erasing...93%"
                           "\r                    \rProgress = 025\n";
  EXPECT_EQ(pd_.Out.substr(0, head.size()), head);

  std::vector<std::string> progress;
  for (size_t at = pd_.Out.find("Progress = "); at != std::string::npos; at = pd_.Out.find("Progress = ", at + 1))
    progress.push_back(pd_.Out.substr(at + 11, 4));
  EXPECT_EQ(progress, (std::vector<std::string>{"010\n", "025\n", "055\n", "070\n", "100\n"}));
  EXPECT_NE(pd_.Out.find("Progress = 055\n    Write_FW_to_30000 ...\n"), std::string::npos);

  // The time shown is the virtual time the run took.
  const size_t at = pd_.Out.rfind("    Use_Time = ");
  ASSERT_NE(at, std::string::npos);
  unsigned minutes = 0, secs = 0;
  ASSERT_EQ(sscanf(pd_.Out.c_str() + at, "    Use_Time = %um %us", &minutes, &secs), 2);
  EXPECT_EQ(pd_.Out.substr(pd_.Out.find("s\n", at) + 2), kPassBanner);
  const uint64_t shown = minutes * 60u + secs;
  EXPECT_LE(shown > seconds ? shown - seconds : seconds - shown, 1u);
  EXPECT_EQ(ProgressSink.Done, 100u);
}

// A 64 KB copy of chip 0x0108 at `area`.
void Put_Old_64K(SimPd& pd, uint32_t area) {
  const std::vector<uint8_t> old = Make_Image(0x10000, kV64, kVid, 3);
  std::copy(old.begin(), old.end(), pd.Flash().begin() + area);
}

TEST_F(PdUpdateTest, FlashCheckRefusals) {
  struct Case {
    const char* Name;
    std::function<void(SimPd&)> Setup;
    std::string Line;
    uint32_t Size = 0x10000;  // of the file, of type 0xB1 (64 KB) or else a test image
    uint32_t FlashSize = 0x40000;
  };
  const std::vector<Case> cases = {
      {"status never reads back",
       [](SimPd& pd) {
         for (uint32_t n = 1; n <= 3; ++n) pd.Dev->Add_Request_Fault({sim::RequestKind::SpiReadStatus, n, sim::Outcome::Stall});
       },
       "    Write_SPI_Status_Fail.\n"},
      {"flash too small", [](SimPd& pd) { pd.Flash()[0] = HUB_IMAGE_FIRST_BYTE; }, "Protection : SPI_Size_Error.\n",
       0x10000, 0x20000},
      // The size guard's reads: the word of copy 1, the one 64 KB on (equal: copy 2 is copy 1
      // again), the window of copy 1. A read that failed proves nothing, and is no small flash.
      {"size guard's word read fails",
       [](SimPd& pd) { pd.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 1, sim::Outcome::Stall}); },
       "\nPD[1]_FW_Update_Start...\nRead_Data_FAIL\n    ChkSize_Read_Fail.\n    Use_Time"},
      {"size guard's probe read fails",
       [](SimPd& pd) {
         Put_Old_64K(pd, FLASH_PD_COPY1_ADDR);
         Put_Old_64K(pd, FLASH_PD_COPY2_ADDR);
         pd.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 2, sim::Outcome::Stall});
       },
       "\nPD[1]_FW_Update_Start...\nRead_Data_FAIL\n    ChkSize_Read_Fail.\n    Use_Time"},
      {"size guard's window read fails",
       [](SimPd& pd) {
         Put_Old_64K(pd, FLASH_PD_COPY1_ADDR);
         Put_Old_64K(pd, FLASH_PD_COPY2_ADDR);
         pd.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 3, sim::Outcome::Stall});
       },
       "\nPD[1]_FW_Update_Start...\nRead_Data_FAIL\n    ChkSize_Read_Fail.\n    Use_Time"},
      // Nor on a flash of 2 MB with room for two 32 KB copies: no read failure is told as a small flash.
      {"size guard's word read fails on 2 MB",
       [](SimPd& pd) { pd.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 1, sim::Outcome::Stall}); },
       "\nPD[1]_FW_Update_Start...\n    Test_Bin_File, No_Check.\nRead_Data_FAIL\n    ChkSize_Read_Fail.\n    Use_Time",
       0x8000, 0x200000},
      // After the size guard's two reads (the word of copy 1, and the blank one 64 KB on).
      {"copy 1 read fails",
       [](SimPd& pd) {
         Put_Old_64K(pd, FLASH_PD_COPY1_ADDR);
         pd.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 2 + 40, sim::Outcome::Stall});
       },
       "Protection : SPI_Check_Read_Fail.\n"},
      // A 32 KB image has both areas inside the only copy the chip runs: no order keeps one.
      {"both areas in the only valid copy", [](SimPd& pd) { Put_Old_64K(pd, FLASH_PD_COPY1_ADDR); },
       "    Check device firmware ...\nProtection : FW_Areas_Overlap_Valid_Copy.\n", 0x8000},
      // Copy 1 read over the chip's 64 KB beyond the file's 32 KB: a read that fails there.
      {"copy 1 read fails beyond the file's length",
       [](SimPd& pd) {
         Put_Old_64K(pd, FLASH_PD_COPY1_ADDR);
         pd.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 2 + 1 + 1024 + 10, sim::Outcome::Stall});
       },
       "Read_Data_FAIL\nProtection : SPI_Check_Read_Fail.\n", 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Start(0x0108, c.FlashSize);
    const uint8_t test[4] = {0x00, 0x02, 0x05, 0x00};
    Write_File(c.Size == 0x10000 ? Make_Image(0x10000, kV64, kVid, 5) : Make_Image(c.Size, test, kVid, 5));
    c.Setup(pd_);
    const std::vector<uint8_t> before = pd_.Flash();
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(pd_.Out.find(c.Line), std::string::npos) << pd_.Out;
    EXPECT_NE(pd_.Out.find("=    PD_FW_Update_FAIL.   =\n"), std::string::npos);
    EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::SpiSectorErase), 0u);
    EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::SpiPageProgram), 0u);
    EXPECT_TRUE(pd_.Flash() == before);
  }
}

TEST_F(PdUpdateTest, WriteFailuresKeepAValidCopy) {
  struct Case {
    sim::RequestKind Kind;
    uint32_t Nth;
    const char* Line;
    bool NewInFirst;  // area 2 was finished before the failure
  };
  // Copy 1 is valid: area 2 goes first, 16 sectors and 1024 pages per area.
  const Case cases[] = {
      {sim::RequestKind::SpiSectorErase, 3, "W1_SectorErase_002000_Fail\n", false},
      {sim::RequestKind::SpiPageProgram, 500, "Write_FW1_Fail\n", false},
      {sim::RequestKind::SpiSectorErase, 16 + 5, "W2_SectorErase_004000_Fail\n", true},
      {sim::RequestKind::SpiPageProgram, 1024 + 7, "Write_FW2_Fail\n", true},
  };
  const uint8_t old[4] = {0xB1, 0x01, 0x00, 0x00};
  const std::vector<uint8_t> oldImage = Make_Image(0x10000, old, kVid, 3);
  const std::vector<uint8_t> image = Make_Image(0x10000, kV64, kVid, 5);
  Write_File(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    TearDown();
    Start(0x0108);
    std::copy(oldImage.begin(), oldImage.end(), pd_.Flash().begin() + FLASH_PD_COPY1_ADDR);
    ResetAfterUpdate = 1;
    pd_.Dev->Add_Request_Fault({c.Kind, c.Nth, sim::Outcome::Stall});
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(pd_.Out.find(c.Line), std::string::npos) << pd_.Out;
    EXPECT_NE(pd_.Out.find("=    PD_FW_Update_FAIL.   =\n"), std::string::npos);
    // Either the old copy 1 is untouched, or area 2 already holds the new image, verified.
    if (c.NewInFirst) {
      EXPECT_TRUE(Flash_Holds(pd_.Flash(), FLASH_PD_COPY2_ADDR, image));
    } else {
      EXPECT_TRUE(Flash_Holds(pd_.Flash(), FLASH_PD_COPY1_ADDR, oldImage));
    }
    EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::Reset), 0u);
  }
}

TEST_F(PdUpdateTest, LedFlickersDuringTheRun) {
  for (bool pass : {true, false}) {
    SCOPED_TRACE(pass ? "PASS" : "FAIL");
    TearDown();
    SetUp();
    LEDFlicker = 1;
    std::vector<uint8_t> image = Make_Image(0x10000, kV64, kVid, 5);
    if (!pass) image[0x100] ^= 0xFF;  // CRC no longer holds
    Write_File(image);
    EXPECT_EQ(Run(), pass ? 1 : 0);
    const std::vector<sim::LogEntry> log = pd_.Dev->Log();
    ASSERT_GE(log.size(), 2u);
    const auto isLed = [](const sim::LogEntry& e, uint8_t v) {
      return e.Kind == sim::RequestKind::WriteReg && e.Setup.Value == ((REG_LED_FLICKER & 0xFF) << 8 | CMD_WRITE_REG) &&
             e.Setup.Index == REG_LED_FLICKER >> 8 && e.Data.size() == 1 && e.Data[0] == v;
    };
    EXPECT_TRUE(isLed(log.front(), 1)) << sim::Log_Text(log.front());
    EXPECT_TRUE(isLed(log.back(), 0)) << sim::Log_Text(log.back());
    if (!pass) {
      EXPECT_EQ(log.size(), 2u);  // a refused file sends nothing else
    }
    EXPECT_EQ(pd_.Dev->Reg(REG_LED_FLICKER), 0);
  }
}

TEST_F(PdUpdateTest, ResetOnlyAfterSuccess) {
  ResetAfterUpdate = 1;
  Write_File(Make_Image(0x10000, kV64, kVid, 5));
  ASSERT_EQ(Run(), 1);
  const std::vector<sim::LogEntry> log = pd_.Dev->Log();
  EXPECT_EQ(log.back().Kind, sim::RequestKind::Reset);
  EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::Reset), 1u);
  // The reset's own failure does not turn the result.
  TearDown();
  SetUp();
  ResetAfterUpdate = 1;
  pd_.Dev->Add_Request_Fault({sim::RequestKind::Reset, 1, sim::Outcome::Stall});
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(pd_.Out.find(kPassBanner), std::string::npos);
}

TEST_F(PdUpdateTest, RowWithoutSectorEraseIsRefusedAtOnce) {
  Write_File(Make_Image(0x10000, kV64, kVid, 5));
  LEDFlicker = 1;
  EXPECT_EQ(Run(1), 0);
  EXPECT_EQ(pd_.Out, kStart + "Protection : SPI_No_SectorErase_CMD.\n");
  EXPECT_TRUE(pd_.Dev->Log().empty());
}

TEST_F(PdUpdateTest, DialogPathTakesThePlaceOfTheRecordFile) {
  // The record names a file that is not there; the caller's path is used for PD record 1.
  snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", dir_.File("absent.bin").c_str());
  const std::vector<uint8_t> image = Make_Image(0x10000, kV64, kVid, 5);
  dir_.Write("dialog.bin", std::string(image.begin(), image.end()));
  const std::u16string path = Utf8_To_Wide(dir_.File("dialog.bin"));
  pd_.Out.clear();
  EXPECT_EQ(PD_FW_Update(pd_.Handle(), 1, 0, path.c_str()), 1) << pd_.Out;
  EXPECT_TRUE(Flash_Holds(pd_.Flash(), FLASH_PD_COPY1_ADDR, image));
}

TEST_F(PdUpdateTest, ChipsSharingTheFlash) {
  struct Case {
    const char* Name;
    uint8_t DpShare, VmmShare;
    bool PdFile, DpFile;
    int Result;
    bool PdWritten, Reset;
  };
  const Case cases[] = {
      {"DP after PD", 1, 0, true, true, 1, true, true},
      {"DP fails after PD: no reset", 1, 0, true, false, 0, true, false},
      // Expert mode: no PD file is opened, only the DP chip is written.
      {"expert mode", 2, 0, false, true, 1, false, true},
      {"expert mode, DP fails", 2, 0, false, false, 0, false, false},
      // The VMM6 chip goes first on this customer's build; its failure leaves the PD copies.
      {"VMM6 first fails", 0, 1, true, false, 0, false, false},
  };
  const std::vector<uint8_t> image = Make_Image(0x10000, kV64, kVid, 5);
  const uint8_t dpVersion[4] = {0x31, 0x07, 0x00, 0x09};
  const std::vector<uint8_t> dpImage = Make_Image(0x10000, dpVersion, kVid, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Start(0x0108, 0x200000);
    PDDPShareSPI = c.DpShare;
    PDVMM6ShareSPI = c.VmmShare;
    ResetAfterUpdate = 1;
    std::remove(dir_.File("pd.bin").c_str());
    if (c.PdFile) Write_File(image);
    snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "%s", dir_.File("dp.bin").c_str());
    std::remove(dir_.File("dp.bin").c_str());
    if (c.DpFile) dir_.Write("dp.bin", std::string(dpImage.begin(), dpImage.end()));
    snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "%s", dir_.File("absent.bin").c_str());
    const std::vector<uint8_t> before = pd_.Flash();

    EXPECT_EQ(Run(), c.Result) << pd_.Out;
    const std::string& out = pd_.Out;
    EXPECT_EQ(out.find("Expert_Mode: Only_Update_Share_Device.\n") != std::string::npos, c.DpShare == 2);
    EXPECT_EQ(out.find("    Molta_Mode\n") == 0, c.VmmShare != 0);
    EXPECT_EQ(out.find(kStart) != std::string::npos, c.VmmShare == 0);
    EXPECT_EQ(out.find("\nDP_FW_Update_Start...\n") != std::string::npos, c.DpShare != 0);
    EXPECT_EQ(out.substr(out.size() - kPassBanner.size()),
              c.Result ? kPassBanner : "\n===========================\n=    PD_FW_Update_FAIL.   =\n===========================\n");
    EXPECT_EQ(Flash_Holds(pd_.Flash(), FLASH_PD_COPY1_ADDR, image), c.PdWritten);
    EXPECT_EQ(Flash_Holds(pd_.Flash(), FLASH_PD_COPY2_ADDR, image), c.PdWritten);
    if (!c.PdWritten) {
      EXPECT_TRUE(std::equal(before.begin() + FLASH_PD_COPY1_ADDR, before.begin() + FLASH_DP_LOW_COPY1_ADDR,
                             pd_.Flash().begin() + FLASH_PD_COPY1_ADDR));
    }
    if (c.DpFile && c.Result) {
      EXPECT_TRUE(Flash_Holds(pd_.Flash(), FLASH_DP_HIGH_COPY1_ADDR, dpImage));
      EXPECT_TRUE(Flash_Holds(pd_.Flash(), FLASH_DP_HIGH_COPY2_ADDR, dpImage));
      // The DP chip is written after both PD copies.
      const std::vector<uint32_t> erases = pd_.Addresses(sim::RequestKind::SpiSectorErase);
      EXPECT_TRUE(std::is_sorted(erases.begin(), erases.end(), [](uint32_t x, uint32_t y) {
        return (x >= FLASH_DP_LOW_COPY1_ADDR) < (y >= FLASH_DP_LOW_COPY1_ADDR);
      }));
    }
    EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::Reset), c.Reset ? 1u : 0u);
  }
}

TEST_F(PdUpdateTest, Update64KTimeAndRequests) {
  const std::vector<uint8_t> image = Make_Image(0x10000, kV64, kVid, 5);
  Write_File(image);
  pd_.Dev->Clear_Log();
  const uint64_t t0 = Clock_Now_Us();
  ASSERT_EQ(PD_FW_Update(pd_.Handle(), 1, 0), 1);
  const uint64_t us = Clock_Now_Us() - t0;
  const size_t requests = pd_.Dev->Log().size();
  ASSERT_EQ(pd_.Dev->Log_Dropped(), 0u);
  RecordProperty("virtual_ms", static_cast<int>(us / 1000));
  RecordProperty("vendor_requests", static_cast<int>(requests));
  printf("64 KB PD update: %llu ms virtual time, %zu vendor requests\n", static_cast<unsigned long long>(us / 1000),
         requests);
  // Two areas of 16 sector erases (at least 500 ms each) and 1024 page programs.
  EXPECT_GE(us, 32u * 500000u);
  EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::SpiSectorErase), 32u);
  EXPECT_EQ(pd_.Dev->Request_Count(sim::RequestKind::SpiPageProgram), 2048u);
}

}  // namespace
