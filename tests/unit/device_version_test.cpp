#include "target/device_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "protocol/flash_map.h"
#include "pd_sim_fixture.h"
#include "base/settings.h"
#include "flows/billboard.h"
#include "target/hub_version.h"
#include "temp_folder.h"

namespace {

constexpr uint16_t kVid = MakerVendorId;
const std::string kLine = "=========================================\n";

const uint8_t kPdVersion[4] = {0xA1, 0x02, 0x03, 0x04};
const uint8_t kDpVersion[4] = {0x31, 0x07, 0x00, 0x09};
const uint8_t kFormal[4] = {0x01, 0x02, 0x03, 0x04};

// Puts the formal version and its marker at `at` of an image, keeping its CRC.
void Put_Formal(std::vector<uint8_t>& image, uint32_t at) {
  for (int i = 0; i < 4; ++i) {
    image[at + i] = kFormal[i];
    image[at + 4 + i] = FormalVersionMarker[i];
  }
  Store_Crc16(image);
}

void Put(std::vector<uint8_t>& flash, uint32_t address, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), flash.begin() + address);
}

void Fill(std::vector<uint8_t>& flash, uint32_t address, uint32_t length, uint8_t value) {
  std::fill(flash.begin() + address, flash.begin() + address + length, value);
}

class DeviceVersionTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  SimPd pd_;

  // A 2 MB flash of noise (no header there passes the vendor-ID rule by chance).
  void Start(bool rom, uint16_t chip = 0x0108, const std::string& keys = "") {
    pd_.Start(Pd_Sim_Text(chip, rom, 0x200000) + keys);
    const uint8_t none[4] = {};
    pd_.Flash() = Make_Image(0x200000, none, 0, 77);
    gPdRec[1].Vid = 0x1234;
    gPdRec[1].Pid = 0x5678;
    gPdRec[1].ProjectId = static_cast<uint32_t>(chip) << 16;
    gDpRec[1].Vid = kVid;
  }
  void TearDown() override { pd_.Stop(); }
  void Clear() {
    pd_.Out.clear();
    pd_.Dev->Clear_Log();
  }
  uint32_t Count(sim::RequestKind kind) const {
    uint32_t n = 0;
    for (const sim::LogEntry& e : pd_.Dev->Log()) n += e.Kind == kind;
    return n;
  }
  // Firmware mode reads only through the SPI master registers, ROM code only with SPI reads.
  void Expect_Read_Path(bool rom) {
    if (rom) {
      EXPECT_EQ(Count(sim::RequestKind::ReadReg) + Count(sim::RequestKind::WriteReg), 0u);
      EXPECT_GT(Count(sim::RequestKind::SpiRead), 0u);
    } else {
      EXPECT_EQ(Count(sim::RequestKind::SpiRead), 0u);
      EXPECT_GT(Count(sim::RequestKind::ReadReg), 0u);
    }
  }
};

TEST_F(DeviceVersionTest, PdFirmwareVersionRequest) {
  Start(false);
  Clear();
  Get_PD_FW_Version(pd_.Handle(), 1, true);
  const std::vector<sim::LogEntry> log = pd_.Dev->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(sim::Log_Text(log[0]).substr(0, 31), "pd_version C0 E2 0001 0000 0004");
  ASSERT_EQ(log[0].Data.size(), 4u);
  const uint32_t answer = Pack_Version(log[0].Data.data());
  EXPECT_EQ(gPdRec[1].FwVersion, answer);
  EXPECT_EQ(gPdRec[1].FwVersionFound, 1);
  char banner[128];
  snprintf(banner, sizeof banner, "=  QMPDx:1234/5678, Version:%02X.%02X.%02X.%02X =\n", log[0].Data[0], log[0].Data[1],
           log[0].Data[2], log[0].Data[3]);
  // The configured IDs are shown, not the ones the device was found by.
  EXPECT_EQ(pd_.Out, "Get_PD[1]_FW_Version\n" + kLine + banner + kLine);

  gPdRec[1].FwVersion = 0x11223344;
  pd_.Dev->Add_Request_Fault({sim::RequestKind::PdVersion, 1, sim::Outcome::Stall});
  Clear();
  Get_PD_FW_Version(pd_.Handle(), 1, false);
  EXPECT_EQ(pd_.Out, "Get_PD_FW_Version_FAIL.\n");
  EXPECT_EQ(gPdRec[1].FwVersion, 0u);
  EXPECT_EQ(gPdRec[1].FwVersionFound, 0);

  // The test read at flash address 0 fails: reported, and the version is still asked for.
  pd_.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 1, sim::Outcome::Stall});
  Clear();
  EXPECT_EQ(Get_PD1_FW_Version(pd_.Handle()), 1u);
  EXPECT_EQ(pd_.Out.substr(0, 29), "Read_Data_FAIL\nTestRead_FAIL\n");
  EXPECT_EQ(Count(sim::RequestKind::PdVersion), 1u);
}

TEST_F(DeviceVersionTest, PdFormalVersionWindows) {
  struct Case {
    bool Rom;
    uint16_t Chip;
    uint16_t RomPid;
    uint32_t MarkerAt;  // 0: nowhere
    std::vector<uint32_t> Windows;  // windows read, in order
  };
  const std::vector<Case> cases = {
      {true, 0x0103, 0x0103, 0x02C000, {0x21000, 0x24000, 0x29000, 0x2C000}},
      {true, 0x0108, 0x5A00, 0x024000, {0x21000, 0x24000}},
      {true, 0x0108, 0x5A00, 0x034000, {0x21000, 0x24000, 0x31000, 0x34000}},
      {true, 0x0108, 0x5A00, 0, {0x21000, 0x24000, 0x31000, 0x34000}},
      {false, 0x0108, 0x5A00, 0x031000, {}},
      {false, 0x0107, 0x5A00, 0x021000, {0x21000}},  // chip 0x0107 is read directly in any mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rom << " " << std::hex << c.Chip << " " << c.MarkerAt);
    TearDown();
    Start(c.Rom, c.Chip);
    gPdRec[1].RomPid = c.RomPid;
    gPdRec[1].FwFormalVersion = 0x55;
    DisplayFormalVer = 1;
    if (c.MarkerAt) {
      Fill(pd_.Flash(), c.MarkerAt, 64, 0);
      Put(pd_.Flash(), c.MarkerAt + 20, {kFormal[0], kFormal[1], kFormal[2], kFormal[3]});
      Put(pd_.Flash(), c.MarkerAt + 24, {FormalVersionMarker[0], FormalVersionMarker[1], FormalVersionMarker[2],
                                         FormalVersionMarker[3]});
    }
    Clear();
    Get_PD_Formal_Ver(pd_.Handle(), c.Rom);
    if (c.MarkerAt) {
      EXPECT_EQ(pd_.Out, "=     Formal Version is 01.02.03.04     =\n" + kLine);
      EXPECT_EQ(gPdRec[1].FwFormalVersion, 0x01020304u);
    } else {
      EXPECT_EQ(pd_.Out, "PD Formal version not found.\n");
      EXPECT_EQ(gPdRec[1].FwFormalVersion, 0u);
    }
    std::vector<uint32_t> direct = pd_.Addresses(sim::RequestKind::SpiRead);
    std::vector<uint32_t> want;
    for (uint32_t w : c.Windows) {
      want.push_back(w);
      want.push_back(w + 32);
    }
    EXPECT_EQ(direct, want);
    if (!c.Rom && c.Chip != 0x0107) Expect_Read_Path(false);
  }

  // Off: nothing is read and nothing printed.
  DisplayFormalVer = 0;
  Clear();
  Get_PD_Formal_Ver(pd_.Handle(), 1);
  EXPECT_EQ(pd_.Out, "");
  EXPECT_TRUE(pd_.Dev->Log().empty());
}

TEST_F(DeviceVersionTest, DpVersionFromItsHeader) {
  struct Case {
    uint16_t Pid;
    uint8_t Strapping;
    uint32_t ImageAt;                // 0: no DP image
    std::vector<uint32_t> Headers;  // headers read, in order
  };
  const std::vector<Case> cases = {
      // 0x0605 reads 0x41003 and then 0x61003 whatever the strapping says.
      {0x0605, 1, 0x060000, {0x41003, 0x61003}},
      {0x0605, 0, 0x040000, {0x41003}},
      {0x0001, 1, 0x060000, {0x61003}},
      {0x0001, 1, 0x070000, {0x61003, 0x71003}},
      {0x0001, 0, 0x050000, {0x41003, 0x51003}},
      {0x0001, 0, 0, {0x41003, 0x51003}},
  };
  for (bool rom : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << rom << " " << std::hex << c.Pid << " " << int(c.Strapping) << " " << c.ImageAt);
      TearDown();
      Start(rom);
      gDpRec[1].Pid = c.Pid;
      DPStrapping = c.Strapping;
      DisplayFormalVer = 1;
      if (c.ImageAt) {
        std::vector<uint8_t> image = Make_Image(0x10000, kDpVersion, 0x7777, 21, 0x0605);
        image[FW_HEADER_OFFSET + FW_HDR_VID2] = kVid & 0xFF;  // accepted by its second vendor ID
        image[FW_HEADER_OFFSET + FW_HDR_VID2 + 1] = kVid >> 8;
        Put_Formal(image, FW_HEADER_OFFSET + 40);
        Put(pd_.Flash(), c.ImageAt, image);
      }
      Clear();
      Get_DP_FW(pd_.Handle(), rom);
      if (c.ImageAt) {
        EXPECT_EQ(pd_.Out, kLine + "=     DP FW Version is 31.07.00.09      =\n" + kLine +
                               "=     Formal Version is 01.02.03.04     =\n" + kLine);
        EXPECT_EQ(gDpRec[1].FwVersion, 0x31070009u);
        EXPECT_EQ(gDpRec[1].FwFormalVersion, 0x01020304u);
      } else {
        EXPECT_EQ(pd_.Out, "DP firmware not found.\n");
        EXPECT_EQ(gDpRec[1].FwVersion, 0u);
      }
      if (rom) {
        std::vector<uint32_t> want;
        for (uint32_t h : c.Headers) {
          want.push_back(h);
          want.push_back(h + 32);
        }
        EXPECT_EQ(pd_.Addresses(sim::RequestKind::SpiRead), want);
      }
      Expect_Read_Path(rom);
    }
  }

  // With DbgMsg each header's vendor IDs are shown.
  TearDown();
  Start(true);
  DPStrapping = 0;
  DbgMsg = 1;
  const std::vector<uint8_t>& f = pd_.Flash();
  char want[160];
  snprintf(want, sizeof want, "Get_DP_FW.\n    DP_SPI_VID = %02X%02X/%02X%02X\n    DP_SPI_VID = %02X%02X/%02X%02X\n",
           f[0x41008], f[0x41007], f[0x4100E], f[0x4100D], f[0x51008], f[0x51007], f[0x5100E], f[0x5100D]);
  Clear();
  Get_DP_FW(pd_.Handle(), 1);
  EXPECT_EQ(pd_.Out, std::string(want) + "DP firmware not found.\n");
}

TEST_F(DeviceVersionTest, VmmVersionFromTheValidBank) {
  struct Case {
    uint8_t Flag0[2], Flag1[2];
    int Bank;  // -1: none
    const char* Error;
  };
  const Case cases[] = {
      {{0x01, 0x01}, {0x00, 0x00}, 0, ""},
      {{0xFF, 0xFF}, {0x5A, 0x5A}, 1, ""},
      {{0x01, 0xFF}, {0x02, 0xFE}, 1, ""},  // one bad byte spoils a bank
      {{0x33, 0x44}, {0x55, 0x66}, 0, "\t Error, Bank_Judge_Error_1_1\n"},
      {{0x00, 0x00}, {0xFF, 0xFF}, -1, "\t Error, Bank_Judge_Error_0_0\n"},
  };
  for (bool rom : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << rom << " bank " << c.Bank);
      TearDown();
      Start(rom);
      std::vector<uint8_t>& f = pd_.Flash();
      Put(f, 0x14FFF0, {c.Flag0[0], c.Flag0[1]});
      Put(f, 0x19FFF0, {c.Flag1[0], c.Flag1[1]});
      Put(f, 0x104000, {1, 2, 3});
      Put(f, 0x100200, {4});
      Put(f, 0x154000, {5, 6, 70});
      Put(f, 0x150200, {8});
      DbgMsg = 1;
      gVmm6Rec[1].FwVersion = 0x99;
      gVmm6Rec[1].FwVersionFound = c.Bank < 0;  // the reader sets it either way
      Clear();
      Get_VMM_FW_Version(pd_.Handle(), rom);
      EXPECT_EQ(gVmm6Rec[1].FwVersionFound, c.Bank >= 0 ? 1 : 0);
      char flags[128];
      snprintf(flags, sizeof flags, "\t Bank0_Flag[0,1] = %02X,%02X\n\t Bank1_Flag[0,1] = %02X,%02X\n", c.Flag0[0],
               c.Flag0[1], c.Flag1[0], c.Flag1[1]);
      std::string want = std::string("Get_VMM[1]_FW_Version\n") + flags + c.Error;
      if (c.Bank == 0) {
        want += kLine + "=      VMM6 FW Version:1.02.003 v04     =\n" + kLine;
        EXPECT_EQ(gVmm6Rec[1].FwVersion, 0x01020304u);
      } else if (c.Bank == 1) {
        want += kLine + "=      VMM6 FW Version:5.06.070 v08     =\n" + kLine;
        EXPECT_EQ(gVmm6Rec[1].FwVersion, 0x05064608u);
      } else {
        want += "Get_VMM_FW_Version_FAIL.\n";
        EXPECT_EQ(gVmm6Rec[1].FwVersion, 0u);
      }
      EXPECT_EQ(pd_.Out, want);
      Expect_Read_Path(rom);
    }
  }
}

// A version whose bytes were not all read is none: the three bytes or the single one. Nor does
// a bank flag that was not read choose a bank: with both banks valid, a failed read of bank 0's
// flag would leave bank 1's version standing in for the one bank 0 holds.
TEST_F(DeviceVersionTest, VmmVersionReadFailureLeavesNoVersion) {
  // Flags (reads 1 and 2), the three version bytes (3), then the single byte (4).
  for (uint32_t failing : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(failing);
    TearDown();
    Start(true);
    Put(pd_.Flash(), 0x14FFF0, {0x01, 0x01});
    Put(pd_.Flash(), 0x19FFF0, {0x01, 0x01});
    Put(pd_.Flash(), 0x104000, {1, 2, 3});
    Put(pd_.Flash(), 0x100200, {4});
    Put(pd_.Flash(), 0x154000, {2, 3, 4});
    Put(pd_.Flash(), 0x150200, {5});
    gVmm6Rec[1].FwVersion = 0x99;
    gVmm6Rec[1].FwVersionFound = 1;
    pd_.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, failing, sim::Outcome::Stall});
    Clear();
    Get_VMM_FW_Version(pd_.Handle(), 1);
    EXPECT_EQ(pd_.Out, failing <= 2 ? "Read_Data_FAIL\nGet_VMM_FW_Version_FAIL.\n"
                                    : "\t Error, Bank_Judge_Error_1_1\nRead_Data_FAIL\nGet_VMM_FW_Version_FAIL.\n");
    EXPECT_EQ(gVmm6Rec[1].FwVersion, 0u);
    EXPECT_EQ(gVmm6Rec[1].FwVersionFound, 0);
    EXPECT_EQ(Count(sim::RequestKind::SpiRead), failing <= 2 ? 2u : 4u);
  }
  // Through the SPI master registers, as in firmware mode: the first register read belongs to
  // bank 0's flag.
  TearDown();
  Start(false);
  Put(pd_.Flash(), 0x14FFF0, {0x01, 0x01});
  Put(pd_.Flash(), 0x19FFF0, {0x01, 0x01});
  Put(pd_.Flash(), 0x154000, {2, 3, 4});
  Put(pd_.Flash(), 0x150200, {5});
  gVmm6Rec[1].FwVersionFound = 1;
  pd_.Dev->Add_Request_Fault({sim::RequestKind::ReadReg, 1, sim::Outcome::Stall});
  Clear();
  Get_VMM_FW_Version(pd_.Handle(), 0);
  EXPECT_TRUE(pd_.Out.ends_with("Get_VMM_FW_Version_FAIL.\n")) << pd_.Out;
  EXPECT_EQ(pd_.Out.find("VMM6 FW Version:"), std::string::npos) << pd_.Out;
  EXPECT_EQ(gVmm6Rec[1].FwVersionFound, 0);
  EXPECT_EQ(gVmm6Rec[1].FwVersion, 0u);
}

// A DP header whose read failed is not taken for one (the zeros it leaves pass the vendor rule),
// and the other copy does not stand in for it: a failed read is no version at all.
TEST_F(DeviceVersionTest, DpVersionNotFromAFailedRead) {
  struct Case {
    const char* name;
    uint32_t imageAt;
    uint32_t failing;  // the SPI read that fails: 1 and 2 the first header's halves, 3 the second's
    bool found;
  } cases[] = {
      {"first header, first half", 0x40000, 1, false},
      {"first header, second half", 0x40000, 2, false},
      {"second header fails", 0x50000, 3, false},
      {"first fails, second not taken", 0x50000, 1, false},
      {"first refused, second read", 0x50000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Start(true);
    DPStrapping = 0;
    Put(pd_.Flash(), c.imageAt, Make_Image(0x10000, kDpVersion, kVid, 21, 0x0605));
    gDpRec[1].FwVersionFound = 1;
    if (c.failing) pd_.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, c.failing, sim::Outcome::Stall});
    Clear();
    Get_DP_FW(pd_.Handle(), 1);
    const std::string found = kLine + "=     DP FW Version is 31.07.00.09      =\n" + kLine;
    EXPECT_EQ(pd_.Out, std::string(c.failing ? "Read_Data_FAIL\n" : "") +
                           (c.found ? found : std::string("DP firmware not found.\n")));
    EXPECT_EQ(gDpRec[1].FwVersionFound, c.found ? 1 : 0);
    EXPECT_EQ(gDpRec[1].FwVersion, c.found ? 0x31070009u : 0u);
  }
}

TEST_F(DeviceVersionTest, PdSlotScanner) {
  struct Case {
    const char* Name;
    uint8_t Selector;
    uint32_t ImageAt, ImageSize;  // one valid image; 0: none
    uint32_t BrokenAt;            // a slot starting with 0x02 whose CRC holds at no size; 0: none
    std::string Lines;            // between the first line and the banner
  };
  const std::vector<Case> cases = {
      {"copy 1 broken, copy 2 valid", 0, 0x30000, 0x10000, 0x20000, "    Size_Match_at: 64KB\n"},
      {"selector 1 visits copy 1 only", 1, 0x30000, 0x10000, 0, "SPI[20000] = FF\n"},
      {"selector 2 visits 0x30000, 0x28000", 2, 0, 0, 0, "SPI[30000] = FF\nSPI[28000] = FF\n"},
      {"48 KB", 1, 0x20000, 0xC000, 0, "    Size_Match_at: 48KB\n"},
      {"50 KB", 1, 0x20000, 0xC800, 0, "    Size_Match_at: 50KB\n"},
      {"32 KB slot", 2, 0x28000, 0x8000, 0, "SPI[30000] = FF\n    Size_Match_at: 32KB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Start(true);
    std::vector<uint8_t>& f = pd_.Flash();
    Fill(f, 0x20000, 0x20000, 0xFF);
    if (c.BrokenAt) f[c.BrokenAt] = 0x02;
    if (c.ImageAt) Put(f, c.ImageAt, Make_Image(c.ImageSize, kPdVersion, kVid, c.ImageSize));
    gPdRec[1].FwVersion = 0x77;
    Clear();
    Get_PD_SPI_Version(pd_.Handle(), 1, c.Selector, false);
    char first[64];
    snprintf(first, sizeof first, "\n    PD1_Get_SPI%d_Version...\n", c.Selector);
    std::string want = first + c.Lines;
    const bool found = c.Lines.find("Size_Match") != std::string::npos;
    if (found) {
      want += kLine + "=    PD[1] FW Version is A1.02.03.04    =\n" + kLine;
      EXPECT_EQ(gPdRec[1].FwVersion, 0xA1020304u);
      EXPECT_EQ(gPdRec[1].FoundVid, kVid);
      EXPECT_EQ(gPdRec[1].FoundPid, 0x5A01);
    } else {
      EXPECT_EQ(gPdRec[1].FwVersion, 0u);
    }
    EXPECT_EQ(pd_.Out, want);
  }
}

TEST_F(DeviceVersionTest, SlotScannerRecordsAndTraceLines) {
  // PD record 2's version lands in record 2, the IDs found in record 1; the formal version is
  // taken from the header bytes.
  Start(true);
  std::vector<uint8_t>& f = pd_.Flash();
  Fill(f, 0x20000, 0x20000, 0xFF);
  std::vector<uint8_t> image = Make_Image(0x10000, kPdVersion, kVid, 4);
  Put_Formal(image, FW_HEADER_OFFSET + 32);
  Put(f, 0x30000, image);
  DisplayFormalVer = 1;
  Clear();
  Get_PD_SPI_Version(pd_.Handle(), 2, 0, true);
  EXPECT_EQ(pd_.Out, "\n    PD2_Get_SPI0_Version...\n    Read_Start_Adr = 20000\nSPI[20000] = FF\n"
                     "    Read_Start_Adr = 30000\n    Size_Match_at: 64KB\n    Loop1_VID = 3A17/4711\n" +
                         kLine + "=    PD[2] FW Version is A1.02.03.04    =\n" + kLine +
                         "= \tFormal Version is 01.02.03.04\t  =\n" + kLine);
  EXPECT_EQ(gPdRec[2].FwVersion, 0xA1020304u);
  EXPECT_EQ(gPdRec[2].FwFormalVersion, 0x01020304u);
  EXPECT_EQ(gPdRec[1].FoundVid, kVid);

  // A header that the vendor-ID rule refuses is passed over without a word.
  gPdRec[1].FoundVid = 0;
  f[0x30000 + FW_HEADER_OFFSET + FW_HDR_VID] = 0x77;
  f[0x30000 + FW_HEADER_OFFSET + FW_HDR_VID2] = 0x99;
  std::vector<uint8_t> copy(f.begin() + 0x30000, f.begin() + 0x40000);
  Store_Crc16(copy);
  Put(f, 0x30000, copy);
  gPdRec[1].Vid = 0x1234;
  Clear();
  Get_PD_SPI_Version(pd_.Handle(), 1, 2, false);
  EXPECT_EQ(pd_.Out, "\n    PD1_Get_SPI2_Version...\n    Size_Match_at: 64KB\nSPI[28000] = FF\n");
  EXPECT_EQ(gPdRec[1].FwVersion, 0u);
  EXPECT_EQ(gPdRec[1].FoundVid, 0);

  // A failed read of the slot ends the scan.
  pd_.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 10, sim::Outcome::Stall});
  Clear();
  Get_PD_SPI_Version(pd_.Handle(), 1, 2, false);
  EXPECT_EQ(pd_.Out, "\n    PD1_Get_SPI2_Version...\nRead_Data_FAIL\nProtection: SPI_Check_Read_Fail.\n");
}

TEST_F(DeviceVersionTest, DpSlotScanner) {
  Start(true);
  std::vector<uint8_t>& f = pd_.Flash();
  gDpRec[1].Vid = kVid;
  const std::string found = kLine + "=    DP[1] FW Version is 31.07.00.09    =\n" + kLine;

  // Slots 2 and 3 read 64 KB: a 96 KB image at 0x50000 is never matched there.
  Fill(f, 0x40000, 0x40000, 0xFF);
  const std::vector<uint8_t> image96 = Make_Image(0x18000, kDpVersion, kVid, 9);
  Put(f, 0x50000, image96);
  Clear();
  Get_DP_SPI_Version(pd_.Handle(), 1, 2, false);
  char slot1[32];
  snprintf(slot1, sizeof slot1, "SPI[60000] = %02X\n", image96[0x10000]);
  ASSERT_NE(image96[0x10000], 0x02);
  EXPECT_EQ(pd_.Out, std::string("\n    DP1_Get_SPI2_Version...\n") + slot1 + "SPI[70000] = FF\n");
  EXPECT_EQ(gDpRec[1].FwVersion, 0u);
  // Probes of slots 1, 2 and 3, and 0x10000 bytes of slot 2.
  EXPECT_EQ(Count(sim::RequestKind::SpiRead), 3u + 0x10000u / 32);

  // A 64 KB image there is.
  Fill(f, 0x40000, 0x40000, 0xFF);
  Put(f, 0x50000, Make_Image(0x10000, kDpVersion, kVid, 8));
  Clear();
  Get_DP_SPI_Version(pd_.Handle(), 1, 2, false);
  EXPECT_EQ(pd_.Out, "\n    DP1_Get_SPI2_Version...\nSPI[60000] = FF\n    Size_Match_at: 64KB\n" + found);
  EXPECT_EQ(gDpRec[1].FwVersion, 0x31070009u);

  // Slot 0 reads 128 KB and tries 64, 96 and 128 KB in that order.
  Fill(f, 0x40000, 0x40000, 0xFF);
  Put(f, 0x40000, image96);
  Clear();
  Get_DP_SPI_Version(pd_.Handle(), 1, 1, false);
  EXPECT_EQ(pd_.Out, "\n    DP1_Get_SPI1_Version...\n    Size_Match_at: 96KB\n" + found);
}

}  // namespace

namespace {

// Every reader of the flash on a blank board and on a flash whose busy bit never clears: both
// read 0xFF everywhere. Neither is a version (nor an item of the information area); only the
// blank one, read whole on a ready flash, proves that the chip holds no firmware.
TEST_F(DeviceVersionTest, ErasedOrBusyFlashIsNoVersion) {
  const std::string busy = "  Wait_Cnt = 200, Sts = 3\n";
  const std::string formal = "PD Formal version not found.\n";
  const std::string pdScan = "\n    PD1_Get_SPI0_Version...\nSPI[20000] = FF\nSPI[30000] = FF\nSPI[28000] = FF\n";
  const std::string dpScan =
      "\n    DP1_Get_SPI0_Version...\nSPI[40000] = FF\nSPI[60000] = FF\nSPI[50000] = FF\nSPI[70000] = FF\n";
  const std::string hub = "\n    Hub1_Get_SPI0_Version_Start...\n";
  const std::string bcd = "    Check_PD[1]_Info_Exe (C)\n";
  const std::string bcdShown = kLine + "=   Information_in_Flash:FFFF\n" + kLine;
  const uint8_t ffff[2] = {0xFF, 0xFF};
  struct Case {
    const char* name;
    bool rom;
    std::function<int(WINUSB_INTERFACE_HANDLE)> read;  // the reader's result, 1 where it has none
    ChipRecord* rec;                                   // the record it fills, or none
    uint8_t blankNone;                                 // FwNone on the blank flash
    std::string blank, busy;                           // what it prints on either flash
    int blankResult = 1;
    int busyResult = 1;
  };
  const Case cases[] = {
      {"DP header, ROM code", true, [](auto h) { Get_DP_FW(h, 1); return 1; }, &gDpRec[1], 1,
       "DP firmware not found.\n", busy + "DP firmware not found.\n"},
      {"DP header, firmware", false, [](auto h) { Get_DP_FW(h, 0); return 1; }, &gDpRec[1], 1,
       "DP firmware not found.\n", busy + "DP firmware not found.\n"},
      {"VMM6 banks, ROM code", true, [](auto h) { Get_VMM_FW_Version(h, 1); return 1; }, &gVmm6Rec[1], 1,
       "\t Error, Bank_Judge_Error_0_0\nGet_VMM_FW_Version_FAIL.\n", busy + "Get_VMM_FW_Version_FAIL.\n"},
      {"VMM6 banks, firmware", false, [](auto h) { Get_VMM_FW_Version(h, 0); return 1; }, &gVmm6Rec[1], 1,
       "\t Error, Bank_Judge_Error_0_0\nGet_VMM_FW_Version_FAIL.\n", busy + "Get_VMM_FW_Version_FAIL.\n"},
      {"PD slots", true, [](auto h) { Get_PD_SPI_Version(h, 1, 0, false); return 1; }, &gPdRec[1], 0, pdScan, pdScan},
      {"DP slots", true, [](auto h) { Get_DP_SPI_Version(h, 1, 0, false); return 1; }, &gDpRec[1], 0, dpScan, dpScan},
      {"PD formal version", false, [](auto h) { Get_PD_Formal_Ver(h, 0); return 1; }, nullptr, 0, formal, formal},
      {"hub header", true, [](auto h) { Get_Hub_SPI_Version(h, 1, 0, false); return 1; }, &gHubRec[1], 1,
       hub + "HD1_Not_Found\n", hub + busy + "    SPI_Read_Failed\n"},
      {"hub header, firmware", false, [](auto h) { Get_Hub_SPI_Version(h, 1, 0, false); return 1; }, &gHubRec[1], 1,
       hub + "HD1_Not_Found\n", hub + busy + "    SPI_Read_Failed\n"},
      {"bcdDevice FFFF", true, [&](auto h) { return Check_PD_Info_Exe(h, 1, 0, 0x0C, ffff, 1); }, nullptr, 0,
       bcd + bcdShown + "Compare Error.\n", bcd + busy + "Read Fail.\n", 0, 0},
  };
  for (const Case& c : cases) {
    for (bool stuck : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (stuck ? ", busy" : ", blank"));
      TearDown();
      Start(c.rom, 0x0108, stuck ? "StuckBusy=1\n" : "");
      Fill(pd_.Flash(), 0, 0x200000, 0xFF);
      gDpRec[1].Pid = 0x0001;
      DPStrapping = 0;
      DisplayFormalVer = 1;
      if (c.rec) {
        c.rec->FwVersion = 0x12345678;
        c.rec->FwVersionFound = 1;
        c.rec->FwNone = stuck ? 1 : 0;  // each read decides afresh
      }
      Clear();
      EXPECT_EQ(c.read(pd_.Handle()), stuck ? c.busyResult : c.blankResult);
      EXPECT_EQ(pd_.Out, stuck ? c.busy : c.blank);
      if (c.rec) {
        EXPECT_EQ(c.rec->FwVersionFound, 0);
        EXPECT_EQ(c.rec->FwVersion, 0u);
        EXPECT_EQ(c.rec->FwNone, stuck ? 0 : c.blankNone);
      }
      EXPECT_EQ(gPdRec[1].FwFormalVersion, 0u);
    }
  }
}

}  // namespace
