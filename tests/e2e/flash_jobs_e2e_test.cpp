// The flash jobs of kestrivon-console as a process on a simulator file: backup, direct download,
// clean, dump, whole-image download, the second SPI port, the hub version and QC mode. Each run
// is checked by its exit code, Result.txt, the printed lines and the flash and files afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "console_run.h"
#include "hub_image.h"

namespace {

constexpr uint32_t kFlash2Size = 0x80000;

std::string Banner(const char* line) {
  return std::string("\n===========================\n") + line + "===========================\n";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t size) {
  if (bytes.size() < at + size) return {};
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size);
}

bool Blank_From(const std::vector<uint8_t>& bytes, uint32_t from) {
  for (size_t i = from; i < bytes.size(); ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

class FlashJobsE2E : public ::testing::Test {
 protected:
  ConsoleFolder folder_;
  std::vector<uint8_t> flash_;

  // The device's flash: filler with a PD image in both copies, so that a stray write shows.
  void Prepare(const std::string& mode, const std::string& settings, const std::string& simExtra = "",
               uint16_t chip = 0x0103) {
    flash_ = Noise_Bytes(kFlashSize, 11);
    const std::vector<uint8_t> image = Make_PD_Image(PdImageRecipe{});
    std::copy(image.begin(), image.end(), flash_.begin() + kCopy1);
    std::copy(image.begin(), image.end(), flash_.begin() + kCopy2);
    ASSERT_TRUE(Write_File(folder_.File("device1.bin"), flash_));
    folder_.Write_Sim(mode, simExtra, chip);
    folder_.Write_Settings("OutputResult=1\n" + settings);
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
  }
  std::vector<uint8_t> File(const std::string& name) const {
    const std::string text = folder_.Read(name);
    return std::vector<uint8_t>(text.begin(), text.end());
  }
};

TEST_F(FlashJobsE2E, Backup) {
  Prepare("firmware", "BackUpOnly=1\n");
  const ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(run.Out.ends_with(Banner("=    PD_FW_Backup_PASS.   =\n") + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "    Firmware_1_OK ...\n    Firmware_2_OK ...\n"));
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  // The device in ROM code reports product ID 0x0103: a 32 KB firmware.
  EXPECT_EQ(File("PDFWBackup.bin"), Slice(flash_, kCopy1, 0x8000));
  EXPECT_EQ(File("PDFWBackupAll.bin"), Slice(flash_, kCopy1, 0x20000));
  EXPECT_EQ(folder_.Flash(), flash_);
}

TEST_F(FlashJobsE2E, DirectDownload) {
  Prepare("firmware", "DirectDownload=1\n");
  PdImageRecipe recipe;
  recipe.Version[2] = 0x09;
  const std::vector<uint8_t> image = Make_PD_Image(recipe);
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(run.Out.ends_with(Banner("=   PD_FW_Download_PASS.  =\n") + "Return_Value = 0x1\n")) << run.Out;
  const std::vector<uint8_t> flash = folder_.Flash();
  EXPECT_EQ(Slice(flash, kCopy1, 0x8000), image);
  // The chip erase took everything else, copy 2 included.
  EXPECT_TRUE(Blank_From(std::vector<uint8_t>(flash.begin(), flash.begin() + kCopy1), 0));
  EXPECT_TRUE(Blank_From(flash, kCopy1 + 0x8000));

  // A file that fails its CRC erases nothing.
  std::vector<uint8_t> spoilt = image;
  spoilt[0x200] ^= 1;
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), spoilt));
  run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Protection: Bin_CRC16="));
  EXPECT_EQ(folder_.Flash(), flash);
}

TEST_F(FlashJobsE2E, Clean) {
  Prepare("rom", "CleanFlashOnly=1\n");
  ProcessRun run = folder_.Run({}, "n\n");
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_TRUE(run.Out.ends_with(Banner("=  PD_Clean_Flash_Failed. =\n") + "Return_Value = 0x0\n")) << run.Out;
  EXPECT_EQ(folder_.Flash(), flash_);

  run = folder_.Run({}, "Y\n");
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Enter 'Y' to continue, others to quit... \n  Chip Erase ...\n  Check Empty ...\n"));
  EXPECT_TRUE(run.Out.ends_with(Banner("=   PD_Clean_Flash_Done.  =\n") + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  EXPECT_TRUE(Blank_From(folder_.Flash(), 0));
}

TEST_F(FlashJobsE2E, Dump) {
  Prepare("rom", "FlashDumpOnly=10\n");  // hexadecimal: 16 Mbit
  const ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nPD[1]_Flash_Dump_16M_Bits_Start...\n"));
  EXPECT_TRUE(Contains(run.Out, "    Write_to_File: PDFlash1Dump.bin\n"));
  EXPECT_TRUE(run.Out.ends_with(Banner("=    PD_Flash1_Dump_OK.   =\n") + "Return_Value = 0x1\n")) << run.Out;
  EXPECT_EQ(File("PDFlash1Dump.bin"), flash_);
}

TEST_F(FlashJobsE2E, WholeImageDownload) {
  Prepare("rom", "DownloadImageOnly=1\n");
  const std::vector<uint8_t> image = Noise_Bytes(0x40000, 12);
  ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image));
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nDev[1]_Download_Image_Mode_1_Start...\n  Chip Erase ...\n"));
  EXPECT_TRUE(run.Out.ends_with(Banner("=   Image_Download_PASS.  =\n") + "Return_Value = 0x1\n")) << run.Out;
  const std::vector<uint8_t> flash = folder_.Flash();
  EXPECT_EQ(Slice(flash, 0, 0x40000), image);
  EXPECT_TRUE(Blank_From(flash, 0x40000));

  // An empty image is refused before the chip is erased.
  folder_.Write("fw.bin", "");
  run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Contains(run.Out, "Protection : Image_File_Empty.\n"));
  EXPECT_EQ(folder_.Flash(), flash);
}

// The hub version from the flash: through the run flow's setting, and through /F1. A version is
// a value: ReturnZeroAsOK leaves it as it is (0 and 1 included), and a flash with no hub image is
// a failure.
// Expert mode with the VMM6 and DP chips sharing a blank flash: the VMM6 update writes bank 1,
// which a 1 MB flash answers at 0x50000, where the DP update would put its second slot. On 1 MB
// the update proves the flash too small by the bank written, before its flag: the bank stays
// out of use, the DP slots unwritten, and the run fails. On 2 MB both are written whole.
TEST_F(FlashJobsE2E, SharedChipsOnABlankFlashTooSmall) {
  std::vector<uint8_t> vmm6 = Noise_Bytes(0x50000, 21);
  vmm6[0x4FFF0] = 0x5A;
  vmm6[0x4FFF1] = 0xA5;
  std::vector<uint8_t> dp = Noise_Bytes(0x10000, 22);
  dp[0] = 0x02;
  const uint16_t crc = GetCrc16(dp.data(), static_cast<int32_t>(dp.size() - 2));
  dp[dp.size() - 2] = static_cast<uint8_t>(crc);
  dp[dp.size() - 1] = static_cast<uint8_t>(crc >> 8);
  for (uint32_t size : {0x100000u, 0x200000u}) {
    SCOPED_TRACE(testing::Message() << "flash " << std::hex << size);
    char sim[400];
    std::snprintf(sim, sizeof sim,
                  "[Device1]\nChip=0x0108\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=rom\n"
                  "Flash=device1.bin\nFlashSize=0x%X\nLocation=Port_#0001.Hub_#0001\n",
                  kFwVid, kFwPid, kRomVid, kRomPid, size);
    folder_.Write("sim.ini", sim);
    ASSERT_TRUE(Write_File(folder_.File("device1.bin"), std::vector<uint8_t>(size, 0xFF)));
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), Make_PD_Image(PdImageRecipe{})));
    ASSERT_TRUE(Write_File(folder_.File("vmm6.bin"), vmm6));
    ASSERT_TRUE(Write_File(folder_.File("dp.bin"), dp));
    folder_.Write_Settings("OutputResult=1\nPDVMM6ShareSPI=2\nPDDPShareSPI=2\nDPStrapping=0\nVMM6Bin=vmm6.bin\n"
                           "DP1Bin=dp.bin\n");
    const ProcessRun run = folder_.Run();
    const std::vector<uint8_t> flash = folder_.Flash();
    ASSERT_EQ(flash.size(), size);
    if (size == 0x200000) {
      EXPECT_EQ(run.ExitCode, 1) << run.Out;
      EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
      EXPECT_EQ(Slice(flash, 0x150000, 0x50000), vmm6);
      EXPECT_EQ(Slice(flash, 0x40000, 0x10000), dp);
      EXPECT_EQ(Slice(flash, 0x50000, 0x10000), dp);
      continue;
    }
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
    EXPECT_TRUE(Contains(run.Out, "Protection : Flash_Size_Incefficient_2MB.\n" + Banner("=   VMM6_FW_Update_FAIL.  =\n")))
        << run.Out;
    EXPECT_FALSE(Contains(run.Out, "DP_FW_Update_Start"));
    std::vector<uint8_t> expected(size, 0xFF);
    std::copy(vmm6.begin(), vmm6.end(), expected.begin() + 0x50000);
    expected[0x50000 + 0x4FFF0] = expected[0x50000 + 0x4FFF1] = 0xFF;  // the bank's flag not written
    EXPECT_TRUE(flash == expected);
  }
}

TEST_F(FlashJobsE2E, HubVersionFromTheFlash) {
  struct Case {
    const char* name;
    bool image;
    uint8_t nibble;
    uint16_t version;
    uint32_t result;   // in Result.txt; the exit code keeps its low byte
    const char* tail;  // after the start line of the reader
  } cases[] = {
      {"0612", true, 0x20, 0x0610, 0x612, "    Get_Hub_1_SPI_FW1_Version = 0612\nReturn_Value = 0x612\n"},
      {"0001", true, 0x00, 0x0001, 1, "    Get_Hub_1_SPI_FW1_Version = 0001\nReturn_Value = 0x1\n"},
      {"0000", true, 0x00, 0x0000, 0, "    Get_Hub_1_SPI_FW1_Version = 0000\nReturn_Value = 0x0\n"},
      {"no hub image", false, 0, 0, 1, "HD1_Not_Found\nFailed, Return_Value = 0x1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare("rom", "ReadSPIHubFWOnly=1\nReturnZeroAsOK=1\n");
    if (c.image) {
      Put_Bytes(flash_, 0, Hub_Header(0x45, c.nibble, 0x4000, kHubFwLength, 0xFF));
      Put_Bytes(flash_, 0x4000, Hub_Firmware(0x45, c.version, 0x0BDA, 0x5411, 3));
      ASSERT_TRUE(Write_File(folder_.File("device1.bin"), flash_));
    }
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", c.result);
    const int exitCode = static_cast<int>(c.result & 0xFF);
    ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, exitCode) << run.Out;
    EXPECT_TRUE(run.Out.ends_with(std::string("\n    Hub1_Get_SPI1_Version_Start...\n") + c.tail)) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), result);

    run = folder_.Run({"/F1"});
    EXPECT_EQ(run.ExitCode, exitCode) << run.Out;
    EXPECT_TRUE(run.Out.ends_with(std::string("\n    Hub1_Get_SPI0_Version_Start...\n") + c.tail)) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), result);
    EXPECT_EQ(folder_.Flash(), flash_);
  }
}

class SecondPortE2E : public FlashJobsE2E {
 protected:
  std::vector<uint8_t> flash2_;
  std::vector<uint8_t> image2_;

  void Prepare2(const std::string& settings, uint16_t hubVersion = 0x0433, const std::string& simExtra = "") {
    Prepare("firmware", settings, "Flash2=device2.bin\nFlash2Size=0x80000\n" + simExtra, 0x0107);
    PdImageRecipe recipe;
    recipe.Size = 0xC800;
    recipe.TypeByte = 0x0E;
    recipe.Version[0] = 0x07;
    image2_ = Make_PD_Image(recipe);
    flash2_ = Noise_Bytes(kFlash2Size, 13);
    std::copy(image2_.begin(), image2_.end(), flash2_.begin() + kCopy1);
    Put_Bytes(flash2_, 0, Hub_Header(0x38, 0x00, 0x4000, kHubFwLength, 0xFF));
    Put_Bytes(flash2_, 0x4000, Hub_Firmware(0x38, hubVersion, 0x0BDA, 0x5411, 4));
    ASSERT_TRUE(Write_File(folder_.File("device2.bin"), flash2_));
  }
};

TEST_F(SecondPortE2E, UpdateWritesTheSecondFlash) {
  Prepare2("2ndSPIUpdateOnly=10\n2ndSPIForPD=1\nPD2Bin=fw2.bin\n");
  PdImageRecipe recipe;
  recipe.Size = 0xC800;
  recipe.TypeByte = 0x0E;
  recipe.Version[0] = 0x08;
  const std::vector<uint8_t> image = Make_PD_Image(recipe);
  ASSERT_TRUE(Write_File(folder_.File("fw2.bin"), image));
  const ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "QMPDB_2nd_SPI_Use_Index_2, ForPD=1, ForHub=0\n2nd_SPI_Update_Exe\n"
                                "    Select_QMPDB_2nd_SPI\n"))
      << run.Out;
  EXPECT_TRUE(Contains(run.Out, "    Select_1st_SPI\n    Use_Time = "));
  EXPECT_TRUE(run.Out.ends_with(Banner("=    PD_FW_Update_PASS.   =\n") + "Return_Value = 0x1\n"))
      << run.Out;
  const std::vector<uint8_t> flash2 = File("device2.bin");
  EXPECT_EQ(Slice(flash2, 0x20000, 0xC800), image);
  EXPECT_EQ(Slice(flash2, 0x30000, 0xC800), image);
  // The job runs on the device as the search found it: the first flash is as it was.
  EXPECT_EQ(folder_.Flash(), flash_);
}

TEST_F(SecondPortE2E, VersionBackupAndDump) {
  struct Case {
    const char* settings;
    uint16_t hubVersion;  // of the hub image on the second flash
    uint32_t result;
    const char* label;  // what ReturnZeroAsOK prints before the result
    const char* file;   // holds `size` bytes of the second flash from `from`
    uint32_t from, size;
  } cases[] = {
      // A version that was read is a value: ReturnZeroAsOK does not map it, not even 0 or 1.
      {"2ndSPIReadVerOnly=10\nReturnZeroAsOK=1\n", 0x0433, 0x0E070203, "", nullptr, 0, 0},
      {"2ndSPIReadVerOnly=1\n", 0x0433, 0x0433, "", nullptr, 0, 0},
      {"2ndSPIReadVerOnly=1\nReturnZeroAsOK=1\n", 0x0001, 1, "", nullptr, 0, 0},
      {"2ndSPIReadVerOnly=1\nReturnZeroAsOK=1\n", 0x0000, 0, "", nullptr, 0, 0},
      // A target the port cannot read gives no version: a failure.
      {"2ndSPIReadVerOnly=40\n", 0x0433, 0, "", nullptr, 0, 0},
      {"2ndSPIReadVerOnly=40\nReturnZeroAsOK=1\n", 0x0433, 1, "Failed, ", nullptr, 0, 0},
      {"2ndSPIBackUpOnly=10\n", 0x0433, 1, "", "PDFWBackupAll.bin", 0x20000, 0x20000},
      {"2ndSPIBackUpOnly=10\nReturnZeroAsOK=1\n", 0x0433, 0, "Success, ", "PDFWBackupAll.bin", 0x20000, 0x20000},
      {"2ndSPIDumpOnly=4\n", 0x0433, 1, "", "PDFlash2Dump.bin", 0, kFlash2Size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + std::to_string(c.hubVersion));
    Prepare2(c.settings, c.hubVersion);
    const ProcessRun run = folder_.Run();
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", c.result);
    EXPECT_EQ(folder_.Read("Result.txt"), result) << run.Out;
    EXPECT_EQ(run.ExitCode, static_cast<int>(c.result & 0xFF));
    // The backup and the dump select the first port again before their banner.
    char tail[80];
    std::snprintf(tail, sizeof tail, "%s%sReturn_Value = 0x%X\n",
                  c.file ? "===========================\n" : "    Select_1st_SPI\n", c.label, c.result);
    EXPECT_TRUE(run.Out.ends_with(tail)) << run.Out;
    if (c.file) {
      EXPECT_EQ(File(c.file), Slice(flash2_, c.from, c.size));
    }
    EXPECT_EQ(folder_.Flash(), flash_);
    EXPECT_EQ(File("device2.bin"), flash2_);
  }
}

// A dump whose reads fail keeps the earlier dump, on either flash, stalled or with the device
// gone halfway: the FAIL banner, 0 in Result.txt and as the exit code, and the earlier file as
// it was (it used to be replaced by 0xFF bytes, or part data and part 0xFF).
TEST_F(SecondPortE2E, FailedDumpKeepsTheEarlierFile) {
  struct Case {
    const char* settings;
    const char* fault;
    const char* file;
    const char* fail;
  };
  const Case cases[] = {
      {"FlashDumpOnly=1\n", "FailRequest=spi_read,1\n", "PDFlash1Dump.bin", "=   PD_Flash1_Dump_FAIL.  =\n"},
      {"FlashDumpOnly=1\n", "FailRequest=spi_read,2000,gone\n", "PDFlash1Dump.bin", "=   PD_Flash1_Dump_FAIL.  =\n"},
      {"2ndSPIDumpOnly=4\n", "FailRequest=spi_read,1\n", "PDFlash2Dump.bin", "=   PD_Flash2_Dump_FAIL.  =\n"},
      {"2ndSPIDumpOnly=4\n", "FailRequest=spi_read,2000,gone\n", "PDFlash2Dump.bin", "=   PD_Flash2_Dump_FAIL.  =\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.fault);
    Prepare2(c.settings, 0x0433, c.fault);
    folder_.Write(c.file, "earlier dump");
    const ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
    EXPECT_TRUE(Contains(run.Out, Banner(c.fail))) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "Write_to_File")) << run.Out;
    EXPECT_EQ(folder_.Read(c.file), "earlier dump");
  }
}

TEST_F(SecondPortE2E, SwitchesReadTheSecondFlash) {
  Prepare2("");
  struct Case {
    const char* sw;
    uint32_t result;
    const char* line;
  } cases[] = {
      {"/FS0", 0x0E070203, "    Select_1st_SPI\nReturn_Value = 0xE070203\n"},
      {"/FS1", 0x0433, "    Get_Hub_1_SPI_FW1_Version = 0433\n    Select_1st_SPI\nReturn_Value = 0x433\n"},
      {"/FSD", 0, "Error: UnSupported_2nd_SPI_Target.\n    Select_1st_SPI\nReturn_Value = 0x0\n"},
      {"/FSV", 0, "Error: UnSupported_2nd_SPI_Target.\n    Select_1st_SPI\nReturn_Value = 0x0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    const ProcessRun run = folder_.Run({c.sw});
    EXPECT_TRUE(run.Out.ends_with(c.line)) << run.Out;
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", c.result);
    EXPECT_EQ(folder_.Read("Result.txt"), result);
  }
  EXPECT_EQ(File("device2.bin"), flash2_);
}

TEST_F(FlashJobsE2E, QcMode) {
  struct Case {
    const char* settings;
    const char* ufp;  // UFP status of the device (and further keys of it)
    int exitCode;
    const char* result;
    const char* tail;
  } cases[] = {
      {"QCModeOnly=3\nTargetPDVer=09010203\n", "0x0021", 1, "0x00000001", "QC_Ver_Sts:1\nReturn_Value = 0x1\n"},
      {"QCModeOnly=3\nTargetPDVer=09010204\n", "0x0021", 0, "0x00000000", "QC_Ver_Sts:0\nReturn_Value = 0x0\n"},
      // A pass or fail is mapped, a status is not: not even a status of 1 or 0.
      {"QCModeOnly=3\nTargetPDVer=09010203\nReturnZeroAsOK=1\n", "0x0021", 0, "0x00000000",
       "QC_Ver_Sts:1\nSuccess, Return_Value = 0x0\n"},
      {"QCModeOnly=3\nTargetPDVer=09010204\nReturnZeroAsOK=1\n", "0x0021", 1, "0x00000001",
       "QC_Ver_Sts:0\nFailed, Return_Value = 0x1\n"},
      {"QCModeOnly=4\nReturnZeroAsOK=1\n", "0x0021", 0x21, "0x00000021",
       "\tQC_Mode:\nQC_UFP_Sts:21\nReturn_Value = 0x21\n"},
      {"QCModeOnly=4\nReturnZeroAsOK=1\n", "0x0001", 1, "0x00000001", "\tQC_Mode:\nQC_UFP_Sts:1\nReturn_Value = 0x1\n"},
      {"QCModeOnly=4\nReturnZeroAsOK=1\n", "0x0000", 0, "0x00000000", "\tQC_Mode:\nQC_UFP_Sts:0\nReturn_Value = 0x0\n"},
      {"QCModeOnly=5\n", "0x0021", 0, "0x00000000", "\tQC_Mode:\nQC_Unsupport\nReturn_Value = 0x0\n"},
      // A status byte that fails (the search's sixth and seventh register reads: 0x2CF2, 0x2CF3)
      // leaves no status: 0, never the other byte alone.
      {"QCModeOnly=4\n", "0x1234\nFailRequest=read_reg,6", 0, "0x00000000",
       "Read-Reg 0x2CF2 Fail\n\tQC_Mode:\nQC_UFP_Sts:0\nReturn_Value = 0x0\n"},
      {"QCModeOnly=4\n", "0x1234\nFailRequest=read_reg,7", 0, "0x00000000",
       "Read-Reg 0x2CF3 Fail\n\tQC_Mode:\nQC_UFP_Sts:0\nReturn_Value = 0x0\n"},
      {"QCModeOnly=4\nReturnZeroAsOK=1\n", "0x1234\nFailRequest=read_reg,7", 1, "0x00000001",
       "Read-Reg 0x2CF3 Fail\n\tQC_Mode:\nQC_UFP_Sts:0\nFailed, Return_Value = 0x1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.ufp);
    Prepare("firmware", c.settings, std::string("UfpStatus=") + c.ufp + "\n");
    const ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), c.result);
    EXPECT_TRUE(run.Out.ends_with(c.tail)) << run.Out;
    EXPECT_EQ(folder_.Flash(), flash_);
  }
}

}  // namespace

namespace {

// Two runs at once in one station folder, on two devices of the same IDs: run A stops in the
// middle of its job (its files begun), run B finds A's device held, takes the second one and
// runs to its end; then A goes on. Each run that passes leaves its own device's bytes, and
// neither writes into the other's file.
TEST_F(FlashJobsE2E, TwoRunsInOneFolderKeepTheirOwnFiles) {
  struct Case {
    const char* settings;
    const char* pass;
    std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> files;  // name: flash range
  };
  const Case cases[] = {
      {"BackUpOnly=1\n", "=    PD_FW_Backup_PASS.   =\n",
       {{"PDFWBackup.bin", {kCopy1, 0x8000}}, {"PDFWBackupAll.bin", {kCopy1, 0x20000}}}},
      {"FlashDumpOnly=2\n", "=    PD_Flash1_Dump_OK.   =\n", {{"PDFlash1Dump.bin", {0, 0x40000}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Prepare("firmware", c.settings);
    std::vector<uint8_t> flash[2] = {Noise_Bytes(kFlashSize, 21), Noise_Bytes(kFlashSize, 22)};
    for (int d = 0; d < 2; ++d) {
      PdImageRecipe recipe;
      recipe.Version[2] = static_cast<uint8_t>(0x10 + d);
      const std::vector<uint8_t> image = Make_PD_Image(recipe);
      std::copy(image.begin(), image.end(), flash[d].begin() + kCopy1);
      std::copy(image.begin(), image.end(), flash[d].begin() + kCopy2);
      ASSERT_TRUE(Write_File(folder_.File("device" + std::to_string(d + 1) + ".bin"), flash[d]));
    }
    auto holds = [&](int d) {
      for (const auto& [name, range] : c.files)
        if (File(name) != Slice(flash[d], range.first, range.second)) return false;
      return true;
    };
    folder_.Write_Sim_Devices(2, "firmware", "FailRequest=spi_read,300,stop\n");
    ProcessRun b;
    bool bHeldItsOwn = false;
    const ProcessRun a = folder_.Run_Stopped(SIGCONT, {}, [&] {
      folder_.Write_Sim_Devices(2, "firmware");  // B runs without the stop
      b = folder_.Run();
      bHeldItsOwn = holds(1);
    });
    ASSERT_TRUE(a.Stopped) << a.Out;
    EXPECT_TRUE(b.Out.ends_with(Banner(c.pass) + "Return_Value = 0x1\n")) << b.Out;
    EXPECT_TRUE(bHeldItsOwn);
    EXPECT_TRUE(a.Out.ends_with(Banner(c.pass) + "Return_Value = 0x1\n")) << a.Out;
    EXPECT_TRUE(holds(0));
    EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  }
}

}  // namespace
