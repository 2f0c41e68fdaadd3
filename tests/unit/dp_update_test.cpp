// DP firmware update and backup on a simulated flash: file refusals, the order of the copies,
// the flash afterwards, progress, the exact lines, and the backup files.
#include <gtest/gtest.h>

#include <filesystem>

#include "flows/dp_update.h"
#include "flash_flow_fixture.h"
#include "restricted_child.h"
#include "base/settings.h"

namespace {

const std::string kStart = "\nDP_FW_Update_Start...\n";
const std::string kPass =
    "\n===========================\n=    DP_FW_Update_PASS.   =\n===========================\n";
const std::string kFail =
    "\n===========================\n=    DP_FW_Update_FAIL.   =\n===========================\n";
const std::string kBackupStart = "\nDP_FW_Backup_Start...\n";
const std::string kBackupPass =
    "\n===========================\n=    DP_FW_Backup_PASS.   =\n===========================\n";
const std::string kBackupFail =
    "\n===========================\n=    DP_FW_Backup_FAIL.   =\n===========================\n";

class DpFlowTest : public ::testing::Test {
 protected:
  FlowSim S;
  void SetUp() override { S.Start(0x80000); }
  void TearDown() override { S.Stop(); }

  void Use_File(const std::vector<uint8_t>& bytes) {
    S.Use_File("dp.bin", bytes, gDpRec[1].FwPath);
  }
  int Update() {
    S.Dev->Clear_Log();
    S.Out.clear();
    return DP_FW_Update(S.Handle(), 0);
  }
};

// Refused before any request: the flash is not even read.
TEST_F(DpFlowTest, RefusesBadFilesBeforeAnyRequest) {
  std::vector<uint8_t> badFirst = Dp_Image(0x1000, 1);
  badFirst[0] = 0x01;
  Store_Crc16(badFirst);
  std::vector<uint8_t> badCrc = Dp_Image(0x1000, 2);
  badCrc[0x0800] ^= 0x40;
  const uint16_t badCrcValue = GetCrc16(badCrc.data(), 0x1000 - 2);
  char badCrcLine[64];
  snprintf(badCrcLine, sizeof badCrcLine, "Protection: Bin_CRC16=%04X\n", badCrcValue);
  const FileCase cases[] = {
      {"missing", false, {}, "Protection : FW_Open_Fail.\n"},
      {"folder", false, {}, "Protection : FW_Open_Fail.\n", 0, true},
      {"over 128 KB", true, Dp_Image(0x20001, 3), "Protection : DPFW_Size_Over.\n"},
      {"4 GiB and 64 KB", true, Dp_Image(0x10000, 3), "Protection : DPFW_Size_Over.\n", (uint64_t{1} << 32) + 0x10000},
      {"first byte 0x01", true, badFirst, "Protection : DPFW_Data[0]_Error.\n"},
      {"bad CRC", true, badCrc, badCrcLine},
      {"empty", true, {}, "Protection : DPFW_Data[0]_Error.\n"},
      {"one byte", true, {0x02}, "Protection: Bin_CRC16=0000\n"},
      {"two bytes", true, {0x02, 0x00}, "Protection: Bin_CRC16=0000\n"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    S.Place_File("dp.bin", c, gDpRec[1].FwPath);
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(S.Out, kStart + c.line + kFail);
    EXPECT_TRUE(S.Dev->Log().empty());
  }
}

TEST_F(DpFlowTest, RowWithoutSectorEraseIsRefusedWithoutBanner) {
  Use_File(Dp_Image(0x1000, 1));
  S.Dev->Clear_Log();
  EXPECT_EQ(DP_FW_Update(S.Handle(), 1), 0);
  EXPECT_EQ(S.Out, kStart + "Protection : SPI_No_SectorErase_CMD.\n");
  EXPECT_TRUE(S.Dev->Log().empty());
}

// The slot that holds no copy the chip can run (of the new size, or of a layout it may run now)
// is written first; both copies end equal to the file and nothing else in the flash changes.
TEST_F(DpFlowTest, WritesBothCopiesInTheSafeOrder) {
  struct Case {
    const char* name;
    uint32_t size;
    uint8_t strapping;
    uint32_t oldSize;  // image already in slot 1; 0: blank
    uint32_t slot1;
    bool copy1Valid;
    uint32_t first, second;
  } cases[] = {
      {"64 KB strapped", 0x10000, 1, 0, 0x60000, false, 0x60000, 0x70000},
      {"64 KB unstrapped", 0x10000, 0, 0, 0x40000, false, 0x40000, 0x50000},
      {"96 KB strapped", 0x18000, 1, 0, 0x40000, false, 0x40000, 0x60000},
      {"96 KB unstrapped", 0x18000, 0, 0, 0x40000, false, 0x40000, 0x60000},
      {"128 KB", 0x20000, 1, 0, 0x40000, false, 0x40000, 0x60000},
      {"small image", 0x3000, 1, 0, 0x40000, false, 0x40000, 0x60000},
      {"64 KB over a valid copy 1", 0x10000, 1, 0x10000, 0x60000, true, 0x70000, 0x60000},
      {"96 KB over a valid copy 1", 0x18000, 0, 0x18000, 0x40000, true, 0x60000, 0x40000},
      // The older 64 KB copy at slot 1 is one the chip can run: slot 1 would erase it, slot 2 not.
      {"96 KB over an older 64 KB copy 1", 0x18000, 0, 0x10000, 0x40000, true, 0x60000, 0x40000},
      // Strapped, the chip runs 64 KB copies from 0x60000 only: the one at 0x40000 is not kept.
      {"96 KB over a 64 KB copy the strapping does not run", 0x18000, 1, 0x10000, 0x40000, false, 0x40000,
       0x60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPStrapping = c.strapping;
    std::vector<uint8_t>& flash = S.Flash();
    flash = Pattern_Bytes(static_cast<uint32_t>(flash.size()), 7);
    if (c.oldSize) {
      std::vector<uint8_t> old = Dp_Image(c.oldSize, 99);
      std::copy(old.begin(), old.end(), flash.begin() + c.slot1);
    }
    const std::vector<uint8_t> before = flash;
    const std::vector<uint8_t> image = Dp_Image(c.size, c.size + c.strapping);
    Use_File(image);
    ASSERT_EQ(Update(), 1) << S.Out;

    const uint32_t sectors = (c.size + 0xFFF) / 0x1000;
    std::vector<uint32_t> erases = S.Addresses(sim::RequestKind::SpiSectorErase);
    ASSERT_EQ(erases.size(), 2 * sectors);
    for (uint32_t k = 0; k < sectors; ++k) {
      EXPECT_EQ(erases[k], c.first + k * 0x1000);
      EXPECT_EQ(erases[sectors + k], c.second + k * 0x1000);
    }
    char firstLine[64], secondLine[64];
    snprintf(firstLine, sizeof firstLine, "    Write_FW_to_%X ...\n", c.first);
    snprintf(secondLine, sizeof secondLine, "    Write_FW_to_%X ...\n", c.second);
    ASSERT_NE(S.Out.find(firstLine), std::string::npos);
    EXPECT_LT(S.Out.find(firstLine), S.Out.find(secondLine));
    EXPECT_EQ(S.Out.find("    Firmware_1_OK ...\n") != std::string::npos, c.copy1Valid);
    EXPECT_TRUE(Flash_Holds(flash, c.first, image));
    EXPECT_TRUE(Flash_Holds(flash, c.second, image));
    EXPECT_TRUE(Same_Outside(before, flash, {{c.first, c.first + c.size}, {c.second, c.second + c.size}}));
    EXPECT_TRUE(S.Out.ends_with(kPass));
  }
}

// Every line of a small update, with the progress line of each weighted step.
TEST_F(DpFlowTest, PrintsTheExactLinesAndProgressOfAnUpdate) {
  ProgressSink.Outputs = 2;
  Use_File(Dp_Image(0x2000, 5));
  ASSERT_EQ(Update(), 1);
  const std::string write =
      "\r    Writing...50%\r    Writing...100%\r                    \r"
      "\r    Checking...50%\r    Checking...100%\r                    \r";
  const std::string erase = "\r    erasing...00%\r    erasing...50%\r                    \r";
  EXPECT_EQ(S.Out, kStart +
                       "    Checking_0x40000_Data\n"
                       "    Check device firmware ...\n"
                       "Progress = 010\n"
                       "    Write_FW_to_40000 ...\n" +
                       erase + "Progress = 025\n" + write + "Progress = 055\n" +
                       "    Write_FW_to_60000 ...\n" + erase + "Progress = 070\n" + write +
                       "Progress = 100\n" + kPass);
  EXPECT_EQ(ProgressSink.Done, 100u);
}

TEST_F(DpFlowTest, WrappedSmallFlashStopsBeforeAnyErase) {
  S.Stop();
  S.Start(0x20000);  // 128 KB: 0x60000 answers with address 0, a hub header
  S.Flash()[0] = 0x05;
  Use_File(Dp_Image(0x10000, 1));
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(S.Out, kStart + "    Checking_0x60000_Data\nProtection : SPI_Size_Error.\n" + kFail);
  EXPECT_EQ(S.Writes(), 0u);
}

TEST_F(DpFlowTest, FailedCheckReadStopsBeforeAnyErase) {
  Use_File(Dp_Image(0x10000, 1));
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 5, sim::Outcome::Stall});
  EXPECT_EQ(Update(), 0);
  EXPECT_NE(S.Out.find("Protection : SPI_Check_Read_Fail.\n"), std::string::npos);
  EXPECT_TRUE(S.Out.ends_with(kFail));
  EXPECT_EQ(S.Writes(), 0u);
}

// A failure in the first target leaves the other copy untouched; one in the second target
// leaves the new image, verified, in the first.
TEST_F(DpFlowTest, FailureKeepsAValidCopy) {
  struct Case {
    const char* name;
    sim::RequestFault fault;
    const char* line;
    bool firstHoldsNew;
  } cases[] = {
      {"first erase", {sim::RequestKind::SpiSectorErase, 3, sim::Outcome::Stall}, "W1_SectorErase_002000_Fail\n", false},
      {"first write", {sim::RequestKind::SpiPageProgram, 100, sim::Outcome::Stall}, "Write_FW1_Fail\n", false},
      {"second erase", {sim::RequestKind::SpiSectorErase, 16 + 2, sim::Outcome::Stall}, "W2_SectorErase_001000_Fail\n", true},
      {"second write", {sim::RequestKind::SpiPageProgram, 1024 + 7, sim::Outcome::Stall}, "Write_FW2_Fail\n", true},
  };
  DPStrapping = 1;
  const std::vector<uint8_t> old = Dp_Image(0x10000, 40);
  const std::vector<uint8_t> image = Dp_Image(0x10000, 41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t>& flash = S.Flash();
    std::fill(flash.begin(), flash.end(), 0xFF);
    std::copy(old.begin(), old.end(), flash.begin() + 0x60000);
    std::copy(old.begin(), old.end(), flash.begin() + 0x70000);
    Use_File(image);
    S.Dev->Clear_Faults();
    S.Dev->Add_Request_Fault(c.fault);
    EXPECT_EQ(Update(), 0);
    EXPECT_NE(S.Out.find(c.line), std::string::npos) << S.Out;
    EXPECT_TRUE(S.Out.ends_with(kFail));
    // Copy 1 was valid, so copy 2 at 0x70000 is the first target.
    if (c.firstHoldsNew) EXPECT_TRUE(Flash_Holds(flash, 0x70000, image));
    else EXPECT_TRUE(Flash_Holds(flash, 0x60000, old));
  }
}

class DpBackupTest : public DpFlowTest {};

TEST_F(DpBackupTest, TellsTheLayoutFromTheFlashAndWritesBothFiles) {
  struct Case {
    const char* name;
    uint32_t imageSize;  // image placed in both copies; 0: blank area
    bool padded;         // blank bytes before the CRC, as a 96 KB or 128 KB image ends
    uint8_t strapping;
    std::string lines;
    uint32_t areaStart, areaSize, fileSize;
    bool copy2Blank = false;  // the image in copy 1 only
  } cases[] = {
      {"96 KB", 0x18000, true, 1, "    Should_Be_QMDPB_1.\n", 0x40000, 0x40000, 0x18000},
      {"128 KB", 0x20000, true, 1, "    Should_Be_QMDPB_2.\n", 0x40000, 0x40000, 0x20000},
      {"64 KB strapped", 0x10000, false, 1, "    Should_Be_QMDPA.\n", 0x60000, 0x20000, 0x10000},
      {"64 KB unstrapped", 0x10000, false, 0, "    Should_Be_QMDPA.\n", 0x40000, 0x20000, 0x10000},
      {"blank", 0, false, 1, "    Should_Be_QMDPA.\n", 0x60000, 0x20000, 0x10000},
      // The CRC-16 of a blank 128 KB copy 2 holds; it is still no copy.
      {"128 KB, copy 2 blank", 0x20000, true, 1, "    Should_Be_QMDPB_2.\n", 0x40000, 0x40000, 0x20000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPStrapping = c.strapping;
    std::vector<uint8_t>& flash = S.Flash();
    std::fill(flash.begin(), flash.end(), 0xFF);
    if (c.imageSize) {
      std::vector<uint8_t> image = Dp_Image(c.imageSize, c.imageSize);
      if (c.padded) {
        image[c.imageSize - 4] = image[c.imageSize - 3] = 0xFF;
        Store_Crc16(image);
      }
      ASSERT_NE(image[c.imageSize - 2], 0xFF);
      ASSERT_NE(image[c.imageSize - 1], 0xFF);
      uint32_t slot2 = c.areaSize / 2;
      std::copy(image.begin(), image.end(), flash.begin() + c.areaStart);
      if (!c.copy2Blank) std::copy(image.begin(), image.end(), flash.begin() + c.areaStart + slot2);
    }
    S.Out.clear();
    ASSERT_EQ(DP_FW_Backup(S.Handle(), 0), 1) << S.Out;
    std::string reading;
    for (uint32_t off = 0; off < c.areaSize; off += 0x400) {
      char t[32];
      snprintf(t, sizeof t, "\r    reading...%02d%%", static_cast<int>(off * 100 / c.areaSize));
      reading += t;
    }
    std::string ok = c.imageSize ? "    Firmware_1_OK ...\n" : "";
    if (c.imageSize && !c.copy2Blank) ok += "    Firmware_2_OK ...\n";
    EXPECT_EQ(S.Out, kBackupStart + c.lines + reading + "\r                    \r" + ok + kBackupPass);
    std::string area(flash.begin() + c.areaStart, flash.begin() + c.areaStart + c.areaSize);
    EXPECT_EQ(S.Folder->Read("DPFWBackup.bin"), area.substr(0, c.fileSize));
    EXPECT_EQ(S.Folder->Read("DPFWBackupAll.bin"), area);
  }
}

// A failed read keeps the earlier good backup and leaves no partial file.
TEST_F(DpBackupTest, FailedReadKeepsTheEarlierFiles) {
  S.Folder->Write("DPFWBackup.bin", "earlier copy");
  S.Folder->Write("DPFWBackupAll.bin", "earlier area");
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 3 + 40, sim::Outcome::Stall});
  S.Out.clear();
  EXPECT_EQ(DP_FW_Backup(S.Handle(), 0), 0);
  EXPECT_NE(S.Out.find("Protection : SPI_Backup_Read_Fail.\n"), std::string::npos);
  EXPECT_TRUE(S.Out.ends_with(kBackupFail));
  EXPECT_EQ(S.Folder->Read("DPFWBackup.bin"), "earlier copy");
  EXPECT_EQ(S.Folder->Read("DPFWBackupAll.bin"), "earlier area");
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(S.Folder->Path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DPFWBackup.bin", "DPFWBackupAll.bin"}));
}

// The two files are one backup: a copy file that cannot be put in place beside its area, or an area
// beside its copy, leaves both earlier files as they were, and the line says why.
TEST_F(DpBackupTest, BackupReplacesBothFilesOrNeither) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    int64_t fileSizeLimit;  // a disk that fills up after so many bytes of one file
    const char* folderNamed;
    std::string line;
  } cases[] = {
      {"disk full at the area", 0x18000, nullptr, "Protection : DPBk2_Write_Fail: File too large\n"},
      {"disk full at the copy", 0x100, nullptr, "Protection : DPBk1_Write_Fail: File too large\n"},
      {"folder named as the area", -1, "DPFWBackupAll.bin", "Protection : DPBk2_Write_Fail: Is a directory\n"},
      {"folder named as the copy", -1, "DPFWBackup.bin", "Protection : DPBk1_Write_Fail: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"DPFWBackup.bin", "DPFWBackupAll.bin"}) fs::remove_all(S.Folder->File(name));
    S.Folder->Write("DPFWBackup.bin", "earlier copy");
    S.Folder->Write("DPFWBackupAll.bin", "earlier area");
    if (c.folderNamed) {
      fs::remove(S.Folder->File(c.folderNamed));
      fs::create_directory(S.Folder->File(c.folderNamed));
    }
    const std::string printed = Run_In_Child({false, c.fileSizeLimit}, [&] { DP_FW_Backup(S.Handle(), 0); });
    EXPECT_NE(printed.find(c.line + kBackupFail), std::string::npos) << printed;
    for (const auto& [name, earlier] : {std::pair{"DPFWBackup.bin", "earlier copy"}, {"DPFWBackupAll.bin", "earlier area"}}) {
      if (c.folderNamed && std::string(c.folderNamed) == name) EXPECT_TRUE(fs::is_directory(S.Folder->File(name)));
      else EXPECT_EQ(S.Folder->Read(name), earlier) << name;
    }
    for (const auto& e : fs::directory_iterator(S.Folder->Path)) EXPECT_NE(e.path().extension(), ".part");
  }
}

TEST_F(DpBackupTest, FileThatCannotBeCreatedIsRefused) {
  struct Case {
    int openFilesLeft;  // the files the process may still open
    std::string line;
  } cases[] = {
      {0, "Protection : DPBk1_Open_Fail.\n"},
      {1, "Protection : DPBk2_Open_Fail.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    S.Dev->Clear_Log();
    const std::string printed = Run_In_Child({false, -1, c.openFilesLeft}, [&] {
      Console_Print("result %d\n", DP_FW_Backup(S.Handle(), 0));
      if (!S.Dev->Log().empty()) Console_Print("<requests sent>\n");
    });
    EXPECT_EQ(printed, kBackupStart + c.line + kBackupFail + "result 0\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(S.Folder->Path), {}), 0);
  }
}

}  // namespace
