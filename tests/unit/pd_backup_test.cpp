// Backup, direct download, clean and dump of the PD controller's flash on a simulated device:
// the exact lines, the requests sent, the flash and the files afterwards.
#include "flows/pd_backup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/console_input.h"
#include "base/settings.h"
#include "flash_flow_fixture.h"
#include "powercut_stride.h"
#include "flows/dp_update.h"
#include "flows/vmm6_update.h"
#include "pd_sim_fixture.h"
#include "protocol/flash_map.h"
#include "restricted_child.h"

namespace {

std::string Banner(const char* line) {
  return std::string("    Use_Time = Tm Ts\n\n===========================\n") + line + "===========================\n";
}


const std::string kBackupStart = "\nPD[1]_FW_Backup_Start...\n";
const std::string kBackupPass = Banner("=    PD_FW_Backup_PASS.   =\n");
const std::string kBackupFail = Banner("=    PD_FW_Backup_FAIL.   =\n");
const std::string kDownloadStart = "\nPD[1]_FW_Download_Start...\n";
const std::string kDownloadPass = Banner("=   PD_FW_Download_PASS.  =\n");
const std::string kDownloadFail = Banner("=   PD_FW_Download_FAIL.  =\n");
const std::string kCleanDone = Banner("=   PD_Clean_Flash_Done.  =\n");
const std::string kCleanFailed = Banner("=  PD_Clean_Flash_Failed. =\n");
const std::string kQuestion =
    "    Are you sure to clean all? 'Y' to continue, others to quit.    Enter 'Y' to continue, others to quit... ";

// The percentage lines of a read of `reads` pieces of 32 bytes, one every 1 KB.
std::string Reading_Lines(uint32_t reads) {
  std::string text;
  char line[32];
  for (uint32_t i = 0; i < reads; i += 32) {
    snprintf(line, sizeof line, "\r    reading...%02d%%", static_cast<int>(static_cast<uint64_t>(i) * 100 / reads));
    text += line;
  }
  return text + "\r                    \r";
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t size) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size);
}

bool All_Blank(const std::vector<uint8_t>& bytes, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

class PdJobsTest : public ::testing::Test {
 protected:
  FlowSim S;
  void SetUp() override { Start(0x40000); }
  void TearDown() override { S.Stop(); }
  void Start(uint32_t flashSize) {
    S.Start(flashSize);
    gPdRec[1].ProjectId = 0x01080000;
    gPdRec[1].FoundPid = 0x5A01;
  }
  void Restart(uint32_t flashSize) {
    S.Stop();
    Start(flashSize);
  }
  void Fresh() {
    S.Dev->Clear_Log();
    S.Out.clear();
  }
  std::vector<uint8_t> File(const std::string& name) {
    std::string text = S.Folder->Read(name);
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  // The kinds of the requests sent since Fresh, in order.
  std::vector<sim::RequestKind> Kinds() const {
    std::vector<sim::RequestKind> kinds;
    for (const sim::LogEntry& e : S.Dev->Log()) kinds.push_back(e.Kind);
    return kinds;
  }
  bool No_Temporary_Files() {
    for (const auto& e : std::filesystem::directory_iterator(S.Folder->Path))
      if (e.path().extension() == ".part") return false;
    return true;
  }
};

// The firmware size comes from FoundPid; copy 2 is tested where that size puts it.
TEST_F(PdJobsTest, BackupWritesBothFilesPerProductId) {
  struct Case {
    uint16_t pid;
    uint32_t size;
    uint32_t copy2;  // offset in the backed-up area
  } cases[] = {{0x0103, 0x8000, 0x8000}, {0x0106, 0x8000, 0x8000}, {0x0104, 0xC000, 0x10000},
               {0x0107, 0xC800, 0x10000}, {0x0108, 0x10000, 0x10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    Restart(0x40000);
    gPdRec[1].FoundPid = c.pid;
    S.Flash() = Pattern_Bytes(0x40000, c.pid);
    const uint8_t v[4] = {0x0E, 1, 2, 3};
    std::vector<uint8_t> image = Make_Image(c.size, v, 0x3A17, c.pid);
    std::copy(image.begin(), image.end(), S.Flash().begin() + 0x20000);
    std::copy(image.begin(), image.end(), S.Flash().begin() + 0x20000 + c.copy2);
    Fresh();
    EXPECT_EQ(PD_FW_Backup(S.Handle(), 1, 0), 1);
    EXPECT_EQ(Timeless(S.Out), kBackupStart + Reading_Lines(4096) + "    Firmware_1_OK ...\n    Firmware_2_OK ...\n" +
                         kBackupPass);
    EXPECT_EQ(File(PD_BACKUP_FILE), Slice(S.Flash(), 0x20000, c.size));
    EXPECT_EQ(File(PD_BACKUP_ALL_FILE), Slice(S.Flash(), 0x20000, 0x20000));
    EXPECT_EQ(S.Writes(), 0u);
  }
}

TEST_F(PdJobsTest, BackupRunsTheSharedChipBackupsAfterIt) {
  Restart(0x200000);
  PDVMM6ShareSPI = 1;
  PDDPShareSPI = 1;
  S.Flash() = Pattern_Bytes(0x200000, 5);
  Fresh();
  PD_FW_Backup(S.Handle(), 1, 0);
  const size_t pdRead = Timeless(S.Out).find("\r                    \r");
  const size_t vmm6 = Timeless(S.Out).find("\nVMM6_Backup_Start...\n");
  const size_t dp = Timeless(S.Out).find("\nDP_FW_Backup_Start...\n");
  const size_t banner = S.Out.rfind("PD_FW_Backup_");
  ASSERT_NE(vmm6, std::string::npos) << S.Out;
  ASSERT_NE(dp, std::string::npos) << S.Out;
  EXPECT_LT(pdRead, vmm6);
  EXPECT_LT(vmm6, dp);
  EXPECT_LT(dp, banner);
  EXPECT_EQ(File(PD_BACKUP_ALL_FILE), Slice(S.Flash(), 0x20000, 0x20000));
  EXPECT_EQ(File(VMM6_BACKUP_FILE), Slice(S.Flash(), 0x100000, 0x100000));
}

// A backup that could not read everything keeps the earlier files and starts no other backup.
TEST_F(PdJobsTest, FailedBackupKeepsTheEarlierFiles) {
  PDVMM6ShareSPI = 1;
  S.Folder->Write(PD_BACKUP_FILE, "earlier copy 1");
  S.Folder->Write(PD_BACKUP_ALL_FILE, "earlier area");
  S.Flash() = Pattern_Bytes(0x40000, 9);
  Fresh();
  // The read at 0x030000.
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 0x10000 / 32 + 1, sim::Outcome::Stall});
  EXPECT_EQ(PD_FW_Backup(S.Handle(), 1, 0), 0);
  // The copy tests look at the buffer as read (zeros after the failure) and change nothing.
  EXPECT_NE(S.Out.find("reading...50%Protection : SPI_Backup_Read_Fail.\n\r                    \r"), std::string::npos)
      << S.Out;
  EXPECT_TRUE(Timeless(S.Out).ends_with(kBackupFail)) << S.Out;
  EXPECT_EQ(Timeless(S.Out).find("VMM6"), std::string::npos);
  EXPECT_EQ(S.Folder->Read(PD_BACKUP_FILE), "earlier copy 1");
  EXPECT_EQ(S.Folder->Read(PD_BACKUP_ALL_FILE), "earlier area");
  EXPECT_TRUE(No_Temporary_Files());
}

// A flash that stays busy answers every read with 0xFF: the backup and the dump wait for it to
// become ready before they read, and one that never does fails the job without a read, keeps
// the earlier files and starts no other backup.
TEST_F(PdJobsTest, FlashThatStaysBusyIsNeverBackedUp) {
  struct Case {
    const char* name;
    int (*job)(WINUSB_INTERFACE_HANDLE handle);
    std::string printed;
  };
  const Case cases[] = {
      {"backup", [](WINUSB_INTERFACE_HANDLE h) { return PD_FW_Backup(h, 1, 0); },
       kBackupStart + "  Wait_Cnt = 200, Sts = 3\nProtection : SPI_Backup_Wait_Fail.\n" + kBackupFail},
      {"dump", [](WINUSB_INTERFACE_HANDLE h) { return PD_Flash_Dump(h, 1, 2, 0); },
       "\nPD[1]_Flash_Dump_2M_Bits_Start...\n  Wait_Cnt = 200, Sts = 3\nProtection : SPI_Backup_Wait_Fail.\n" +
           Banner("=   PD_Flash1_Dump_FAIL.  =\n")},
  };
  PDVMM6ShareSPI = 1;
  PDDPShareSPI = 1;
  S.Flash() = Pattern_Bytes(0x40000, 6);
  const std::vector<std::pair<std::string, std::string>> earlier = {{PD_BACKUP_FILE, "earlier copy 1"},
                                                                    {PD_BACKUP_ALL_FILE, "earlier area"},
                                                                    {VMM6_BACKUP_FILE, "earlier vmm6"},
                                                                    {DP_BACKUP_FILE, "earlier dp"},
                                                                    {"PDFlash1Dump.bin", "earlier dump"}};
  for (const auto& [name, text] : earlier) S.Folder->Write(name, text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    S.Dev->Flash_At(0).Faults.StuckBusy = true;
    EXPECT_EQ(c.job(S.Handle()), 0);
    S.Dev->Flash_At(0).Faults.StuckBusy = false;
    EXPECT_EQ(Timeless(S.Out), c.printed);
    EXPECT_EQ(Kinds(), std::vector<sim::RequestKind>(200, sim::RequestKind::SpiReadStatus));
    for (const auto& [name, text] : earlier) EXPECT_EQ(S.Folder->Read(name), text) << name;
    EXPECT_TRUE(No_Temporary_Files());
  }
  // Ready again, the same jobs read the flash: two status reads before the first data read.
  Fresh();
  EXPECT_EQ(PD_Flash_Dump(S.Handle(), 1, 2, 0), 1);
  std::vector<sim::RequestKind> ready(2, sim::RequestKind::SpiReadStatus);
  ready.resize(2 + 0x40000 / 32, sim::RequestKind::SpiRead);
  EXPECT_EQ(Kinds(), ready);
  EXPECT_EQ(File("PDFlash1Dump.bin"), S.Flash());
}

// The two backup files belong together: a new copy 1 beside the area of an earlier backup would
// be a backup of nothing. Whatever stops one file, both keep what they held, and the line says
// which file and why.
TEST_F(PdJobsTest, BackupReplacesBothFilesOrNeither) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool earlierFiles;
    int64_t fileSizeLimit;  // a disk that fills up after so many bytes of one file
    const char* folderNamed;
    std::string line;
  };
  const Case cases[] = {
      {"disk full at the area", true, 0x18000, nullptr, "Protection : Bk2_Write_Fail: File too large\n"},
      {"disk full at copy 1", true, 0x100, nullptr, "Protection : Bk1_Write_Fail: File too large\n"},
      {"folder named as the area", true, -1, PD_BACKUP_ALL_FILE, "Protection : Bk2_Write_Fail: Is a directory\n"},
      {"folder named as copy 1", true, -1, PD_BACKUP_FILE, "Protection : Bk1_Write_Fail: Is a directory\n"},
      {"no earlier files, folder named as the area", false, -1, PD_BACKUP_ALL_FILE,
       "Protection : Bk2_Write_Fail: Is a directory\n"},
      {"nothing in the way", true, -1, nullptr, ""},
  };
  S.Flash() = Pattern_Bytes(0x40000, 7);
  S.Folder->Write(std::string(PD_BACKUP_FILE) + ".old", "a file of the user's");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE}) fs::remove_all(S.Folder->File(name));
    if (c.earlierFiles) {
      S.Folder->Write(PD_BACKUP_FILE, "earlier copy 1");
      S.Folder->Write(PD_BACKUP_ALL_FILE, "earlier area");
    }
    if (c.folderNamed) {
      fs::remove(S.Folder->File(c.folderNamed));
      fs::create_directory(S.Folder->File(c.folderNamed));
    }
    const bool pass = c.line.empty();
    const std::string printed = Run_In_Child({false, c.fileSizeLimit}, [&] { PD_FW_Backup(S.Handle(), 1, 0); });
    EXPECT_EQ(Timeless(printed), kBackupStart + Reading_Lines(4096) + c.line + (pass ? kBackupPass : kBackupFail));
    // What each file holds: "earlier", "new" (this backup), "<missing>", a folder or anything else.
    auto holds = [&](const char* name, const char* earlier, uint32_t size) -> std::string {
      if (fs::is_directory(S.Folder->File(name))) return "<folder>";
      const std::string text = S.Folder->Read(name);
      if (text == earlier) return "earlier";
      if (File(name) == Slice(S.Flash(), 0x20000, size)) return "new";
      return text == "<missing>" ? text : "other, " + std::to_string(text.size()) + " bytes";
    };
    const std::string left = pass ? "new" : c.earlierFiles ? "earlier" : "<missing>";
    auto expected = [&](const char* name) { return c.folderNamed == name ? std::string("<folder>") : left; };
    EXPECT_EQ(holds(PD_BACKUP_FILE, "earlier copy 1", 0x10000), expected(PD_BACKUP_FILE));
    EXPECT_EQ(holds(PD_BACKUP_ALL_FILE, "earlier area", 0x20000), expected(PD_BACKUP_ALL_FILE));
    EXPECT_TRUE(No_Temporary_Files());
    EXPECT_EQ(S.Folder->Read(std::string(PD_BACKUP_FILE) + ".old"), "a file of the user's");
  }
}

// Earlier backups of another user (mode 0600, which this user may not open) in a folder this
// user may write, without the sticky bit: the backup sets them aside unopened and replaces both.
TEST_F(PdJobsTest, BackupReplacesAnotherUsersEarlierFiles) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the backup as another user";
  S.Flash() = Pattern_Bytes(0x40000, 12);
  for (const char* name : {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE}) {
    S.Folder->Write(name, "root's earlier backup");
    chmod(S.Folder->File(name).c_str(), 0600);
  }
  chmod(S.Folder->Path.c_str(), 0777);
  const std::string printed = Run_In_Child({true}, [&] { PD_FW_Backup(S.Handle(), 1, 0); });
  chmod(S.Folder->Path.c_str(), 0700);
  EXPECT_EQ(Timeless(printed), kBackupStart + Reading_Lines(4096) + kBackupPass);
  EXPECT_EQ(File(PD_BACKUP_FILE), Slice(S.Flash(), 0x20000, 0x10000));
  EXPECT_EQ(File(PD_BACKUP_ALL_FILE), Slice(S.Flash(), 0x20000, 0x20000));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(S.Folder->Path)) {
    names.push_back(e.path().filename());
    struct stat st {};
    EXPECT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << e.path();  // the backup's own files, not root's
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{PD_BACKUP_FILE, PD_BACKUP_ALL_FILE}));
}

TEST_F(PdJobsTest, DownloadErasesTheChipAndWritesCopy1Only) {
  struct Case {
    uint16_t chip;
    uint8_t type;
    uint32_t size;
  } cases[] = {{0x0108, 0xB1, 0x10000}, {0x0104, 0x0B, 0xC000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart(0x80000);
    gPdRec[1].ProjectId = static_cast<uint32_t>(c.chip) << 16;
    S.Flash() = Pattern_Bytes(0x80000, c.chip);
    const uint8_t v[4] = {c.type, 0, 1, 0};
    const std::vector<uint8_t> image = Make_Image(c.size, v, 0x3A17, 3);
    S.Use_File("pd.bin", image, gPdRec[1].FwPath);
    Fresh();
    EXPECT_EQ(PD_FW_Download(S.Handle(), 1, 0), 1);
    // Between these, the lines of the write with read-back.
    EXPECT_TRUE(S.Out.starts_with(kDownloadStart + "  Chip Erase ...\n  Check Empty ...\n  Write_FW_to_20000 ...\n"))
        << S.Out;
    EXPECT_TRUE(Timeless(S.Out).ends_with("Checking...100%\r                    \r" + kDownloadPass)) << S.Out;
    EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::SpiChipErase), 1u);
    EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::SpiSectorErase), 0u);
    EXPECT_TRUE(Flash_Holds(S.Flash(), 0x20000, image));
    EXPECT_TRUE(All_Blank(S.Flash(), 0, 0x20000));
    EXPECT_TRUE(All_Blank(S.Flash(), 0x20000 + c.size, 0x80000));
    // The size guard (the word of copy 1, and the one 32 KB on: a 64 KB flash holds the copy),
    // then the blank check: the first 32 bytes of each sector of copy 1, before any write.
    std::vector<uint32_t> expected = {0x20000, 0x28000};
    for (uint32_t off = 0; off < c.size; off += 0x1000) expected.push_back(0x20000 + off);
    std::vector<uint32_t> reads = S.Addresses(sim::RequestKind::SpiRead);
    reads.resize(expected.size());
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(ProgressSink.Done, 100u);
  }
}

// A power cut at the chip erase or any page program of a direct download (a sample of them):
// after the erase nothing of the old flash need survive, but every byte is blank, the image's or
// (the cut erase left it) the old one; powered again, the same download puts copy 1 in place.
TEST_F(PdJobsTest, DownloadPowerCutThenRerun) {
  Restart(0x80000);
  const std::vector<uint8_t> base = Pattern_Bytes(0x80000, 11);
  const uint8_t v[4] = {0xB1, 0, 2, 0};
  const std::vector<uint8_t> image = Make_Image(0x10000, v, 0x3A17, 12);
  S.Use_File("pd.bin", image, gPdRec[1].FwPath);
  S.Flash() = base;
  const uint32_t before = S.Dev->Flash_Operations();
  ASSERT_EQ(PD_FW_Download(S.Handle(), 1, 0), 1);
  const uint32_t operations = S.Dev->Flash_Operations() - before;
  ASSERT_EQ(operations, 1u + 0x10000 / 64);
  uint32_t tried = 0;
  for (uint32_t n = 1; n <= operations; n += Powercut_Stride(4)) {
    SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
    ++tried;
    S.Flash() = base;
    S.Dev->Set_Power_Cut_At(n);
    ASSERT_EQ(PD_FW_Download(S.Handle(), 1, 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    S.Dev->Set_Power_Cut_At(0);
    S.Dev->Power_On();
    S.Reopen();
    const std::vector<uint8_t>& f = S.Flash();
    for (uint32_t i = 0; i < f.size(); ++i) {
      const bool inImage = i >= 0x20000 && i < 0x30000 && f[i] == image[i - 0x20000];
      ASSERT_TRUE(f[i] == 0xFF || f[i] == base[i] || inImage) << i;
    }
    Fresh();
    ASSERT_EQ(PD_FW_Download(S.Handle(), 1, 0), 1) << S.Out;
    ASSERT_TRUE(Flash_Holds(S.Flash(), 0x20000, image));
  }
  printf("direct download: %u of %u cut points tried, all survived\n", tried, operations);
}

// Every file refusal comes before any request: nothing is erased.
TEST_F(PdJobsTest, DownloadRefusalsEraseNothing) {
  const uint8_t v[4] = {0xB1, 0, 1, 0};
  std::vector<uint8_t> good = Make_Image(0x10000, v, 0x3A17, 4);
  std::vector<uint8_t> badFirst = good;
  badFirst[0] = 0x01;
  std::vector<uint8_t> badCrc = good;
  badCrc[0x100] ^= 1;
  char crcLine[64];
  snprintf(crcLine, sizeof crcLine, "Protection: Bin_CRC16=%04X\n", GetCrc16(badCrc.data(), 0x10000 - 2));
  const uint8_t other[4] = {0xC1, 0, 1, 0};
  struct Case {
    const char* name;
    bool present;
    std::vector<uint8_t> bytes;
    uint8_t vmm6;
    std::string line;
  } cases[] = {
      {"VMM6 shares the flash", true, good, 1, "\nVMM_Not_Support_Download_Mode.\n"},
      {"missing", false, {}, 0, "Protection : FW_Open_Fail.\n"},
      {"above 128 KB", true, std::vector<uint8_t>(0x20001, 0x02), 0, "Protection : FW_Size_128K_Over.\n"},
      {"first byte", true, badFirst, 0, "Protection : PDFW_Data[0]_Error.\n"},
      {"empty", true, {}, 0, "Protection : PDFW_Data[0]_Error.\n"},
      // Shorter than the header: no type byte and no CRC behind the file's end.
      {"one byte", true, {0x02}, 0, "Protection: Bin_Not_Match:PID=5A01, FID=0, Size=0001\n"},
      {"type of another chip", true, Make_Image(0x10000, other, 0x3A17, 4), 0,
       "Protection: Bin_Not_Match:PID=5A01, FID=1, Size=10000\n"},
      {"CRC", true, badCrc, 0, crcLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart(0x40000);
    PDVMM6ShareSPI = c.vmm6;
    S.Flash() = Pattern_Bytes(0x40000, 2);
    const std::vector<uint8_t> before = S.Flash();
    if (c.present) S.Use_File("pd.bin", c.bytes, gPdRec[1].FwPath);
    else snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "missing.bin");
    Fresh();
    EXPECT_EQ(PD_FW_Download(S.Handle(), 1, 0), 0);
    EXPECT_EQ(Timeless(S.Out), kDownloadStart + c.line + kDownloadFail);
    EXPECT_TRUE(S.Dev->Log().empty());
    EXPECT_EQ(S.Flash(), before);
  }
}

TEST_F(PdJobsTest, CleanAnswerOtherThanYesSendsNothing) {
  for (const char* answer : {"n\n", "\n", "", "yes please\n"}) {
    SCOPED_TRACE(answer);
    Restart(0x40000);
    Console_Set_Input(answer);
    Fresh();
    const int result = PD_Clean_Flash(S.Handle(), 1, 1, 0);
    if (answer[0] == 'y') {
      EXPECT_EQ(result, 1);  // the first character answers
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Timeless(S.Out), "\nPD[1]_Clean_Flash_Mode_1_Start...\n" + kQuestion + kCleanFailed);
    EXPECT_TRUE(S.Dev->Log().empty());
  }
}

// The first character of a line answers and the rest of that line goes with it: a "yy" line is
// one yes, and the next question gets the next line.
TEST_F(PdJobsTest, CleanReadsOneLinePerQuestion) {
  Console_Set_Input("yy\nn\nY\n");
  EXPECT_EQ(PD_Clean_Flash(S.Handle(), 1, 1, 0), 1);
  EXPECT_EQ(PD_Clean_Flash(S.Handle(), 1, 1, 0), 0);
  EXPECT_EQ(PD_Clean_Flash(S.Handle(), 1, 1, 0), 1);
}

TEST_F(PdJobsTest, CleanErasesAndChecksTheFirst256K) {
  struct Case {
    uint8_t mode;
    size_t reads;
  } cases[] = {{1, 64}, {0x0A, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Restart(0x80000);
    S.Flash() = Pattern_Bytes(0x80000, 6);
    Console_Set_Input("Y\n");
    Fresh();
    EXPECT_EQ(PD_Clean_Flash(S.Handle(), 1, c.mode, 0), 1);
    char start[64];
    snprintf(start, sizeof start, "\nPD[1]_Clean_Flash_Mode_%X_Start...\n", c.mode);
    EXPECT_EQ(Timeless(S.Out), start + kQuestion + "\n  Chip Erase ...\n  Check Empty ...\n" + kCleanDone);
    EXPECT_TRUE(All_Blank(S.Flash(), 0, 0x80000));
    const std::vector<uint32_t> reads = S.Addresses(sim::RequestKind::SpiRead);
    ASSERT_EQ(reads.size(), c.reads);
    const uint32_t step = c.mode == 0x0A ? 32 : 0x1000;
    for (size_t i = 0; i < reads.size(); ++i) ASSERT_EQ(reads[i], i * step);
    EXPECT_EQ(ProgressSink.Done, 100u);
  }
}

// A byte the erase left in the middle of a sector: only the full check finds it.
TEST_F(PdJobsTest, CleanFullCheckFindsAByteLeftMidSector) {
  for (uint8_t mode : {uint8_t{1}, uint8_t{0x0A}}) {
    SCOPED_TRACE(mode);
    Restart(0x40000);
    S.Flash() = Pattern_Bytes(0x40000, 7);
    S.Flash()[0x12345] = 0x00;
    S.Dev->Flash_At(0).Faults.UnerasedByte = true;
    S.Dev->Flash_At(0).Faults.UnerasedAddress = 0x12345;
    Console_Set_Input("y\n");
    Fresh();
    const int result = PD_Clean_Flash(S.Handle(), 1, mode, 0);
    if (mode == 1) {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_NE(Timeless(S.Out).find("  Check Empty ...\nClean_Flash_012340_Not_0xFF\n" + kCleanFailed), std::string::npos)
          << S.Out;
    }
  }
}

// A power cut at the chip erase of a clean, in both check modes: nothing but erasing happened
// (every byte blank or the old one), the clean says it failed, the device comes back, and the
// same clean run again leaves the whole chip blank.
TEST_F(PdJobsTest, CleanPowerCutThenRerun) {
  Restart(0x80000);
  const std::vector<uint8_t> base = Pattern_Bytes(0x80000, 13);
  for (uint8_t mode : {uint8_t{1}, uint8_t{0x0A}}) {
    SCOPED_TRACE(mode);
    S.Flash() = base;
    Console_Set_Input("Y\n");
    const uint32_t before = S.Dev->Flash_Operations();
    ASSERT_EQ(PD_Clean_Flash(S.Handle(), 1, mode, 0), 1);
    const uint32_t operations = S.Dev->Flash_Operations() - before;
    ASSERT_EQ(operations, 1u);
    uint32_t tried = 0;
    for (uint32_t n = 1; n <= operations; n += Powercut_Stride(1)) {
      SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
      ++tried;
      S.Flash() = base;
      Console_Set_Input("Y\n");
      Fresh();
      S.Dev->Set_Power_Cut_At(n);
      ASSERT_EQ(PD_Clean_Flash(S.Handle(), 1, mode, 0), 0);
      EXPECT_TRUE(Timeless(S.Out).ends_with(kCleanFailed)) << S.Out;
      ASSERT_FALSE(S.Dev->Present());
      S.Dev->Set_Power_Cut_At(0);
      S.Dev->Power_On();
      S.Reopen();
      const std::vector<uint8_t>& f = S.Flash();
      for (uint32_t i = 0; i < f.size(); ++i) ASSERT_TRUE(f[i] == 0xFF || f[i] == base[i]) << i;

      Console_Set_Input("Y\n");
      Fresh();
      ASSERT_EQ(PD_Clean_Flash(S.Handle(), 1, mode, 0), 1) << S.Out;
      EXPECT_TRUE(Timeless(S.Out).ends_with("  Chip Erase ...\n  Check Empty ...\n" + kCleanDone)) << S.Out;
      ASSERT_TRUE(All_Blank(S.Flash(), 0, 0x80000));
    }
    printf("clean, mode %X: %u of %u cut points tried, all survived\n", mode, tried, operations);
  }
}

TEST_F(PdJobsTest, DumpWritesTheFlashFromAddressZero) {
  for (uint8_t megabits : {uint8_t{1}, uint8_t{4}, uint8_t{16}}) {
    SCOPED_TRACE(megabits);
    const uint32_t size = megabits * 0x20000u;
    Restart(size);
    S.Flash() = Pattern_Bytes(size, megabits);
    Fresh();
    EXPECT_EQ(PD_Flash_Dump(S.Handle(), 1, megabits, 0), 1);
    char start[64];
    snprintf(start, sizeof start, "\nPD[1]_Flash_Dump_%dM_Bits_Start...\n", megabits);
    EXPECT_EQ(Timeless(S.Out), start + Reading_Lines(size / 32) + "    Write_to_File: PDFlash1Dump.bin\n" +
                         Banner("=    PD_Flash1_Dump_OK.   =\n"));
    EXPECT_EQ(File("PDFlash1Dump.bin"), S.Flash());
  }
}

// A dump whose reads failed is no picture of the flash: the job fails and the earlier dump stays
// (it used to be replaced by the bytes read and 0xFF), and no file is made where there was none.
TEST_F(PdJobsTest, FailedDumpKeepsTheEarlierOne) {
  struct Case {
    const char* name;
    uint8_t megabits;
    sim::RequestFault fault;
    const char* earlier;  // nullptr: no earlier dump
    uint32_t reads;       // the reads sent, the last of them the one that failed
  };
  constexpr sim::RequestKind kRead = sim::RequestKind::SpiRead;
  const Case cases[] = {
      {"read halfway stalls", 4, {kRead, 0x40000 / 32 + 1, sim::Outcome::Stall}, "earlier dump", 0x40000 / 32 + 1},
      {"first read, device gone", 4, {kRead, 1, sim::Outcome::Gone}, "earlier dump", 1},
      {"last read stalls", 4, {kRead, 0x80000 / 32, sim::Outcome::Stall}, "earlier dump", 0x80000 / 32},
      {"read stalls, no earlier dump", 4, {kRead, 2, sim::Outcome::Stall}, nullptr, 2},
      {"no bytes to dump", 0, {}, "earlier dump", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart(0x80000);
    S.Flash() = Pattern_Bytes(0x80000, 8);
    std::filesystem::remove(S.Folder->File("PDFlash1Dump.bin"));
    if (c.earlier) S.Folder->Write("PDFlash1Dump.bin", c.earlier);
    Fresh();
    if (c.fault.Kind != sim::RequestKind::Unknown) S.Dev->Add_Request_Fault(c.fault);
    EXPECT_EQ(PD_Flash_Dump(S.Handle(), 1, c.megabits, 0), 0);
    std::string expected = "\nPD[1]_Flash_Dump_" + std::to_string(c.megabits) + "M_Bits_Start...\n";
    if (c.reads) {
      // The percentage lines before the failed read; its own line when it starts a KB comes after
      // the read's failure line.
      const std::string lines = Reading_Lines(c.megabits * 0x20000u / 32);
      size_t before = 0, with = 0;
      for (uint32_t i = 0; i < c.reads; i += 32) {
        before = with;
        with = lines.find('%', with) + 1;
      }
      if ((c.reads - 1) % 32 != 0) before = with;
      expected += lines.substr(0, before) + "Read_Data_FAIL\n" + lines.substr(before, with - before) +
                  "Protection : SPI_Backup_Read_Fail.\n";
    }
    expected += "\r                    \r" + Banner("=   PD_Flash1_Dump_FAIL.  =\n");
    EXPECT_EQ(Timeless(S.Out), expected);
    EXPECT_EQ(S.Folder->Read("PDFlash1Dump.bin"), c.earlier ? c.earlier : "<missing>");
    EXPECT_TRUE(No_Temporary_Files());
  }
}

// A dump that cannot be written whole leaves the earlier dump as it was (a full disk used to
// leave a part of the new one in its place), and says why.
TEST_F(PdJobsTest, DumpThatCannotBeWrittenKeepsTheEarlierOne) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    int64_t fileSizeLimit;
    bool readOnlyFolder;  // a folder that takes no new file
    std::string tail;
  };
  const Case cases[] = {
      {"disk full", 0x1000, false,
       "\r                    \r    Write_to_File: PDFlash1Dump.bin\n"
       "Protection : FlashDump_Write_Fail: File too large\n"},
      {"folder that takes no new file", -1, true, "Protection : FlashDump_Open_Fail.\n"},
  };
  Restart(0x20000);
  S.Flash() = Pattern_Bytes(0x20000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S.Folder->Write("PDFlash1Dump.bin", "earlier dump");
    if (c.readOnlyFolder) chmod(S.Folder->Path.c_str(), 0555);
    const std::string printed =
        Run_In_Child({c.readOnlyFolder, c.fileSizeLimit}, [&] { PD_Flash_Dump(S.Handle(), 1, 1, 0); });
    chmod(S.Folder->Path.c_str(), 0700);
    EXPECT_NE(Timeless(printed).find(c.tail + Banner("=   PD_Flash1_Dump_FAIL.  =\n")), std::string::npos) << printed;
    EXPECT_EQ(S.Folder->Read("PDFlash1Dump.bin"), "earlier dump");
    EXPECT_TRUE(No_Temporary_Files());
  }
}

TEST_F(PdJobsTest, DumpSizeEdges) {
  Fresh();
  EXPECT_EQ(PD_Flash_Dump(S.Handle(), 1, 129, 0), 0);
  EXPECT_EQ(Timeless(S.Out), "\nPD[1]_Flash_Dump_129M_Bits_Start...\nProtection : FlashDump_Size_16512K_Over.\n");
  EXPECT_TRUE(S.Dev->Log().empty());
  EXPECT_EQ(S.Folder->Read("PDFlash1Dump.bin"), "<missing>");

  // No bytes to dump is a dump that fails: no file (FailedDumpKeepsTheEarlierOne keeps an earlier one).
  Fresh();
  EXPECT_EQ(PD_Flash_Dump(S.Handle(), 1, 0, 0), 0);
  EXPECT_EQ(Timeless(S.Out), "\nPD[1]_Flash_Dump_0M_Bits_Start...\n\r                    \r" +
                       Banner("=   PD_Flash1_Dump_FAIL.  =\n"));
  EXPECT_EQ(S.Folder->Read("PDFlash1Dump.bin"), "<missing>");
}

// Register 0x0018 does not name the chip with the second port: nothing is read, the first port
// is selected again all the same.
TEST_F(PdJobsTest, Flash2DumpRefusesAnotherChip) {
  Fresh();
  EXPECT_EQ(PD_Flash2_Dump(S.Handle(), 1, 4, 0), 0);
  EXPECT_EQ(Timeless(S.Out), "\nPD[1]_Flash_Dump2_4M_Bits_Start...\nProtection : Not_SCYIC_Chip.\n    Use_Time = Tm Ts\n"
                   "    Select_1st_SPI\n\n===========================\n=   PD_Flash2_Dump_FAIL.  =\n"
                   "===========================\n");
  EXPECT_EQ(S.Dev->Log_Text(), "read_reg C0 E0 1801 0000 0001 < FF\nwrite_reg 40 E0 FD02 002B 0001 > 00\n");
  EXPECT_EQ(S.Folder->Read(PD_FLASH2_DUMP_FILE), "<missing>");
}

}  // namespace
