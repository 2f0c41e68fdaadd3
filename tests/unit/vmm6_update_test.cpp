// VMM6 bank update and backup on a simulated 2 MB flash: refusals, the bank judgement, the flash
// afterwards, GPIO8, progress, the exact lines, and the backup file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "flash_flow_fixture.h"
#include "protocol/register_map.h"
#include "restricted_child.h"
#include "base/settings.h"
#include "flows/vmm6_update.h"
#include "win32/win_clock.h"

namespace {

const std::string kUpdateStart = "\nVMM6_Update_Start...\n";
// The size check's line for a flash whose address 0 reads blank (no reference to compare).
const std::string kBlankStart = "    ChkSize_Data_All_FF.\n";
// Its reads there on a flash blank below 1 MB: the word at 0, the 16 blank windows where the
// tools' layouts keep data below the VMM6 banks, then bank 0 and its alias 1 MB on (address 0
// of a 1 MB flash, blank here: the flash is large enough).
constexpr uint32_t kBlankSizeCheckReads = 1 + 16 + 2;
// On a flash blank throughout: the word at 0, every 64-byte window below 1 MB and the 4 windows
// at the VMM6 banks and their flags.
constexpr uint32_t kBlankFlashSizeCheckReads = 1 + 0x100000 / 64 + 4;
const std::string kBackupStart = "\nVMM6_Backup_Start...\n";
const std::string kPass =
    "\n===========================\n=   VMM6_FW_Update_PASS.  =\n===========================\n";
const std::string kFail =
    "\n===========================\n=   VMM6_FW_Update_FAIL.  =\n===========================\n";
constexpr uint32_t kBank = 0x50000;
constexpr uint32_t kFlag = 0x4FFF0;

// A VMM6 file: `size` bytes with the valid flag f0 f1 at 0x4FFF0 when the file reaches it.
std::vector<uint8_t> Vmm6_File(uint32_t size, uint32_t seed, uint8_t f0 = 0x5A, uint8_t f1 = 0xA5) {
  std::vector<uint8_t> file = Pattern_Bytes(size, seed);
  if (size > kFlag) file[kFlag] = f0;
  if (size > kFlag + 1) file[kFlag + 1] = f1;
  return file;
}

// What a bank holds after the file went in: its first 320 KB, zeros behind a shorter file.
std::vector<uint8_t> Bank_Image(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> bank(kBank, 0x00);
  std::copy(file.begin(), file.begin() + std::min<size_t>(file.size(), kBank), bank.begin());
  return bank;
}

class Vmm6FlowTest : public ::testing::Test {
 protected:
  FlowSim S;
  void SetUp() override { S.Start(0x200000); }
  void TearDown() override { S.Stop(); }

  void Use_File(const std::vector<uint8_t>& bytes) {
    S.Use_File("vmm6.bin", bytes, gVmm6Rec[1].FwPath);
  }
  void Set_Flags(uint8_t a0, uint8_t a1, uint8_t b0, uint8_t b1) {
    std::vector<uint8_t>& f = S.Flash();
    f[0x100000 + kFlag] = a0;
    f[0x100000 + kFlag + 1] = a1;
    f[0x150000 + kFlag] = b0;
    f[0x150000 + kFlag + 1] = b1;
  }
  bool Flag_Valid_At(uint32_t bank) {
    auto ok = [](uint8_t b) { return b >= 0x01 && b <= 0xFE; };
    return ok(S.Flash()[bank + kFlag]) && ok(S.Flash()[bank + kFlag + 1]);
  }
  int Run(uint8_t update) {
    S.Dev->Clear_Log();
    S.Out.clear();
    return VMM6_Update_Backup(S.Handle(), update, 0);
  }
};

// Refused before anything is erased or written, most of them before any request.
TEST_F(Vmm6FlowTest, RefusesBadFilesBeforeAnyErase) {
  const FileCase cases[] = {
      {"missing", false, {}, "Protection : FW_Open_Fail.\n"},
      {"folder", false, {}, "Protection : FW_Open_Fail.\n", 0, true},
      {"over 1 MB", true, Vmm6_File(0x100001, 1), "Protection : VMM6FW_Size_1024K_Over.\n"},
      {"4 GiB and one bank", true, Vmm6_File(kBank, 1), "Protection : VMM6FW_Size_4194624K_Over.\n",
       (uint64_t{1} << 32) + kBank},
      {"too short for a flag", true, Vmm6_File(0x4FFF1, 2), "Protection : VMM6FW_Flag_Error.\n"},
      {"flag cleared", true, Vmm6_File(kBank, 3, 0x00, 0x00), "Protection : VMM6FW_Flag_Error.\n"},
      {"flag erased", true, Vmm6_File(kBank, 4, 0xFF, 0xFF), "Protection : VMM6FW_Flag_Error.\n"},
      {"second flag byte 0x00", true, Vmm6_File(kBank, 5, 0x5A, 0x00), "Protection : VMM6FW_Flag_Error.\n"},
      {"first flag byte 0xFF", true, Vmm6_File(kBank, 6, 0xFF, 0x5A), "Protection : VMM6FW_Flag_Error.\n"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    S.Place_File("vmm6.bin", c, gVmm6Rec[1].FwPath);
    EXPECT_EQ(Run(1), 0);
    // The flash size check reads blank at address 0 and passes without a probe.
    EXPECT_EQ(S.Out, kUpdateStart + kBlankStart + c.line + kFail);
    EXPECT_EQ(S.Writes(), 0u);
    EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::WriteReg), 0u);
  }
}

TEST_F(Vmm6FlowTest, RefusalsWithoutBanner) {
  Use_File(Vmm6_File(kBank, 1));
  S.Out.clear();
  EXPECT_EQ(VMM6_Update_Backup(S.Handle(), 1, 1), 0);
  EXPECT_EQ(S.Out, kUpdateStart + "Protection : SPI_No_SectorErase_CMD.\n");
  S.Out.clear();
  EXPECT_EQ(VMM6_Update_Backup(S.Handle(), 0, 4), 0);
  EXPECT_EQ(S.Out, kBackupStart + "Protection : SPI_No_SectorErase_CMD.\n");

  // A 1 MB flash answers 1 MB further on with the data of address 0; blank at 0, with the data
  // of the PD copies at 0x20000 and 0x30000.
  for (bool blankAtZero : {false, true}) {
    SCOPED_TRACE(blankAtZero ? "blank at 0" : "data at 0");
    S.Stop();
    S.Start(0x100000);
    Use_File(Vmm6_File(kBank, 1));
    if (blankAtZero) {
      const std::vector<uint8_t> copy = Dp_Image(0x10000, 2);
      std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x20000);
      std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x30000);
    } else {
      std::copy_n("\x11\x22\x33\x44", 4, S.Flash().begin());
    }
    const std::vector<uint8_t> before = S.Flash();
    for (uint8_t mode : {1, 0}) {
      EXPECT_EQ(Run(mode), 0);
      EXPECT_EQ(S.Out, (mode ? kUpdateStart : kBackupStart) + (blankAtZero ? kBlankStart : "") +
                           "Protection : Flash_Size_Incefficient_2MB.\n");
      EXPECT_EQ(S.Writes(), 0u);
      EXPECT_EQ(S.Flash(), before);
      EXPECT_FALSE(std::filesystem::exists(S.Folder->File("BackUpVMM6.bin")));
    }
  }
}

// The bank not in use is written whole; then the flag of the one that was is cleared.
TEST_F(Vmm6FlowTest, JudgesTheBanksAndWritesTheOneNotInUse) {
  struct Case {
    const char* name;
    uint8_t flags[4];
    uint32_t fileSize;
    const char* judge;  // the judge error line, or ""
    const char* lines;
    uint32_t bank, oldFlag;
  } cases[] = {
      {"bank 0 valid", {0x5A, 0xA5, 0xFF, 0xFF}, kBank, "", "    Update_Bank1:150000~1A0000\n", 0x150000, 0x14FFF0},
      {"bank 1 valid", {0x00, 0x00, 0x01, 0xFE}, kBank, "", "    Update_Bank0:100000~150000\n", 0x100000, 0x19FFF0},
      {"both valid", {0x01, 0xFE, 0x5A, 0xA5}, kBank, "    Error, Bank_Judge_Error_1_1\n",
       "    Update_Bank0:100000~150000\n", 0x100000, 0x19FFF0},
      {"blank", {0xFF, 0xFF, 0xFF, 0xFF}, kBank, "    Error, Bank_Judge_Error_0_0\n",
       "    Update_Bank1:150000~1A0000\n", 0x150000, 0x14FFF0},
      {"1 MB file", {0x5A, 0xA5, 0x00, 0x00}, 0x100000, "", "    Update_Bank1:150000~1A0000\n", 0x150000, 0x14FFF0},
      {"file ending at the flag", {0x00, 0x00, 0x5A, 0xA5}, kFlag + 2, "", "    Update_Bank0:100000~150000\n",
       0x100000, 0x19FFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S.Flash() = Pattern_Bytes(0x200000, 17);
    Set_Flags(c.flags[0], c.flags[1], c.flags[2], c.flags[3]);
    const std::vector<uint8_t> before = S.Flash();
    const std::vector<uint8_t> file = Vmm6_File(c.fileSize, c.fileSize);
    Use_File(file);
    ASSERT_EQ(Run(1), 1) << S.Out;
    const std::string closing = c.bank == 0x100000 ? "    FIN:Set_BANK1_as_Backup (BANK0_Active)\n"
                                                   : "    FIN:Set_BANK0_as_Backup (BANK1_Active)\n";
    EXPECT_NE(S.Out.find(std::string(c.judge) + c.lines), std::string::npos) << S.Out;
    EXPECT_NE(S.Out.find(closing), std::string::npos);
    EXPECT_TRUE(Flash_Holds(S.Flash(), c.bank, Bank_Image(file)));
    EXPECT_EQ(S.Flash()[c.oldFlag], 0x00);
    EXPECT_EQ(S.Flash()[c.oldFlag + 1], 0x00);
    EXPECT_TRUE(Same_Outside(before, S.Flash(), {{c.bank, c.bank + kBank}, {c.oldFlag, c.oldFlag + 2}}));
    // The flag's sector first, then the bank from its start.
    std::vector<uint32_t> erases = S.Addresses(sim::RequestKind::SpiSectorErase);
    ASSERT_EQ(erases.size(), 80u);
    EXPECT_EQ(erases[0], c.bank + 79 * 0x1000);
    EXPECT_EQ(erases[1], c.bank);
    EXPECT_EQ(erases.back(), c.bank + 78 * 0x1000);
    // Page programs of two bytes: the bank's flag cleared before the erase; after the whole bank,
    // with its flag left erased, the new flag, then the old one cleared.
    std::vector<uint32_t> programs = S.Addresses(sim::RequestKind::SpiPageProgram);
    ASSERT_EQ(programs.size(), 1 + kBank / 64 + 2);
    EXPECT_EQ(programs.front(), c.bank + kFlag);
    EXPECT_EQ(programs[programs.size() - 2], c.bank + kFlag);
    EXPECT_EQ(programs.back(), c.oldFlag);
    std::vector<std::vector<uint8_t>> data;
    for (const sim::LogEntry& e : S.Dev->Log())
      if (e.Kind == sim::RequestKind::SpiPageProgram) data.push_back(e.Data);
    EXPECT_EQ(data.front(), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(data[kBank / 64][kFlag % 64], 0xFF);
    EXPECT_EQ(data[kBank / 64][kFlag % 64 + 1], 0xFF);
    EXPECT_EQ(data[kBank / 64 + 1], (std::vector<uint8_t>{file[kFlag], file[kFlag + 1]}));
    EXPECT_EQ(data.back(), (std::vector<uint8_t>{0x00, 0x00}));
    // The clearing is the first change to the flash, before any erase.
    const std::vector<sim::LogEntry> log = S.Dev->Log();
    auto first = std::find_if(log.begin(), log.end(), [](const sim::LogEntry& e) {
      return e.Kind == sim::RequestKind::SpiSectorErase || e.Kind == sim::RequestKind::SpiPageProgram;
    });
    ASSERT_NE(first, log.end());
    EXPECT_EQ(first->Kind, sim::RequestKind::SpiPageProgram);
  }
}

// A flash still busy when the update starts answers every read with 0xFF: neither flag would read
// valid, and the update would go into the bank the chip runs. It waits until the flash is no
// longer busy (a write enable latch left set does not count) and judges the banks by what they
// hold; one that stays busy is refused before anything is written, and its backup keeps the
// earlier file.
TEST_F(Vmm6FlowTest, BusyFlashIsWaitedForBeforeTheBanksAreJudged) {
  const std::vector<uint8_t> file = Vmm6_File(kBank, 3);
  Use_File(file);
  S.Flash() = Pattern_Bytes(0x200000, 17);
  Set_Flags(0x00, 0x00, 0x5A, 0xA5);  // bank 1 in use
  std::vector<uint8_t> running(S.Flash().begin() + 0x150000, S.Flash().begin() + 0x1A0000);
  running[kFlag] = running[kFlag + 1] = 0x00;  // out of use at the end
  S.Dev->Flash_At(0).BusyUntilUs = Clock_Now_Us() + 1000000;  // an erase still going on
  S.Dev->Flash_At(0).WriteEnable = true;  // and a latch an earlier write left set: no busy flash
  ASSERT_EQ(Run(1), 1) << S.Out;
  EXPECT_NE(S.Out.find("    Update_Bank0:100000~150000\n"), std::string::npos) << S.Out;
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0x100000, Bank_Image(file))) << S.Out;
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0x150000, running));  // the old bank whole

  S.Flash() = Pattern_Bytes(0x200000, 17);
  Set_Flags(0x00, 0x00, 0x5A, 0xA5);
  S.Dev->Flash_At(0).Faults.StuckBusy = true;
  const std::vector<uint8_t> before = S.Flash();
  const size_t writes = S.Writes();
  EXPECT_EQ(Run(1), 0);
  EXPECT_EQ(S.Out, kUpdateStart + "  Wait_Cnt = 200, Sts = 3\nProtection : VMM6_Bank_Flag_Read_Fail.\n");
  EXPECT_EQ(S.Writes(), writes);
  EXPECT_TRUE(S.Flash() == before);
  // The backup of a flash that stays busy keeps the earlier file.
  S.Folder->Write("BackUpVMM.bin", "earlier backup");
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(S.Out, kBackupStart + "  Wait_Cnt = 200, Sts = 3\nProtection : SPI_Backup_Wait_Fail.\n");
  EXPECT_EQ(S.Folder->Read("BackUpVMM.bin"), "earlier backup");
}

// Every line of an update with traces off, and the progress lines of its two steps.
TEST_F(Vmm6FlowTest, PrintsTheExactLinesAndProgressOfAnUpdate) {
  ProgressSink.Outputs = 2;
  Set_Flags(0x5A, 0xA5, 0x00, 0x00);
  Use_File(Vmm6_File(kBank, 8));
  S.Dev->Set_Reg(REG_GPIO5_8, 0x3C);
  const uint64_t start = Clock_Now_Us();
  ASSERT_EQ(Run(1), 1);
  std::string erase;
  for (int k = 0; k < 80; ++k) {
    char t[32];
    snprintf(t, sizeof t, "\r    erasing...%02d%%", k * 100 / 80);
    erase += t;
  }
  std::string write, check;
  for (uint32_t pos = 0x1000; pos <= kBank; pos += 0x1000) {
    char t[32];
    snprintf(t, sizeof t, "\r    Writing...%02d%%", static_cast<int>(pos * 100 / kBank));
    write += t;
    snprintf(t, sizeof t, "\r    Checking...%02d%%", static_cast<int>(pos * 100 / kBank));
    check += t;
  }
  const std::string blank = "\r                    \r";
  EXPECT_EQ(S.Out, kUpdateStart + kBlankStart + "    GPIO8_Low\n    Update_Bank1:150000~1A0000\n" + blank + blank +
                       "    Erase_From_150000 ...\n" +
                       erase + blank + "Progress = 025\n" + write + blank + check + blank +
                       blank + blank + "Progress = 100\n    FIN:Set_BANK0_as_Backup (BANK1_Active)\n" + kPass);
  // GPIO8 driven low with its output enabled, then three seconds for the chip to settle.
  EXPECT_EQ(S.Dev->Reg(REG_GPIO5_8), 0xB4);
  EXPECT_GE(Clock_Now_Us() - start, 3000000u);
}

TEST_F(Vmm6FlowTest, SkipsGpio8WhenAsked) {
  SkipGPIO8Ctl = 1;
  DbgMsg = 0;
  Set_Flags(0x5A, 0xA5, 0x00, 0x00);
  Use_File(Vmm6_File(kBank, 8));
  ASSERT_EQ(Run(1), 1);
  EXPECT_NE(S.Out.find(kUpdateStart + kBlankStart + "    Skip_GPIO8_Low_2\n    Update_Bank1"), std::string::npos);
  EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::ReadReg), 0u);
  EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::WriteReg), 0u);
}

TEST_F(Vmm6FlowTest, TraceLinesWithDbgMsg) {
  DbgMsg = 1;
  Set_Flags(0x5A, 0xA5, 0x12, 0x00);
  Use_File(Vmm6_File(kBank, 8));
  ASSERT_EQ(Run(1), 1);
  EXPECT_NE(S.Out.find("    GPIO8_Low\n\t -Sleep_3S_Start-\n\t -Sleep_3S_End-\n"
                       "    Bank0_Flag[0,1] = 5A,A5\n    Bank1_Flag[0,1] = 12,00\n"),
            std::string::npos)
      << S.Out;
}

// A failure before the new flag is in place leaves the old bank's flag, so the old firmware stays
// in use, and the bank written is not valid. A flag that cannot be read stops the update before
// anything is written.
TEST_F(Vmm6FlowTest, FailureKeepsTheOldBankInUse) {
  using K = sim::RequestKind;
  constexpr uint32_t kBankPages = kBank / 64;
  struct Case {
    const char* name;
    std::vector<sim::RequestFault> faults;
    std::string line;
    bool corruptRead = false;  // a read-back of the bank written does not match
  } cases[] = {
      {"bank 0 flag read", {{K::SpiRead, kBlankSizeCheckReads + 1, sim::Outcome::Stall}},
       "    GPIO8_Low\nRead_Data_FAIL\nProtection : VMM6_Bank_Flag_Read_Fail.\n"},
      {"bank 1 flag read", {{K::SpiRead, kBlankSizeCheckReads + 2, sim::Outcome::Stall}},
       "    GPIO8_Low\nRead_Data_FAIL\nProtection : VMM6_Bank_Flag_Read_Fail.\n"},
      // The status write passes when its value reads back: all three read-backs must fail (after
      // the two status reads of the ready check at the start).
      {"status write",
       {{K::SpiReadStatus, 3, sim::Outcome::Stall}, {K::SpiReadStatus, 4, sim::Outcome::Stall},
        {K::SpiReadStatus, 5, sim::Outcome::Stall}},
       "    SPI_WrSts_Fail\n"},
      {"flag clearing", {{K::SpiPageProgram, 1, sim::Outcome::Stall}}, "Clear_Flag_Fail\n"},
      // The flag's sector went first.
      {"erase", {{K::SpiSectorErase, 5, sim::Outcome::Stall}}, "SectorErase_003000_Fail\n"},
      {"write", {{K::SpiPageProgram, 4000, sim::Outcome::Stall}}, "Write_FW_Fail\n"},
      {"verify", {}, "WrRdCmp_Cmp_Error\n", true},
      {"new flag", {{K::SpiPageProgram, 1 + kBankPages + 1, sim::Outcome::Stall}}, "Write_Flag_Fail\n"},
  };
  const std::vector<uint8_t> old = Vmm6_File(kBank, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(S.Flash().begin(), S.Flash().end(), 0xFF);
    std::copy(old.begin(), old.end(), S.Flash().begin() + 0x100000);
    Set_Flags(0x5A, 0xA5, 0x00, 0x00);
    Use_File(Vmm6_File(kBank, 31));
    S.Dev->Clear_Faults();
    for (const sim::RequestFault& f : c.faults) S.Dev->Add_Request_Fault(f);
    if (c.corruptRead) {
      sim::FlashFaults& f = S.Dev->Flash_At(0).Faults;
      f.CorruptRead = true;
      f.CorruptAddress = 0x150000 + 0x12345;
    }
    EXPECT_EQ(Run(1), 0);
    EXPECT_NE(S.Out.find(c.line), std::string::npos) << S.Out;
    EXPECT_TRUE(S.Out.ends_with(kFail));
    EXPECT_TRUE(Flash_Holds(S.Flash(), 0x100000, old));
    EXPECT_FALSE(Flag_Valid_At(0x150000));
    EXPECT_EQ(S.Out.find("FIN:"), std::string::npos);
    if (c.line.find("Flag_Read_Fail") != std::string::npos) {
      EXPECT_EQ(S.Out, kUpdateStart + kBlankStart + c.line + kFail);
      EXPECT_EQ(S.Writes(), 0u);
    }
  }
  // A failed clearing of the old flag fails the update; the new bank is then valid too.
  S.Dev->Clear_Faults();
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiPageProgram, 1 + kBankPages + 2, sim::Outcome::Stall});
  Set_Flags(0x5A, 0xA5, 0x00, 0x00);
  EXPECT_EQ(Run(1), 0);
  EXPECT_NE(S.Out.find("    FIN:Set_BANK0_as_Backup (BANK1_Active)\nWrite_Data_FAIL\n" + kFail), std::string::npos)
      << S.Out;
  EXPECT_TRUE(Flag_Valid_At(0x100000));
  EXPECT_TRUE(Flag_Valid_At(0x150000));
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0x150000, Vmm6_File(kBank, 31)));
}

TEST_F(Vmm6FlowTest, BackupCopiesOneMegabyte) {
  S.Flash() = Pattern_Bytes(0x200000, 21);
  Set_Flags(0x5A, 0xA5, 0x00, 0x00);
  ASSERT_EQ(Run(0), 1);
  std::string reading;
  for (uint32_t off = 0; off < 0x100000; off += 0x1000) {
    char t[32];
    snprintf(t, sizeof t, "\r    reading...%02d%%", static_cast<int>(off * 100 / 0x100000));
    reading += t;
  }
  EXPECT_EQ(S.Out, kBackupStart + reading + "\r                \r" + kPass);
  const std::string file = S.Folder->Read("BackUpVMM6.bin");
  EXPECT_EQ(file, std::string(S.Flash().begin() + 0x100000, S.Flash().end()));
  EXPECT_EQ(static_cast<uint8_t>(file[0x4FFF0]), 0x5A);
  EXPECT_EQ(static_cast<uint8_t>(file[0x9FFF0]), 0x00);
  EXPECT_EQ(S.Writes(), 0u);
}

TEST_F(Vmm6FlowTest, FailedBackupKeepsTheEarlierFile) {
  S.Folder->Write("BackUpVMM6.bin", "earlier backup");
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, kBlankFlashSizeCheckReads + 200, sim::Outcome::Stall});
  EXPECT_EQ(Run(0), 0);
  EXPECT_NE(S.Out.find("Protection : SPI_Backup_Read_Fail.\n" + kFail), std::string::npos) << S.Out;
  EXPECT_EQ(S.Folder->Read("BackUpVMM6.bin"), "earlier backup");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(S.Folder->Path), {}), 1);

  // A folder that takes no new file.
  S.Dev->Clear_Faults();
  chmod(S.Folder->Path.c_str(), 0555);
  const std::string printed = Run_In_Child({true, -1}, [&] { Console_Print("result %d\n", Run(0)); });
  chmod(S.Folder->Path.c_str(), 0700);
  EXPECT_NE(printed.find("    BackUpVMM.bin_Open_Error\n" + kFail + "result 0\n"), std::string::npos) << printed;
  EXPECT_EQ(S.Folder->Read("BackUpVMM6.bin"), "earlier backup");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(S.Folder->Path), {}), 1);
}

}  // namespace
