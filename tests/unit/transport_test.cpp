/*
 * Tests the transport layer against a simulated device reached through the TransportBench fixture.
 * H() is the handle the requests go to, Dev() the simulated chip, Log() the requests it received,
 * Out() the printed text, and Fail_Nth and Count inject and count failed requests. The tests cover
 * request encoding, trace and failure lines, block-size limits, read-modify-write and polling
 * helpers, flash reads through the SPI master registers, 1 ms pacing on the virtual clock, and
 * enumeration and open. Enumeration tests check that no handle or allocation outlives a call.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "protocol/register_map.h"
#include "base/settings.h"
#include "transport_fixture.h"
#include "transport/vendor_request.h"
#include "win32/setupapi.h"
#include "win32/win_file.h"
#include "win32/winusb.h"

namespace {

using sim::Outcome;
using sim::RequestKind;

// ---- Request encoding, trace lines and failure lines ----

struct RequestCase {
  const char* name;
  // Lambdas that ignore verbose have an empty trace, so their verbose call must print nothing.
  std::function<int(WINUSB_INTERFACE_HANDLE, uint8_t verbose)> call;
  RequestKind kind;      // the request the call sends, failed for the failure form
  const char* log;       // the request log of the successful call
  const char* trace;     // printed with verbose
  const char* failLine;  // printed when the request fails
};

// Shared destination of the read calls, 32 bytes for the largest block. It is filled with 0xEE
// before each forced failure to show that a failed call leaves it unchanged.
uint8_t g_out[32];
// The descending block write puts these bytes at falling addresses: 0x11 at 0x1236, down to 0x33
// at 0x1234.
const uint8_t kData3[3] = {0x11, 0x22, 0x33};
uint8_t g_i2c[3] = {0x82, 0x01, 0x02};  // the expander on the bus, its output register

// Log lines read: direction (C0 in, 40 out), request, wValue, wIndex, wLength, then data. For
// register 0x1234, wValue 3401 is the low address byte 0x34 followed by the code 01, and wIndex
// 0012 is the high byte. Descending forms name their top address, 0x1236, giving 3605 and 3606. A
// null log skips the log check.
const RequestCase kRequests[] = {
    {"ReadReg", [](auto h, uint8_t v) { return Read_Reg(h, 0x1234, g_out, v); }, RequestKind::ReadReg,
     "read_reg C0 E0 3401 0012 0001 < 5A\n", "    Read-Reg 0x1234 = 0x5A\n", "Read-Reg 0x1234 Fail\n"},
    {"WriteReg", [](auto h, uint8_t v) { return Write_Reg(h, 0x1234, 0xA5, v); }, RequestKind::WriteReg,
     "write_reg 40 E0 3402 0012 0001 > A5\n", "    Write-Reg 0x1234 = 0xA5\n", "Write-Reg 0x1234  Fail\n"},
    {"ReadBlock", [](auto h, uint8_t v) { return Read_Reg_Block(h, 0x1234, g_out, 3, v); }, RequestKind::ReadBlock,
     "read_block C0 E0 3403 0012 0003 < 5A 6B 7C\n",
     "    Read-reg [0x1234] = 0x5A\n    Read-reg [0x1235] = 0x6B\n    Read-reg [0x1236] = 0x7C\n",
     "Read-Reg [0x1234] Fail\n"},
    {"ReadBlockDesc", [](auto h, uint8_t v) { return Read_Reg_Block_Desc(h, 0x1236, g_out, 3, v); },
     RequestKind::ReadBlockDesc, "read_block_desc C0 E0 3605 0012 0003 < 7C 6B 5A\n",
     "    Read-reg [0x1236] = 0x7C\n    Read-reg [0x1235] = 0x6B\n    Read-reg [0x1234] = 0x5A\n",
     "Read-reg [0x1236] Fail\n"},
    {"WriteBlock", [](auto h, uint8_t v) { return Write_Reg_Block(h, 0x1234, kData3, 3, v); }, RequestKind::WriteBlock,
     "write_block 40 E0 3404 0012 0003 > 11 22 33\n",
     "    Write-reg_[0x1234] = 0x11\n    Write-reg_[0x1235] = 0x22\n    Write-reg_[0x1236] = 0x33\n",
     "Write-reg_[0x1234] Fail\n"},
    {"WriteBlockDesc", [](auto h, uint8_t v) { return Write_Reg_Block_Desc(h, 0x1236, kData3, 3, v); },
     RequestKind::WriteBlockDesc, "write_block_desc 40 E0 3606 0012 0003 > 11 22 33\n",
     "    Write-reg_[0x1236] = 0x11\n    Write-reg_[0x1235] = 0x22\n    Write-reg_[0x1234] = 0x33\n",
     "Write-reg_[0x1236] Fail\n"},
    {"VdrSelectRom", [](auto h, uint8_t v) { return VDR_Write(h, 0xA0, v); }, RequestKind::SelectRom,
     "select_rom 40 A0 0000 0000 0000\n", "    VDR-Write 0xA0\n", "VDR-Write 0xA0 Fail\n"},
    {"I2cWrite", [](auto h, uint8_t) { return I2C_WriteCmd(h, 0xB2, 3, g_i2c); }, RequestKind::I2cWrite,
     "i2c_write 40 B2 0000 0000 0003 > 82 01 02\n", "", "I2C-WriteCmd B2 Fail\n"},
    {"TaskStatus", [](auto h, uint8_t) { return Read_TaskStatus(h, 2, g_out); }, RequestKind::TaskStatus,
     nullptr, "", "Read_TaskStatus_FAIL\n"},
};

class Requests : public TransportBench, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, EncodingTraceAndFailure) {
  const RequestCase& c = GetParam();
  // Seeding three registers makes ascending reads return 5A 6B 7C and descending reads return 7C
  // 6B 5A.
  Dev().Set_Reg(0x1234, 0x5A);
  Dev().Set_Reg(0x1235, 0x6B);
  Dev().Set_Reg(0x1236, 0x7C);

  // With verbose 0 the request is still logged, but nothing is printed.
  EXPECT_EQ(c.call(H(), 0), 1);
  if (c.log) {
    EXPECT_EQ(Log(), c.log);
  }
  EXPECT_EQ(Out(), "");

  EXPECT_EQ(c.call(H(), 1), 1);
  EXPECT_EQ(Out(), c.trace);

  // A failed request prints its line whatever verbose says, and leaves the caller's bytes alone.
  for (uint8_t verbose : {0, 1}) {
    std::fill(std::begin(g_out), std::end(g_out), 0xEE);
    // Counted from this call: the first request of this kind sent afterwards fails.
    Fail_Nth(c.kind, 1);
    EXPECT_EQ(c.call(H(), verbose), 0);
    EXPECT_EQ(Out(), c.failLine);
    EXPECT_EQ(g_out[0], 0xEE);
  }
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Transport, Requests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportBench, ReadRegStoresTheValue) {
  // Register 0x0021 is where the simulation answers REG_USB_ADDRESS.
  Dev().Set_Reg(0x0021, 0x17);
  uint8_t v = 0;
  EXPECT_EQ(Read_Reg(H(), REG_USB_ADDRESS, &v, 0), 1);
  EXPECT_EQ(v, 0x17);
  Write_Reg(H(), 0x2A16, 0x3C, 0);
  EXPECT_EQ(Dev().Reg(0x2A16), 0x3C);
}

TEST_F(TransportBench, BlockLimits) {
  uint8_t buf[40] = {};
  // More than 32: nothing sent, nothing printed.
  EXPECT_EQ(Read_Reg_Block(H(), 0x0900, buf, 33, 1), 0);
  EXPECT_EQ(Read_Reg_Block_Desc(H(), 0x0900, buf, 33, 1), 0);
  EXPECT_EQ(Write_Reg_Block(H(), 0x0900, buf, 33, 1), 0);
  EXPECT_EQ(Write_Reg_Block_Desc(H(), 0x0900, buf, 33, 1), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Out(), "");

  // Zero: one request with wLength 0.
  EXPECT_EQ(Read_Reg_Block(H(), 0x0900, buf, 0, 1), 1);
  EXPECT_EQ(Write_Reg_Block(H(), 0x0900, buf, 0, 1), 1);
  // Address 0x0900 splits into wValue 0003 (low byte 0x00, then the code) and wIndex 0009.
  EXPECT_EQ(Log(), "read_block C0 E0 0003 0009 0000\nwrite_block 40 E0 0004 0009 0000\n");
  EXPECT_EQ(Out(), "");

  // 32 is the largest block.
  for (int i = 0; i < 32; ++i) buf[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(Write_Reg_Block(H(), 0x0900, buf, 32, 0), 1);
  uint8_t back[32] = {};
  EXPECT_EQ(Read_Reg_Block(H(), 0x0900, back, 32, 0), 1);
  EXPECT_EQ(0, std::memcmp(buf, back, 32));
}

TEST_F(TransportBench, RegSetBitsOnlySetsAndWritesNothingAfterAFailedRead) {
  Dev().Set_Reg(0x0002, 0x21);
  // Read-modify-write: 0x21 | 0x84 = 0xA5, one read and one write.
  EXPECT_EQ(Reg_Set_Bits(H(), 0x0002, 0x84), 1);
  EXPECT_EQ(Dev().Reg(0x0002), 0xA5);
  EXPECT_EQ(Log(), "read_reg C0 E0 0201 0000 0001 < 21\nwrite_reg 40 E0 0202 0000 0001 > A5\n");
  EXPECT_EQ(Out(), "");

  Dev().Clear_Log();
  Fail_Nth(RequestKind::ReadReg, 1);
  EXPECT_EQ(Reg_Set_Bits(H(), 0x0002, 0x40), 0);
  EXPECT_EQ(Out(), "Read-Reg 0x0002 Fail\n");
  // A failed read stops before the write, so the register keeps 0xA5.
  EXPECT_EQ(Count(RequestKind::WriteReg), 1u);  // only the first call's write
  EXPECT_EQ(Dev().Reg(0x0002), 0xA5);
}

TEST_F(TransportBench, RegWaitBits) {
  Dev().Set_Reg(0x0050, 0x06);
  // Matches at once: one read.
  EXPECT_EQ(Reg_Wait_Bits(H(), 0x0050, 0x06, 0x06), 1);
  EXPECT_EQ(Count(RequestKind::ReadReg), 1u);

  // Never matches: exactly 4096 reads, then 0 without a line.
  EXPECT_EQ(Reg_Wait_Bits(H(), 0x0050, 0x01, 0x01), 0);
  EXPECT_EQ(Count(RequestKind::ReadReg), 1u + 4096u);
  EXPECT_EQ(Out(), "");

  // A failed read ends the wait at once, with its line.
  Fail_Nth(RequestKind::ReadReg, 3);
  EXPECT_EQ(Reg_Wait_Bits(H(), 0x0050, 0x01, 0x01), 0);
  EXPECT_EQ(Count(RequestKind::ReadReg), 1u + 4096u + 3u);
  EXPECT_EQ(Out(), "Read-Reg 0x0050 Fail\n");
}

// Only the select-ROM code 0xA0 prints a failure line; the reset codes 0xB0 and 0xC0 fail without
// one.
TEST_F(TransportBench, VdrWriteResetFailuresAreSilent) {
  struct {
    uint8_t code;
    RequestKind kind;
    const char* line;
  } cases[] = {{0xA0, RequestKind::SelectRom, "VDR-Write 0xA0 Fail\n"},
               {0xB0, RequestKind::Reset, ""},
               {0xC0, RequestKind::ResetToRom, ""}};
  for (const auto& c : cases) {
    Fail_Nth(c.kind, 1);
    EXPECT_EQ(VDR_Write(H(), c.code, 1), 0) << int(c.code);
    EXPECT_EQ(Out(), c.line) << int(c.code);
  }
}

TEST_F(TransportBench, I2cReadCmdFormAndFailure) {
  uint8_t buf[2] = {0xEE, 0xEE};
  // No such request on this device: it stalls.
  EXPECT_EQ(I2C_ReadCmd(H(), 0xB3, 0x21, 2, buf), 0);
  EXPECT_EQ(Out(), "I2C-ReadCmd B3 Fail\n");
  // wIndex carries 0x21 and wLength 2; the simulation stalls the unknown request B3.
  EXPECT_EQ(Log(), "unknown C0 B3 0000 0021 0002 STALL\n");
}

// ---- Reading flash bytes through the PD chip's SPI master ----

std::string Reg_Line(bool write, uint16_t reg, uint8_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s E0 %02X%02X %04X 0001 %c %02X\n", write ? "write_reg" : "read_reg",
                write ? "40" : "C0", reg & 0xFF, write ? 2 : 1, reg >> 8, write ? '>' : '<', value);
  return buf;
}

TEST_F(TransportBench, PdRegisterReadSpiSendsCommandThenDataPhases) {
  FlashBytes()[0x14FFF0] = 0xAB;
  FlashBytes()[0x14FFF1] = 0xCD;
  // The read first fetches the run register and writes it back with bit 0 set, so the expected log
  // is built from its current value.
  uint8_t run = Dev().Reg(REG_RUN_STATE) | 0x80;  // firmware runs

  uint8_t buf[4] = {0, 0, 0, 0};
  // With 1 as the fourth argument, the two bytes land at buf[1] and buf[2] and buf[0] stays 0.
  EXPECT_EQ(PDRegisterReadSPI(H(), 0x03, 0x14FFF0, 1, 2, buf), 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0xAB);
  EXPECT_EQ(buf[2], 0xCD);
  EXPECT_EQ(Out(), "");

  // The expected sequence starts with the enable, then F5 set to 00 and then C0. Each of the four
  // command bytes (0x03, 0x14, 0xFF, 0xF0) is written to F6 and polled through F0 and F1. Each
  // data byte needs F5 set to 40, a poll, and a read of F6. F5 goes back to 00 at the end.
  std::string want = Reg_Line(false, 0xF7, run) + Reg_Line(true, 0xF7, run | 1) + Reg_Line(true, 0xF5, 0x00) +
                     Reg_Line(true, 0xF5, 0xC0);
  for (uint8_t b : {0x03, 0x14, 0xFF, 0xF0})
    want += Reg_Line(true, 0xF6, b) + Reg_Line(false, 0xF0, 0) + Reg_Line(true, 0xF0, 0x04) + Reg_Line(false, 0xF1, 0);
  for (uint8_t b : {0xAB, 0xCD})
    want += Reg_Line(true, 0xF5, 0x40) + Reg_Line(false, 0xF0, 0) + Reg_Line(true, 0xF0, 0x04) +
            Reg_Line(false, 0xF1, 0) + Reg_Line(false, 0xF6, b);
  want += Reg_Line(true, 0xF5, 0x00);
  EXPECT_EQ(Log(), want);
}

TEST_F(TransportBench, PdRegisterReadSpiTraceWithDbgMsg8) {
  FlashBytes()[0x100] = 0x42;
  // DbgMsg 8 turns on the register trace; the run below with 7 prints nothing.
  DbgMsg = 8;
  uint8_t b = 0;
  EXPECT_EQ(PDRegisterReadSPI(H(), 0x03, 0x100, 0, 1, &b), 1);
  EXPECT_EQ(b, 0x42);
  std::string out = Out();
  // rfind with position 0 only matches at the start, so this is a starts-with check.
  EXPECT_EQ(out.rfind("    PDRegisterReadSPI\n    Write-Reg 0x00F5 = 0x00\n    Write-Reg 0x00F5 = 0xC0\n", 0), 0u) << out;
  EXPECT_NE(out.find("    Read-Reg 0x00F6 = 0x42\n    Write-Reg 0x00F5 = 0x00\n"), std::string::npos) << out;
  DbgMsg = 7;
  EXPECT_EQ(PDRegisterReadSPI(H(), 0x03, 0x100, 0, 1, &b), 1);
  EXPECT_EQ(Out(), "");
}

// Whichever step fails, the read fails, and the chip select is still released at the end.
TEST_F(TransportBench, PdRegisterReadSpiFailsOnAnyFailedStep) {
  // With one data byte, the writes are numbered: 1 enable, 2 and 3 chip select, 4 to 11 the
  // command bytes (F6 and F0 each), 12 F5=40, 13 F0, 14 release. The reads are: 1 F7, 2 to 9 the
  // command polls (F1 is read 3), 10 F0, 11 F1, 12 F6.
  struct {
    const char* step;
    RequestKind kind;
    uint32_t nth;
    const char* line;
  } cases[] = {
      {"enable read", RequestKind::ReadReg, 1, "Read-Reg 0x00F7 Fail\n"},
      {"chip select", RequestKind::WriteReg, 2, "Write-Reg 0x00F5  Fail\n"},
      {"command byte", RequestKind::WriteReg, 4, "Write-Reg 0x00F6  Fail\n"},
      {"command poll", RequestKind::ReadReg, 3, "Read-Reg 0x00F1 Fail\n"},
      {"data poll", RequestKind::ReadReg, 11, "Read-Reg 0x00F1 Fail\n"},
      {"data read", RequestKind::ReadReg, 12, "Read-Reg 0x00F6 Fail\n"},
      {"release", RequestKind::WriteReg, 14, "Write-Reg 0x00F5  Fail\n"},
  };
  for (const auto& c : cases) {
    // Each case restarts on a fresh device, so the nth counts begin at zero.
    Restart(Device_Text("FlashSize=0x40000\n"));
    FlashBytes()[0x200] = 0x5C;
    Fail_Nth(c.kind, c.nth);
    uint8_t b = 0x77;
    EXPECT_EQ(PDRegisterReadSPI(H(), 0x03, 0x200, 0, 1, &b), 0) << c.step;
    EXPECT_EQ(Out(), c.line) << c.step;
    std::string log = Log();
    // The newline is dropped so the release line can be matched against the start of the last
    // write_reg entry in the log.
    std::string release = Reg_Line(true, 0xF5, 0x00);
    release.pop_back();
    EXPECT_EQ(log.substr(log.rfind("write_reg"), release.size()), release) << c.step;
    // All 14 register writes go out, save the enable's when its read failed.
    EXPECT_EQ(Count(RequestKind::WriteReg), c.nth == 1 && c.kind == RequestKind::ReadReg ? 13u : 14u) << c.step;
  }
}

// ---- The timing rule ----

TEST_F(TransportBench, EveryRequestWaitsOneMillisecondFirst) {
  // On the virtual clock, 1000 reads must cover at least 1 s of counter time but take under 1 s of
  // real time.
  auto real0 = std::chrono::steady_clock::now();
  uint64_t v0 = Clock_Now_Us();
  uint8_t v = 0;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Read_Reg(H(), 0x0018, &v, 0), 1);
  uint64_t virtualUs = Clock_Now_Us() - v0;
  auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real0).count();
  EXPECT_GE(virtualUs, 1000000u);
  EXPECT_LT(realMs, 1000);
  std::printf("1000 register reads: %.3f ms virtual, %lld ms real\n", virtualUs / 1000.0,
              static_cast<long long>(realMs));

  // Each request arrives at least 1 ms after the one before.
  auto log = Dev().Log();
  ASSERT_EQ(log.size(), 1000u);
  // Timestamps come from the simulated device's log, so the 1 ms gap is checked for each request
  // pair.
  for (size_t i = 1; i < log.size(); ++i) ASSERT_GE(log[i].TimeUs - log[i - 1].TimeUs, 1000u) << i;
}

TEST(DelayUs, WaitsAtLeastTheTimeOnTheCounter) {
  Clock_Set_Virtual(true);
  for (int32_t us : {0, 1, 1000, 5000}) {
    uint64_t t0 = Clock_Now_Us();
    Delay_Us(us);
    EXPECT_GE(Clock_Now_Us() - t0, static_cast<uint64_t>(us));
    // The 30 µs bound allows a few counter reads of slack beyond the requested delay.
    EXPECT_LE(Clock_Now_Us() - t0, static_cast<uint64_t>(us) + 30);  // a few counter reads of slack
  }
}

// ---- Enumeration and open ----

class Enumeration : public TransportBench {
 protected:
  // Left empty so each test calls Start with its own device text.
  void SetUp() override {}
  // Live counts of file handles, WinUSB handles, SetupDi lists and LocalAlloc blocks must all be
  // back to zero.
  void Expect_Nothing_Held() {
    EXPECT_EQ(Handle_Live_Count(), 0u);
    EXPECT_EQ(WinUsb_Live_Count(), 0u);
    EXPECT_EQ(SetupDi_Live_Count(), 0u);
    EXPECT_EQ(LocalAlloc_Live_Count(), 0u);
  }
};

TEST_F(Enumeration, OpensEachPresentInterfaceAndStopsPastTheEnd) {
  Start(Device_Text() + "[Device2]\nChip=0x0108\nVid=0x3A17\nPid=0x5002\n", false);
  for (uint32_t i = 0; i < 2; ++i) {
    UsbDevice d;
    // Preset to 7 so the test shows that a successful open writes 0.
    uint32_t noMore = 7;
    ASSERT_EQ(Open_USB_Device(i, d, &noMore), S_OK) << i;
    EXPECT_EQ(noMore, 0u);
    EXPECT_EQ(d.IsOpen, 1u);
    EXPECT_EQ(std::u16string(d.DevicePath), Dev(i).Interface_Path());
    uint8_t v = 0;
    EXPECT_EQ(Read_Reg(d.WinUsbHandle, REG_CHIP_MODE, &v, 0), 1);
    Close_USB_Device(d);
    EXPECT_EQ(d.IsOpen, 0u);
    Close_USB_Device(d);  // closing twice does nothing
  }
  Expect_Nothing_Held();

  UsbDevice d;
  uint32_t noMore = 0;
  // Index 2 is past the two devices: the open reports no more items, sets the flag, and accepts a
  // null flag pointer.
  EXPECT_EQ(Open_USB_Device(2, d, &noMore), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(noMore, 1u);
  EXPECT_EQ(d.IsOpen, 0u);
  EXPECT_EQ(Open_USB_Device(2, d, nullptr), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  Expect_Nothing_Held();
}

TEST_F(Enumeration, DeviceThatCannotBeOpenedLeavesNoHandle) {
  // Either key makes the open fail with a Win32-facility HRESULT (0x8007xxxx) while the no-more
  // flag stays 0.
  for (const char* key : {"Openable=0\n", "Driver=other\n"}) {
    Start(Device_Text(key), false);
    UsbDevice d;
    uint32_t noMore = 7;
    HRESULT hr = Open_USB_Device(0, d, &noMore);
    EXPECT_LT(hr, 0) << key;
    EXPECT_EQ(hr & 0xFFFF0000, static_cast<HRESULT>(0x80070000)) << key;
    EXPECT_EQ(noMore, 0u) << key;
    EXPECT_EQ(d.IsOpen, 0u) << key;
    Expect_Nothing_Held();
    Stop();
  }
}

TEST_F(Enumeration, PathLongerThan259CharactersIsCutAndNothingOpened) {
  // 65 characters of the path are not the instance.
  for (size_t pathChars : {259u, 260u, 300u}) {
    // The instance holds pathChars - 65 characters, so the whole path is exactly pathChars long.
    Start(Device_Text("Instance=" + std::string(pathChars - 65, 'x') + "\n"), false);
    ASSERT_EQ(Dev().Interface_Path().size(), pathChars);
    UsbDevice d;
    HRESULT hr = Open_USB_Device(0, d, nullptr);
    if (pathChars <= 259) {
      EXPECT_EQ(hr, S_OK);
      Close_USB_Device(d);
    } else {
      // 0x8007007A is the Win32 insufficient-buffer code; DevicePath still receives the first 259
      // characters.
      EXPECT_EQ(hr, static_cast<HRESULT>(0x8007007A)) << pathChars;
      EXPECT_EQ(d.IsOpen, 0u);
      EXPECT_EQ(std::u16string(d.DevicePath), Dev().Interface_Path().substr(0, 259));
    }
    Expect_Nothing_Held();
    Stop();
  }
}

TEST_F(Enumeration, PathBufferAndAllocationFailures) {
  Start(Device_Text(), false);
  WCHAR path[8] = {u'?', u'?'};
  // The size is in bytes, so a size of 1 is rejected and the buffer is left alone.
  EXPECT_EQ(Get_USB_Device_Path(0, path, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(path[0], u'?');
  // sizeof path is 16 bytes: 7 characters plus the terminator are copied, and the call reports the
  // buffer as too small.
  EXPECT_EQ(Get_USB_Device_Path(0, path, sizeof(path), nullptr), static_cast<HRESULT>(0x8007007A));
  EXPECT_EQ(std::u16string(path), Dev().Interface_Path().substr(0, 7));
  // A failed allocation gives E_OUTOFMEMORY and leaves nothing held.
  LocalAlloc_Fail_Next();
  EXPECT_EQ(Get_USB_Device_Path(0, path, sizeof(path), nullptr), E_OUTOFMEMORY);
  Expect_Nothing_Held();
}

TEST_F(Enumeration, TransfersFailOnceTheDeviceHasGone) {
  Start(Device_Text());
  // After the power cut, transfers on the existing handle fail and print their line, and
  // enumeration no longer finds the device, so noMore is set to 1.
  Dev().Power_Cut();
  uint8_t v = 0;
  EXPECT_EQ(Read_Reg(H(), REG_CHIP_MODE, &v, 0), 0);
  EXPECT_EQ(Out(), "Read-Reg 0x0018 Fail\n");
  UsbDevice d;
  uint32_t noMore = 0;
  EXPECT_LT(Open_USB_Device(0, d, &noMore), 0);
  EXPECT_EQ(noMore, 1u);
}

}  // namespace
