/*
 * Tests the SPI flash helpers against a simulated device held by the TransportBench fixture. Each
 * test calls a helper with the handle from H(), then checks three things: the device's request log
 * from Log(), the printed text from Out(), and the simulated flash bytes and status registers.
 * Out() hands over only text printed since the last call, so a bare Out() throws away earlier
 * lines. Faults are set before the call, either with Fail_Nth, which fails the n-th later request
 * of a kind, or with the flash's Faults flags. Tests that loop over cases call Restart first so
 * each case starts on a newly described device.
 */
#include <cstring>
#include <functional>
#include <sstream>

#include "base/settings.h"
#include "flash/spi_flash.h"
#include "transport_fixture.h"

namespace {

using sim::Outcome;
using sim::RequestKind;

// Closing banners printed after a failed erase check or a failed write check. Each failure output
// in this file is expected to end with one of them.
const char kSeFail[] = "\n=======================\n=   SeRdCmp_FAIL.   =\n=======================\n\n";
const char kWrFail[] = "\n=======================\n=    WrRdCmp_FAIL.    =\n=======================\n\n";
// Carriage return, spaces, carriage return. It blanks the progress line, and a write with
// read-back prints it once after writing and once after checking, even when not verbose.
const char kClear[] = "\r                    \r";

// Only the log lines of one kind of request.
std::string Lines_Of(const std::string& log, const std::string& kind) {
  // Keeps a line only when it starts with the kind followed by a space. The space keeps "spi_read"
  // from also matching "spi_read_status" lines.
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind(kind + " ", 0) == 0) out += line + "\n";
  return out;
}

// ---- Single requests ----

struct SingleCase {
  const char* name;
  // Runs one helper on the given handle and returns its 1 or 0 result.
  std::function<int(WINUSB_INTERFACE_HANDLE)> call;
  RequestKind kind;
  const char* log;
  // The exact text printed when the request fails.
  const char* failLine;
  uint64_t waitAfterUs;  // the pause after the request, kept on failure too
};

// Receive buffer shared by the read cases. It is zeroed before each case so the offset check sees
// only bytes the call wrote.
uint8_t g_buf[64];
// Source bytes for the WriteData case. It sends from index 1, so the log shows 34 56 78.
const uint8_t kPage[4] = {0x12, 0x34, 0x56, 0x78};

// Each log line shows the value and index fields of the request. Example: SPI_Read_Data at
// 0x123456 with command 0x03 gives value 5603 (low address byte, then command) and index 1234
// (address >> 8). Lines marked < carry data back from the flash, and lines marked > send data to
// it.
const SingleCase kSingles[] = {
    {"ReadStatus", [](auto h) { return SPI_Read_Status(h, 0x05, 1, g_buf); }, RequestKind::SpiReadStatus,
     "spi_read_status C0 C2 0005 0000 0001 < 00\n", "Read_Status_FAIL\n", 0},
    {"ReadData", [](auto h) { return SPI_Read_Data(h, 0x03, 0x123456, 2, 4, g_buf); }, RequestKind::SpiRead,
     "spi_read C0 C4 5603 1234 0004 < 01 02 03 04\n", "Read_Data_FAIL\n", 0},
    {"ChipErase", [](auto h) { return SPI_Chip_Erase(h, 0xC7); }, RequestKind::SpiChipErase,
     "spi_chip_erase 40 D1 00C7 0000 0000\n", "Chip_Erase_FAIL\n", 0},
    {"SectorErase", [](auto h) { return SPI_Sector_Erase(h, 0x20, 0x14F000); }, RequestKind::SpiSectorErase,
     "spi_sector_erase 40 D2 0020 14F0 0000\n", "Sector_Erase_FAIL\n", 0},
    {"WriteEnable", [](auto h) { return SPI_Write_Enable(h, 0x06); }, RequestKind::SpiCommand,
     "spi_command 40 D4 0006 0000 0000\n", "Write_Enable_FAIL\n", 0},
    {"WriteStatusCmd", [](auto h) { return SPI_Write_Status_Cmd(h, 0x01, 0x9C); }, RequestKind::SpiWriteStatus,
     "spi_write_status 40 D8 9C01 0000 0000\n", "Write_Status_FAIL\n", 100000},
    {"WriteData", [](auto h) { return SPI_Write_Data(h, 0x02, 0x0ABCDE, 1, 3, kPage); }, RequestKind::SpiPageProgram,
     "spi_page_program 40 DC DE02 0ABC 0003 > 34 56 78\n", "Write_Data_FAIL\n", 5000},
};

class Singles : public TransportBench, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(Singles, EncodingFailureLineAndPause) {
  const SingleCase& c = GetParam();
  // Seeds the four flash bytes at 0x123456 with 1 to 4, so the ReadData case reads back "01 02 03
  // 04".
  for (int i = 0; i < 4; ++i) FlashBytes()[0x123456 + i] = static_cast<uint8_t>(i + 1);
  std::memset(g_buf, 0, sizeof g_buf);
  EXPECT_EQ(c.call(H()), 1);
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(Out(), "");
  if (c.kind == RequestKind::SpiRead) {
    EXPECT_EQ(g_buf[2], 0x01);  // lands at the offset
  }

  // Fails the next request of this case's kind.
  Fail_Nth(c.kind, 1);
  uint64_t t0 = Clock_Now_Us();
  EXPECT_EQ(c.call(H()), 0);
  // Even a failed request takes at least 1 ms, plus the case's pause afterwards. The
  // WriteStatusCmd case therefore takes at least 101000 µs.
  EXPECT_GE(Clock_Now_Us() - t0, 1000 + c.waitAfterUs);
  EXPECT_EQ(Out(), c.failLine);
}

// Names each instance after its case, for example Spi/Singles.ReadStatus.
INSTANTIATE_TEST_SUITE_P(Spi, Singles, ::testing::ValuesIn(kSingles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportBench, PageProgramOfMoreThan64BytesIsRefused) {
  uint8_t data[65] = {};
  // A 65-byte page is refused before any request is made, which is why the log stays empty.
  EXPECT_EQ(SPI_Write_Data(H(), 0x02, 0, 0, 65, data), 0);
  EXPECT_EQ(Out(), "Write_Data_FAIL\n");
  EXPECT_EQ(Log(), "");
}

// ---- Waiting for the flash ----

TEST_F(TransportBench, WaitReadyNeedsTwoReadyReadsInARow) {
  // An already ready flash still costs two status reads, because two ready reads in a row are
  // needed.
  EXPECT_EQ(SPI_Wait_Ready(H(), 0x05, 0), 1);
  EXPECT_EQ(Count(RequestKind::SpiReadStatus), 2u);
  EXPECT_EQ(Out(), "");

  // Busy for four reads (1 ms before each, 5 ms pause after), then ready.
  Dev().Flash_At(0).BusyUntilUs = Clock_Now_Us() + 22000;
  EXPECT_EQ(SPI_Wait_Ready(H(), 0x05, 0), 1);
  // This call makes six reads: four busy, then the two ready reads in a row.
  EXPECT_EQ(Count(RequestKind::SpiReadStatus), 2u + 6u);
  EXPECT_EQ(Out(), "  Wait_Cnt = 5, Sts = 0\n");

  // The slow form pauses 500 ms between reads.
  uint64_t t0 = Clock_Now_Us();
  EXPECT_EQ(SPI_Wait_Ready(H(), 0x05, 1), 1);
  // Two reads at about 1 ms each plus one 500 ms pause give the 502 ms lower bound.
  EXPECT_GE(Clock_Now_Us() - t0, 502000u);
  EXPECT_LT(Clock_Now_Us() - t0, 510000u);
}

TEST_F(TransportBench, WaitReadyGivesUpAfter200PausesOrAFailedRead) {
  Dev().Flash_At(0).Faults.StuckBusy = true;
  // The flash never leaves busy, so the wait stops after 200 reads and prints the last status.
  EXPECT_EQ(SPI_Wait_Ready(H(), 0x05, 0), 0);
  EXPECT_EQ(Count(RequestKind::SpiReadStatus), 200u);
  EXPECT_EQ(Out(), "  Wait_Cnt = 200, Sts = 3\n");

  Dev().Flash_At(0).Faults.StuckBusy = false;
  // Fail_Nth counts from the moment it is set. The second read of this call fails, the wait stops
  // at once, and only two reads are added to the 200.
  Fail_Nth(RequestKind::SpiReadStatus, 2);
  EXPECT_EQ(SPI_Wait_Ready(H(), 0x05, 0), 0);
  EXPECT_EQ(Out(), "Read_Status_FAIL\n  Wait_Cmd_Fail\n");
  EXPECT_EQ(Count(RequestKind::SpiReadStatus), 202u);
}

// ---- Status register write ----

TEST_F(TransportBench, WriteStatusLiftsTheProtection) {
  Dev().Flash_At(0).Status1 = 0x1C;
  // Arguments are the handle, the command-table row, the wanted status value and a verbose flag.
  // With the flag set, the Do_SPI_Write_Status and SPI_Status_n lines are printed.
  EXPECT_EQ(SPI_Write_Status(H(), 0, 0, 1), 1);
  EXPECT_EQ(Dev().Flash_At(0).Status1, 0x00);
  EXPECT_EQ(Log(),
            "spi_command 40 D4 0006 0000 0000\n"
            "spi_write_status 40 D8 0001 0000 0000\n"
            "spi_read_status C0 C2 0005 0000 0001 < 00\n");
  // Protection bits 0x1C are gone after one attempt: write enable, then status write, then
  // read-back.
  EXPECT_EQ(Out(), "    Do_SPI_Write_Status_0x00\n    SPI_Status_0 = 0x00\n");
}

// A flash that keeps its old status has not been written, even though every read worked.
TEST_F(TransportBench, WriteStatusThatNeverReadsBackFailsAfterThreeAttempts) {
  Dev().Flash_At(0).Status1 = 0x1C;
  // Each attempt still sends its status write (three in all), but without an enabled write the
  // simulated flash keeps 0x1C. After three mismatching read-backs the call returns 0.
  for (uint32_t n = 1; n <= 3; ++n) Fail_Nth(RequestKind::SpiCommand, n);
  EXPECT_EQ(SPI_Write_Status(H(), 0, 0, 1), 0);
  EXPECT_EQ(Out(),
            "    Do_SPI_Write_Status_0x00\n"
            "Write_Enable_FAIL\n    SPI_Status_0 = 0x1C\n"
            "Write_Enable_FAIL\n    SPI_Status_1 = 0x1C\n"
            "Write_Enable_FAIL\n    SPI_Status_2 = 0x1C\n");
  EXPECT_EQ(Count(RequestKind::SpiWriteStatus), 3u);
  EXPECT_EQ(Dev().Flash_At(0).Status1, 0x1C);
}

TEST_F(TransportBench, WriteStatusFailedReadNeverPassesForThePresetValue) {
  // The status byte is preset to 3 before each read; a failed read must not match a value of 3.
  for (uint32_t n = 1; n <= 3; ++n) Fail_Nth(RequestKind::SpiReadStatus, n);
  EXPECT_EQ(SPI_Write_Status(H(), 0, 0x03, 0), 0);
  // All three read-backs fail, and no attempt counts as a match for the wanted value 3.
  EXPECT_EQ(Out(), "Read_Status_FAIL\nRead_Status_FAIL\nRead_Status_FAIL\n");
}

struct FlashTypeCase {
  const char* name;
  // type sets SPIFlashType and volatileEnable sets VolatileSRWrEn, both before the call. row
  // selects the command-table row.
  uint8_t type, volatileEnable, row;
  const char* firstAttempt;  // the log of the first attempt, up to the status read
  const char* verbose;
};

// Type 10 sends 0xAA and 0x55 before the usual 0x06 enable. The volatile-enable flag sends 0x50
// instead of 0x06. Row 7 follows the 0x06 enable with a status-write request whose value field is
// 0050.
const FlashTypeCase kFlashTypes[] = {
    {"Type10", 10, 0, 0,
     "spi_command 40 D4 00AA 0000 0000\nspi_command 40 D4 0055 0000 0000\nspi_command 40 D4 0006 0000 0000\n"
     "spi_write_status 40 D8 0001 0000 0000\n",
     "    Do_SPI_Write_Status_0x00\n    W25X_Additional_WriteEN_0xAA_0x55\n    SPI_Status_0 = 0x00\n"},
    {"VolatileEnable", 0, 1, 0, "spi_command 40 D4 0050 0000 0000\nspi_write_status 40 D8 0001 0000 0000\n",
     "    Do_SPI_Write_Status_0x00\n    SPI_Status_0 = 0x00\n"},
    {"Row7", 0, 0, 7,
     "spi_command 40 D4 0006 0000 0000\nspi_write_status 40 D8 0050 0000 0000\nspi_write_status 40 D8 0001 0000 0000\n",
     "    Do_SPI_Write_Status_0x00\n    SST_Special_SPI_WriteEN_0x50\n    SPI_Status_0 = 0x00\n"},
};

class FlashTypes : public TransportBench, public ::testing::WithParamInterface<FlashTypeCase> {};

TEST_P(FlashTypes, ExtraStepsOfEachAttempt) {
  const FlashTypeCase& c = GetParam();
  SPIFlashType = c.type;
  VolatileSRWrEn = c.volatileEnable;
  Dev().Flash_At(0).Status1 = 0x1C;
  EXPECT_EQ(SPI_Write_Status(H(), c.row, 0, 1), 1);
  // Every case ends its first attempt with the same status read, which shows the flash now reads
  // 00.
  EXPECT_EQ(Log(), std::string(c.firstAttempt) + "spi_read_status C0 C2 0005 0000 0001 < 00\n");
  EXPECT_EQ(Out(), c.verbose);
  EXPECT_EQ(Dev().Flash_At(0).Status1, 0x00);
}

INSTANTIATE_TEST_SUITE_P(Spi, FlashTypes, ::testing::ValuesIn(kFlashTypes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportBench, WriteStatusType14ClearsStatusRegister2) {
  SPIFlashType = 14;
  Dev().Flash_At(0).Status2 = 0x42;
  // For type 14, status register 2 is read with 0x35. When it is non-zero, it is written with 0x31
  // and read again, after the 0050 and 0001 status writes of register 1.
  EXPECT_EQ(SPI_Write_Status(H(), 0, 0, 0), 1);
  EXPECT_EQ(Out(), "    StatusReg2 = 0x42\n    Write_StatusReg2_To_0x00\n    StatusReg2 = 0x00\n");
  EXPECT_EQ(Lines_Of(Log(), "spi_write_status"),
            "spi_write_status 40 D8 0050 0000 0000\nspi_write_status 40 D8 0001 0000 0000\n"
            "spi_write_status 40 D8 0031 0000 0000\n");
  EXPECT_EQ(Dev().Flash_At(0).Status2, 0x00);

  // Nothing to clear: one read of status register 2.
  Dev().Clear_Log();
  // Register 2 already reads 0x00, so the only reads are one of register 1 (0x05) and one of
  // register 2 (0x35), and no 0x31 write is sent.
  EXPECT_EQ(SPI_Write_Status(H(), 0, 0, 0), 1);
  EXPECT_EQ(Out(), "    StatusReg2 = 0x00\n");
  EXPECT_EQ(Lines_Of(Log(), "spi_read_status"),
            "spi_read_status C0 C2 0005 0000 0001 < 00\nspi_read_status C0 C2 0035 0000 0001 < 00\n");
}

TEST_F(TransportBench, WriteStatusType14NeedsBothRegistersToReadBack) {
  SPIFlashType = 14;
  struct {
    const char* name;
    uint8_t status1, status2;
    std::function<void(TransportBench&)> fault;
  } cases[] = {
      // The second read of register 2 fails.
      {"sr2 read-back fails", 0x00, 0x42,
       [](TransportBench& b) { b.Fail_Nth(RequestKind::SpiReadStatus, 3); }},
      // Register 2 keeps its bits: its write enable never reaches the flash.
      {"sr2 unchanged", 0x00, 0x42, [](TransportBench& b) { b.Fail_Nth(RequestKind::SpiCommand, 2); }},
      // Register 1 never takes the value (two status writes per attempt), register 2 is fine.
      {"sr1 unchanged", 0x1C, 0x00,
       [](TransportBench& b) {
         // Register 1 gets two status writes per attempt, so failing the first six covers all
         // three attempts.
         for (uint32_t n = 1; n <= 6; ++n) b.Fail_Nth(RequestKind::SpiWriteStatus, n);
       }},
  };
  for (const auto& c : cases) {
    // A fresh device for each case, so faults and registers from the previous case are not carried
    // over.
    Restart(Device_Text("FlashSize=0x40000\n"));
    SPIFlashType = 14;
    Dev().Flash_At(0).Status1 = c.status1;
    Dev().Flash_At(0).Status2 = c.status2;
    c.fault(*this);
    EXPECT_EQ(SPI_Write_Status(H(), 0, 0, 0), 0) << c.name;
    // Throws away this case's printed lines so they don't collect across the loop.
    Out();
  }
}

// ---- Sector erase with blank check ----

class Flash : public TransportBench {
 protected:
  // A 0x40000-byte simulated flash for every test of this fixture.
  void SetUp() override { Start(Device_Text("FlashSize=0x40000\n")); }
  // Writes straight into the simulated flash bytes without any request, so the log doesn't show
  // it.
  void Fill(uint32_t from, uint32_t length, uint8_t value) {
    std::fill(FlashBytes().begin() + from, FlashBytes().begin() + from + length, value);
  }
};

TEST_F(Flash, SectorEraseClearsTheSectorAndChecksIt) {
  Fill(0x2000, 0x3000, 0x5A);
  // Erasing at 0x3000 clears just 0x3000 to 0x3FFF to 0xFF, and the 0x5A bytes on either side
  // stay. The flag of 1 prints the PASS line.
  EXPECT_EQ(SPI_SectorErase_ReadCompare(H(), 0, 0x3000, 1), 1);
  EXPECT_EQ(Out(), "    =   SeRdCmp_PASS.   =\n");
  for (uint32_t a = 0x2000; a < 0x5000; ++a)
    ASSERT_EQ(FlashBytes()[a], a >= 0x3000 && a < 0x4000 ? 0xFF : 0x5A) << std::hex << a;
  std::string log = Log();
  // Before the first status poll the log holds only the write enable and the erase. The erase's
  // value 0020 is the command and its index 0030 is address >> 8.
  EXPECT_EQ(log.substr(0, log.find("spi_read_status")),
            "spi_command 40 D4 0006 0000 0000\nspi_sector_erase 40 D2 0020 0030 0000\n");
  // The read lines hold exactly one read: 0x20 bytes (32) from 0x3000, all FF.
  EXPECT_EQ(Lines_Of(log, "spi_read"), "spi_read C0 C4 0003 0030 0020 <" + [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += " FF";
    return s;
  }() + "\n");
}

TEST_F(Flash, SectorEraseFailures) {
  struct {
    const char* name;
    std::function<void(Flash&)> fault;
    const char* out;
  } cases[] = {
      {"unerased byte",
       [](Flash& f) {
         auto& faults = f.Dev().Flash_At(0).Faults;
         faults.UnerasedByte = true;
         faults.UnerasedAddress = 0x3005;
         faults.UnerasedValue = 0x7F;
       },
       "  Compare_Data_Error_at_003005, Tx_FF != Rx_7F\nSeRdCmp_Cmp_Error\n"},
      // Protected: nothing is erased, only the first bad byte is named.
      {"protected", [](Flash& f) { f.Dev().Flash_At(0).Status1 = 0x1C; },
       "  Compare_Data_Error_at_003000, Tx_FF != Rx_5A\nSeRdCmp_Cmp_Error\n"},
      {"write enable", [](Flash& f) { f.Fail_Nth(RequestKind::SpiCommand, 1); }, "Write_Enable_FAIL\n"},
      {"erase request", [](Flash& f) { f.Fail_Nth(RequestKind::SpiSectorErase, 1); }, "Sector_Erase_FAIL\n"},
      {"status read", [](Flash& f) { f.Fail_Nth(RequestKind::SpiReadStatus, 1); },
       "Read_Status_FAIL\n  Wait_Cmd_Fail\nSeRdCmp_Wait_Fail\n"},
      {"stuck busy", [](Flash& f) { f.Dev().Flash_At(0).Faults.StuckBusy = true; },
       "  Wait_Cnt = 200, Sts = 3\nSeRdCmp_Wait_Fail\n"},
      {"read", [](Flash& f) { f.Fail_Nth(RequestKind::SpiRead, 1); }, "Read_Data_FAIL\nSeRdCmp_Rd_Error\n"},
  };
  for (const auto& c : cases) {
    Restart(Device_Text("FlashSize=0x40000\n"));
    // Every case starts with a sector full of 0x5A, so a skipped erase shows up as a 0x5A byte.
    Fill(0x3000, 0x1000, 0x5A);
    c.fault(*this);
    EXPECT_EQ(SPI_SectorErase_ReadCompare(H(), 0, 0x3000, 1), 0) << c.name;
    EXPECT_EQ(Out(), std::string(c.out) + kSeFail) << c.name;
  }
}

// ---- Write with read-back ----

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Byte i is seed + 7·i, wrapped to 8 bits. For seed 1, byte 10 is 1 + 70 = 0x47.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(Flash, WriteInPagesOf64AndReadBack) {
  auto data = Pattern(110, 1);
  // Writes data[10..109] to 0x1000 with verbose 0. The 100 bytes go as one 64-byte page and one
  // 36-byte (0x24) page at 0x1040, which is why the second page's value field is 4002.
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x1000, 10, 100, data.data(), 0), 1);
  EXPECT_EQ(0, std::memcmp(&FlashBytes()[0x1000], data.data() + 10, 100));
  // The byte just past the written range is untouched and still erased.
  EXPECT_EQ(FlashBytes()[0x1000 + 100], 0xFF);
  EXPECT_EQ(Out(), std::string(kClear) + kClear);
  std::string log = Log();
  std::string pages = Lines_Of(log, "spi_page_program");
  EXPECT_EQ(pages.substr(0, 33), "spi_page_program 40 DC 0002 0010 ");
  EXPECT_NE(pages.find("\nspi_page_program 40 DC 4002 0010 0024 >"), std::string::npos) << pages;
  EXPECT_EQ(Count(RequestKind::SpiPageProgram), 2u);
  std::string reads = Lines_Of(log, "spi_read");
  EXPECT_EQ(reads.substr(0, 32), "spi_read C0 C4 0003 0010 0040 < ");
  EXPECT_NE(reads.find("\nspi_read C0 C4 4003 0010 0024 <"), std::string::npos) << reads;
  EXPECT_EQ(Count(RequestKind::SpiRead), 2u);
  // Each page gets its own write enable before it is programmed.
  EXPECT_EQ(Count(RequestKind::SpiCommand), 2u);  // one write enable per page
}

TEST_F(Flash, WriteProgressAndTraceLines) {
  auto data = Pattern(8192, 3);
  // Verbose mode prints one TxDataBuf line per 4096 bytes, holding its first four bytes, and a
  // percentage after each block. With 8192 bytes that makes two blocks, 50% then 100%, for writing
  // and again for checking.
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x10000, 0, 8192, data.data(), 1), 1);
  char tx[2][64];
  std::snprintf(tx[0], sizeof tx[0], "    TxDataBuf[0x010000]: %02X,%02X,%02X,%02X\n", data[0], data[1], data[2], data[3]);
  std::snprintf(tx[1], sizeof tx[1], "    TxDataBuf[0x011000]: %02X,%02X,%02X,%02X\n", data[4096], data[4097],
                data[4098], data[4099]);
  EXPECT_EQ(Out(), std::string(tx[0]) + "\r    Writing...50%" + tx[1] + "\r    Writing...100%" + kClear +
                       "\r    Checking...50%\r    Checking...100%" + kClear + "    =    WrRdCmp_PASS.    =\n");
}

TEST_F(Flash, WriteTraceNeverReadsPastTheData) {
  const uint8_t one = 0x42;
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x2000, 0, 1, &one, 1), 1);
  // Trace positions past the one-byte length show as FF rather than reading outside the data.
  EXPECT_EQ(Out(), std::string("    TxDataBuf[0x002000]: 42,FF,FF,FF\n") + kClear + kClear +
                       "    =    WrRdCmp_PASS.    =\n");
}

TEST_F(Flash, WriteLengthLimits) {
  std::vector<uint8_t> data(SpiWriteCompareMax + 1, 0);
  // One byte over SpiWriteCompareMax is refused before any request, with its own message.
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0, 0, SpiWriteCompareMax + 1, data.data(), 1), 0);
  EXPECT_EQ(Out(), "WrRdCmp_Length_Over.\n");
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0, 0, 0, data.data(), 1), 0);
  // A zero-length write sends nothing, passes through both progress clears, and is still reported
  // as a compare error.
  EXPECT_EQ(Out(), std::string(kClear) + kClear + "WrRdCmp_Cmp_Error\n" + kWrFail);
  EXPECT_EQ(Log(), "");
}

TEST_F(Flash, WriteNamesTheFirstDifferenceAndOnePer4096) {
  // Programming only clears bits: over bytes of 0x00 nothing of the pattern sticks.
  Fill(0x4000, 0x2000, 0x00);
  std::vector<uint8_t> data(0x2000, 0xA5);
  // Each of the 0x2000 bytes differs. Only the first difference of each 4096-byte block is
  // printed, so 0x4000 and 0x5000 are named.
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x4000, 0, 0x2000, data.data(), 0), 0);
  std::string out = Out();
  std::string tail = "  Compare_Error_at_SPI_004000, Tx_A5 != Rx_00\n  Compare_Error_at_SPI_005000, Tx_A5 != Rx_00\n"
                     "WrRdCmp_Cmp_Error\n" + std::string(kWrFail);
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(Flash, WriteFailures) {
  struct {
    const char* name;
    std::function<void(Flash&)> fault;
    const char* out;
  } cases[] = {
      {"corrupt read-back",
       [](Flash& f) {
         auto& faults = f.Dev().Flash_At(0).Faults;
         faults.CorruptRead = true;
         faults.CorruptAddress = 0x100A;
         // Bit 0 of the byte at 0x100A flips on read-back, so byte 10, 0x47, reads as 0x46.
         faults.CorruptMask = 0x01;
       },
       "\r                    \r\r                    \r  Compare_Error_at_SPI_00100A, Tx_47 != Rx_46\nWrRdCmp_Cmp_Error\n"},
      {"write enable", [](Flash& f) { f.Fail_Nth(RequestKind::SpiCommand, 2); }, "Write_Enable_FAIL\n"},
      // The write enable latch stays set, so the wait runs out before the failure is named.
      {"page program", [](Flash& f) { f.Fail_Nth(RequestKind::SpiPageProgram, 1); },
       "Write_Data_FAIL\n  Wait_Cnt = 200, Sts = 2\nWrRdCmp_Wr_Error\n"},
      {"stuck busy", [](Flash& f) { f.Dev().Flash_At(0).Faults.StuckBusy = true; },
       "  Wait_Cnt = 200, Sts = 3\nWrRdCmp_Wt_Error\n"},
      {"read-back", [](Flash& f) { f.Fail_Nth(RequestKind::SpiRead, 2); },
       "\r                    \rRead_Data_FAIL\nWrRdCmp_Rd_Error\n"},
  };
  for (const auto& c : cases) {
    Restart(Device_Text("FlashSize=0x40000\n"));
    auto data = Pattern(100, 1);  // byte 10 is 0x47
    c.fault(*this);
    EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x1000, 0, 100, data.data(), 0), 0) << c.name;
    EXPECT_EQ(Out(), std::string(c.out) + kWrFail) << c.name;
  }
}

// Lift the protection, erase, write: the order every flow follows.
TEST_F(Flash, ProtectedFlashTakesDataOnceUnprotected) {
  Dev().Flash_At(0).Status1 = 0x1C;
  Fill(0x8000, 0x1000, 0x00);
  auto data = Pattern(256, 9);
  // With protection bits set, the write fails over the 0x00 bytes. Its output is thrown away.
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x8000, 0, 256, data.data(), 0), 0);
  Out();
  EXPECT_EQ(SPI_Write_Status(H(), 0, 0, 0), 1);
  EXPECT_EQ(SPI_SectorErase_ReadCompare(H(), 0, 0x8000, 0), 1);
  EXPECT_EQ(SPI_Write_ReadCompare(H(), 0, 0x8000, 0, 256, data.data(), 0), 1);
  EXPECT_EQ(0, std::memcmp(&FlashBytes()[0x8000], data.data(), 256));
  // The sector erase left 0x8100 at 0xFF, and the 256-byte write stopped short of it.
  EXPECT_EQ(FlashBytes()[0x8100], 0xFF);
}

TEST_F(Flash, RowOutOfTableSendsNothing) {
  uint8_t b = 0;
  // SPI_COMMAND_ROWS is one past the last row. Every helper returns 0 for it before sending
  // anything.
  EXPECT_EQ(SPI_Write_Status(H(), SPI_COMMAND_ROWS, 0, 1), 0);
  EXPECT_EQ(SPI_SectorErase_ReadCompare(H(), SPI_COMMAND_ROWS, 0, 1), 0);
  EXPECT_EQ(SPI_Write_ReadCompare(H(), SPI_COMMAND_ROWS, 0, 0, 1, &b, 1), 0);
  EXPECT_EQ(Log(), "");
}

}  // namespace
