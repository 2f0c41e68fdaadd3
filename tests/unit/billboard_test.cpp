#include "flows/billboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/settings.h"
#include "protocol/billboard_layout.h"
#include "flash_flow_fixture.h"
#include "pd_sim_fixture.h"

namespace {

constexpr uint32_t kSector = 0x3F000;
constexpr uint32_t kSectorSize = 0x1000;

// A text switch's value: each character in the low byte of its unit, at most 64, the rest 0.
std::vector<uint8_t> Text_Arg(const std::string& text) {
  std::vector<uint8_t> arg(128, 0);
  for (size_t i = 0; i < text.size() && i < 64; ++i) arg[2 * i] = static_cast<uint8_t>(text[i]);
  return arg;
}

std::vector<uint8_t> Bcd_Arg(uint16_t bcd) {
  std::vector<uint8_t> arg(128, 0);
  arg[0] = static_cast<uint8_t>(bcd >> 8);
  arg[1] = static_cast<uint8_t>(bcd);
  return arg;
}

class BillboardTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(0x200000); }
  void TearDown() override { bench_.Close(); }

  // One device in ROM code with a flash of `size` bytes, filled with noise.
  void Start(uint32_t size, const std::string& extra = "") {
    bench_.Close();
    char text[160];
    std::snprintf(text, sizeof text, "[D]\nChip=0x0108\nVid=0x3A17\nPid=0x5A01\nMode=rom\nFlashSize=0x%X\n", size);
    bench_.Open(text + extra, "");
    bench_.Flash() = Noise_Bytes(size, 77);
    before_ = bench_.Flash();
    bench_.Out.clear();
  }
  // Puts `bytes` into the information block at `offset`.
  void Put(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), bench_.Flash().begin() + kSector + offset);
    before_ = bench_.Flash();
  }
  size_t Flash_Changes() const {
    return bench_.Dev->Request_Count(sim::RequestKind::SpiSectorErase) +
           bench_.Dev->Request_Count(sim::RequestKind::SpiPageProgram);
  }

  SimBench bench_;
  std::vector<uint8_t> before_;
};

// One write or the clear, and the item as it leaves it.
struct WriteCase {
  const char* name;
  uint8_t kind;
  std::vector<uint8_t> arg;
  uint32_t offset;
  std::vector<uint8_t> bytes;  // the item afterwards
};

// Each write changes its item's bytes, exactly, and nothing else in the flash.
TEST_F(BillboardTest, WritesChangeOnlyTheirItem) {
  std::vector<uint8_t> ab12 = {0x41, 0, 0x42, 0, 0x31, 0, 0x32, 0};
  ab12.resize(46, 0);
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  std::vector<uint8_t> first23, first31;
  for (int i = 0; i < 23; ++i) first23.insert(first23.end(), {static_cast<uint8_t>(forty[i]), 0});
  for (int i = 0; i < 31; ++i) first31.insert(first31.end(), {static_cast<uint8_t>(forty[i]), 0});
  const WriteCase cases[] = {
      {"SerialNumber", 0x03, Text_Arg("AB12"), 0x10, ab12},
      {"iProduct cut to 23", 0x05, Text_Arg(forty), 0x40, first23},
      {"iSerialNumber cut to 31", 0x07, Text_Arg(forty), 0x80, first31},
      {"iVersion", 0x09, Text_Arg(forty), 0xC0, first23},
      {"bcdDevice high byte first", 0x0B, Bcd_Arg(0x0123), 0xFE, {0x01, 0x23}},
      {"clear keeps SerialNumber", 0x0F, std::vector<uint8_t>(128, 0xFF), 0x40, std::vector<uint8_t>(0xC0, 0xFF)},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(0x200000);
    EXPECT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, c.arg.data()), 1) << bench_.Out;
    char line[48];
    std::snprintf(line, sizeof line, "    Write_PD[1]_Info_Exe (%X)\n", c.kind);
    EXPECT_TRUE(bench_.Out.starts_with(line)) << bench_.Out;
    const std::vector<uint8_t>& flash = bench_.Flash();
    EXPECT_TRUE(Flash_Holds(flash, kSector + c.offset, c.bytes));
    const uint32_t at = kSector + c.offset;
    EXPECT_TRUE(Same_Outside(before_, flash, {{at, at + static_cast<uint32_t>(c.bytes.size())}}));
  }
}

TEST_F(BillboardTest, WriteRefusedBeforeAnyErase) {
  struct Case {
    const char* name;
    uint32_t flashSize;
    std::string faults;
    uint8_t kind;
    std::string printed;  // after the start line
  };
  const Case cases[] = {
      {"flash of 128 KB", 0x20000, "", 0x03, "    Size_Not_256KB.\n"},
      {"status write fails", 0x200000, "FailRequest=spi_write_status,1 spi_write_status,2 spi_write_status,3\n", 0x03,
       "    Write_SPI_Status_Fail.\n"},
      {"a check kind", 0x200000, "", 0x04, ""},
      {"sector read fails", 0x200000, "FailRequest=spi_read,40\n", 0x03, "Read_Data_FAIL\nRead Fail.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.flashSize, c.faults);
    const std::vector<uint8_t> arg = Text_Arg("AB12");
    EXPECT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, arg.data()), 0);
    if (!c.printed.empty()) {
      EXPECT_TRUE(bench_.Out.ends_with(c.printed)) << bench_.Out;
    }
    EXPECT_EQ(Flash_Changes(), 0u);
    EXPECT_TRUE(bench_.Flash() == before_);
  }
}

// On chips with 64 KB images PD copy 2 spans 0x30000-0x3FFFF: the information sector is its end.
// A valid copy 2 there (valid over the chip's image length) is never erased by a write or the
// clear; a copy-2 area that holds no valid copy is nothing to lose.
TEST_F(BillboardTest, WriteAndClearSpareAValidPdCopy2) {
  const uint8_t v64[4] = {0xB1, 1, 2, 3};
  const uint8_t v50[4] = {0x0E, 1, 2, 3};
  const std::vector<uint8_t> copy64 = Make_Image(0x10000, v64, MakerVendorId, 5);
  std::vector<uint8_t> damaged = copy64;
  damaged[0x2000] ^= 0x01;
  const std::vector<uint8_t> copy50 = Make_Image(0xC800, v50, MakerVendorId, 6);
  const std::vector<uint8_t> blank(0x10000, 0xFF);
  struct Case {
    const char* name;
    uint16_t chip;  // of the PD record; 0: not known
    const std::vector<uint8_t>* copy2;
    uint8_t kind;
    bool refused;
  } cases[] = {
      {"write over a valid copy 2", 0x0108, &copy64, 0x03, true},
      {"clear over a valid copy 2", 0x0108, &copy64, 0x0F, true},
      {"bcdDevice on chip 0x0109", 0x0109, &copy64, 0x0B, true},
      {"chip not known", 0, &copy64, 0x05, true},
      {"damaged copy 2", 0x0108, &damaged, 0x03, false},
      {"blank copy-2 area", 0x0108, &blank, 0x03, false},
      {"50 KB copy 2 ends before the sector", 0x0107, &copy50, 0x03, false},
  };
  const std::vector<uint8_t> serial = Text_Arg("AB12");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(0x200000);
    gPdRec[1].ProjectId = static_cast<uint32_t>(c.chip) << 16;
    std::copy(c.copy2->begin(), c.copy2->end(), bench_.Flash().begin() + 0x30000);
    before_ = bench_.Flash();
    const std::vector<uint8_t> arg = c.kind == 0x0F ? std::vector<uint8_t>(128, 0xFF) : serial;
    EXPECT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, arg.data()), c.refused ? 0 : 1) << bench_.Out;
    if (c.refused) {
      EXPECT_TRUE(bench_.Out.ends_with("Protection : PD_FW2_In_Info_Sector.\n")) << bench_.Out;
      EXPECT_EQ(Flash_Changes(), 0u);
      EXPECT_TRUE(bench_.Flash() == before_);
    } else {
      EXPECT_EQ(bench_.Out.find("Protection"), std::string::npos) << bench_.Out;
      EXPECT_TRUE(Flash_Holds(bench_.Flash(), kSector + 0x10, std::vector<uint8_t>(serial.begin(), serial.begin() + 46)));
    }
  }
  // A failed read of copy 2 refuses as well.
  Start(0x200000);
  gPdRec[1].ProjectId = 0x01080000;
  std::copy(copy64.begin(), copy64.end(), bench_.Flash().begin() + 0x30000);
  before_ = bench_.Flash();
  ASSERT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, 0x03, serial.data()), 0);
  const size_t reads = bench_.Dev->Request_Count(sim::RequestKind::SpiRead);
  const std::vector<uint8_t> withCopy2 = before_;
  Start(0x200000);
  gPdRec[1].ProjectId = 0x01080000;
  bench_.Flash() = before_ = withCopy2;
  bench_.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, static_cast<uint32_t>(reads), sim::Outcome::Stall});
  EXPECT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, 0x03, serial.data()), 0);
  EXPECT_TRUE(bench_.Out.ends_with("Read_Data_FAIL\nRead Fail.\n")) << bench_.Out;
  EXPECT_EQ(Flash_Changes(), 0u);
  EXPECT_TRUE(bench_.Flash() == before_);
}

// The word at 0x20000 blank: data elsewhere tells a 128 KB flash (0x20000 is address 0 again)
// from one of 256 KB. The write and the clear refuse the small one before any erase.
TEST_F(BillboardTest, BlankAtCopy1StillGuardsTheSize) {
  for (uint32_t size : {0x20000u, 0x40000u}) {
    for (uint8_t kind : {0x03, 0x0F}) {
      SCOPED_TRACE(testing::Message() << std::hex << "flash " << size << " kind " << int(kind));
      Start(size);
      std::fill_n(bench_.Flash().begin() + 0x20000 % size, 0x1000, 0xFF);
      before_ = bench_.Flash();
      const std::vector<uint8_t> arg = Text_Arg("AB12");
      const int result = Write_PD_Info_Exe(bench_.Handle(), 1, 0, kind, arg.data());
      if (size == 0x40000) {
        EXPECT_EQ(result, 1) << bench_.Out;
        continue;
      }
      EXPECT_EQ(result, 0);
      char want[96];
      std::snprintf(want, sizeof want, "    Write_PD[1]_Info_Exe (%X)\n    ChkSize_Data_All_FF.\n    Size_Not_256KB.\n",
                    kind);
      EXPECT_EQ(bench_.Out, want);
      EXPECT_EQ(Flash_Changes(), 0u);
      EXPECT_TRUE(bench_.Flash() == before_);
    }
  }
}

// A write that fails after the erase puts the sector's earlier bytes back: the bytes beyond the
// item, which the write promises to keep, are not lost.
TEST_F(BillboardTest, FailedWriteRestoresTheSector) {
  for (uint32_t failingPage : {1u, 30u, 64u}) {
    SCOPED_TRACE(failingPage);
    Start(0x200000);
    bench_.Dev->Add_Request_Fault({sim::RequestKind::SpiPageProgram, failingPage, sim::Outcome::Stall});
    const std::vector<uint8_t> arg = Text_Arg("XYZ");
    EXPECT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, 0x05, arg.data()), 0);
    EXPECT_NE(bench_.Out.find("WrRdCmp_Wr_Error\n"), std::string::npos) << bench_.Out;
    EXPECT_TRUE(bench_.Flash() == before_);
    // Two erases of the sector: the write's and the restore's.
    EXPECT_EQ(bench_.Addresses(sim::RequestKind::SpiSectorErase), (std::vector<uint32_t>{kSector, kSector}));
  }
}

TEST_F(BillboardTest, ChecksShowCompareAndSaveTheBlock) {
  TempFolder folder;
  struct Case {
    const char* name;
    uint8_t kind;
    std::vector<uint8_t> expected;
    uint8_t given;
    int result;
    std::string shown;  // the printed lines after the start line
    bool file;
  };
  const std::string frame = "=========================================\n";
  const Case cases[] = {
      {"SerialNumber equal", 0x04, Text_Arg("AB12"), 1, 1,
       frame + "=   Information_in_Flash:AB12\n" + frame + "    Compare Match.\n", true},
      {"SerialNumber differs", 0x04, Text_Arg("AB13"), 1, 0,
       frame + "=   Information_in_Flash:AB12\n" + frame + "Compare Error.\n", true},
      {"only shown", 0x04, std::vector<uint8_t>(128, 0), 0, 1, frame + "=   Information_in_flash:AB12\n" + frame,
       false},
      {"iProduct cut at 0x7F", 0x06, Text_Arg("Q"), 1, 0,
       frame + "=   Information_in_Flash:Qx\n" + frame + "Compare Error.\n", true},
      {"bcdDevice 0012 given is compared", 0x0C, Bcd_Arg(0x0012), 1, 0,
       frame + "=   Information_in_Flash:0013\n" + frame + "Compare Error.\n", true},
      {"bcdDevice equal", 0x0C, Bcd_Arg(0x0013), 1, 1,
       frame + "=   Information_in_Flash:0013\n" + frame + "    Compare Match.\n", true},
      {"a write kind", 0x03, Text_Arg("AB12"), 1, 0, "", false},
  };
  std::vector<uint8_t> block(0x100, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(0x200000);
    std::vector<uint8_t> serial = Text_Arg("AB12");
    serial.resize(46);
    Put(0x10, serial);
    Put(0x40, {'Q', 0, 'x', 0, 0x7F, 0, 'y', 0, 0, 0});
    std::vector<uint8_t> letters;
    for (char l = 'A'; l <= 'Z'; ++l) letters.insert(letters.end(), {static_cast<uint8_t>(l), 0});
    Put(0x80, letters);
    Put(0xC0, {'1', 0, '.', 0, '0', 0, 0x01, 0, '9', 0});
    Put(0xFE, {0x00, 0x13});
    std::filesystem::remove(folder.File("BBInfo.Txt"));
    EXPECT_EQ(Check_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, c.expected.data(), c.given), c.result);
    char start[48];
    std::snprintf(start, sizeof start, "    Check_PD[1]_Info_Exe (%X)\n", c.kind);
    EXPECT_EQ(bench_.Out, start + c.shown);
    // The file keeps 0x7F and at most 23 characters of every item.
    EXPECT_EQ(folder.Read("BBInfo.Txt"), c.file ? "[Billboard]\nSerialNumber=AB12\niProduct=Qx\x7Fy\n"
                                                  "iSerialNumber=ABCDEFGHIJKLMNOPQRSTUVW\niVersion=1.0\n"
                                                  "bcdDevice=0013\n"
                                                : "<missing>");
    EXPECT_EQ(Flash_Changes(), 0u);
    EXPECT_TRUE(bench_.Flash() == before_);
  }
}

TEST_F(BillboardTest, CheckAfterClearFindsNothing) {
  TempFolder folder;
  const std::vector<uint8_t> clear(128, 0xFF);
  ASSERT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, 0x0F, clear.data()), 1);
  bench_.Out.clear();
  const std::vector<uint8_t> arg = Text_Arg("Kestrel");
  EXPECT_EQ(Check_PD_Info_Exe(bench_.Handle(), 1, 0, 0x06, arg.data(), 1), 0);
  EXPECT_TRUE(bench_.Out.ends_with("=   Information_in_Flash:\n=========================================\n"
                                   "Compare Error.\n"))
      << bench_.Out;
  EXPECT_EQ(folder.Read("BBInfo.Txt").substr(0, 22), "[Billboard]\nSerialNumb");
}

TEST_F(BillboardTest, CheckReadFailure) {
  Start(0x200000, "FailRequest=spi_read,3\n");
  const std::vector<uint8_t> arg = Text_Arg("AB");
  EXPECT_EQ(Check_PD_Info_Exe(bench_.Handle(), 1, 0, 0x04, arg.data(), 1), 0);
  EXPECT_EQ(bench_.Out, "    Check_PD[1]_Info_Exe (4)\nRead_Data_FAIL\nRead Fail.\n");
}

// A flash that stays busy answers every read with 0xFF: a check shows nothing of it and keeps
// the earlier BBInfo.Txt, a write reads no sector to write back; neither passes.
TEST_F(BillboardTest, BusyFlashIsNeitherShownNorWritten) {
  TempFolder folder;
  folder.Write("BBInfo.Txt", "earlier");
  const std::vector<uint8_t> arg = Text_Arg("AB12");
  struct Case {
    const char* name;
    int (*job)(WINUSB_INTERFACE_HANDLE handle, const uint8_t* arg);
    std::string startLine;
  };
  const Case cases[] = {
      {"check", [](WINUSB_INTERFACE_HANDLE h, const uint8_t* a) { return Check_PD_Info_Exe(h, 1, 0, 0x04, a, 1); },
       "    Check_PD[1]_Info_Exe (4)\n"},
      {"show", [](WINUSB_INTERFACE_HANDLE h, const uint8_t* a) { return Check_PD_Info_Exe(h, 1, 0, 0x04, a, 0); },
       "    Check_PD[1]_Info_Exe (4)\n"},
      {"write", [](WINUSB_INTERFACE_HANDLE h, const uint8_t* a) { return Write_PD_Info_Exe(h, 1, 0, 0x03, a); },
       "    Write_PD[1]_Info_Exe (3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(0x200000, "StuckBusy=1\n");
    EXPECT_EQ(c.job(bench_.Handle(), arg.data()), 0);
    EXPECT_EQ(bench_.Out, c.startLine + "  Wait_Cnt = 200, Sts = 3\nRead Fail.\n");
    // Only the status reads of the wait.
    const std::vector<sim::LogEntry> log = bench_.Dev->Log();
    EXPECT_EQ(log.size(), 200u);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const sim::LogEntry& e) { return e.Kind == sim::RequestKind::SpiReadStatus; }),
              200);
    EXPECT_EQ(folder.Read("BBInfo.Txt"), "earlier");
  }
}

// A power cut at each erase and page program of a write and of the clear: every byte outside the
// information sector survives (the PD copies among them); the sector itself may be lost. Powered
// again, the same operation succeeds, its item holds what it writes, and every other byte is as
// the cut left it.
TEST_F(BillboardTest, PowerCutsDuringAWrite) {
  std::vector<uint8_t> serial(46, 0);
  for (int i = 0; i < 7; ++i) serial[2 * i] = static_cast<uint8_t>("SN-0042"[i]);
  const WriteCase cases[] = {
      {"write", 0x03, Text_Arg("SN-0042"), 0x10, serial},
      {"clear", 0x0F, std::vector<uint8_t>(128, 0xFF), 0x40, std::vector<uint8_t>(0xC0, 0xFF)},
  };
  // 50 KB copies at 0x20000 and 0x30000 end before the sector (a 64 KB copy 2 would reach into it).
  const uint8_t version[4] = {0x0E, 1, 2, 3};
  const std::vector<uint8_t> pd = Make_Image(0xC800, version, MakerVendorId, 5);
  const auto prepare = [&] {
    Start(0x200000);
    std::copy(pd.begin(), pd.end(), bench_.Flash().begin() + 0x20000);
    std::copy(pd.begin(), pd.end(), bench_.Flash().begin() + 0x30000);
    before_ = bench_.Flash();
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    const uint32_t start = bench_.Dev->Flash_Operations();
    ASSERT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, c.arg.data()), 1) << bench_.Out;
    const uint32_t operations = bench_.Dev->Flash_Operations() - start;
    ASSERT_EQ(operations, 1u + kSectorSize / 64);
    const uint32_t item = kSector + c.offset;
    for (uint32_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
      prepare();
      bench_.Dev->Set_Power_Cut_At(n);
      ASSERT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, c.arg.data()), 0);
      ASSERT_FALSE(bench_.Dev->Present());
      bench_.Dev->Set_Power_Cut_At(0);
      bench_.Dev->Power_On();
      bench_.Reopen();
      ASSERT_TRUE(Same_Outside(before_, bench_.Flash(), {{kSector, kSector + kSectorSize}}));
      ASSERT_TRUE(Flash_Holds(bench_.Flash(), 0x20000, pd) && Flash_Holds(bench_.Flash(), 0x30000, pd));

      const std::vector<uint8_t> cut = bench_.Flash();
      ASSERT_EQ(Write_PD_Info_Exe(bench_.Handle(), 1, 0, c.kind, c.arg.data()), 1) << bench_.Out;
      ASSERT_TRUE(Flash_Holds(bench_.Flash(), item, c.bytes));
      ASSERT_TRUE(Same_Outside(cut, bench_.Flash(), {{item, item + static_cast<uint32_t>(c.bytes.size())}}));
    }
    printf("Billboard %s: %u of %u cut points tried, all survived\n", c.name, operations, operations);
  }
}

}  // namespace
