/*
 * Drives the SPI flash through vendor requests on a WinUSB handle: each primitive sends one
 * request, prints its own failure line and returns 1 or 0. The status write, sector erase and page
 * write build on these with opcodes from the SpiCommandTable row the caller names; a row past
 * SPI_COMMAND_ROWS returns 0 before any request. Each erase or page program is followed by a
 * status poll that needs two ready reads in a row. A read back follows: 32 bytes must be 0xFF
 * after an erase, and every written byte must match after a write.
 */
#include "flash/spi_flash.h"

#include <array>
#include <cstring>
#include <vector>

#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"

namespace {

// One page program carries at most this many bytes, so writes and their read back go in chunks of
// it.
constexpr uint32_t kPage = SPI_PAGE_PROGRAM_MAX;
constexpr uint32_t kBlankCheckBytes = 32;
// Pauses before a status poll gives up: 200 × 500 ms (100 s) when slow, 200 × 5 ms plus the reads
// when fast.
constexpr int kWaitPauses = 200;

// Null for a row past the table, which every caller turns into 0.
const SpiCommandRow* Row(uint8_t row) { return row < SPI_COMMAND_ROWS ? &SpiCommandTable[row] : nullptr; }

void SeRdCmp_Fail_Banner() {
  Console_Print("\n=======================\n");
  Console_Print("=   SeRdCmp_FAIL.   =\n");
  Console_Print("=======================\n\n");
}

void WrRdCmp_Fail_Banner() {
  Console_Print("\n=======================\n");
  Console_Print("=    WrRdCmp_FAIL.    =\n");
  Console_Print("=======================\n\n");
}

// Status register 2 of flash type 14: clear its protection bits, keep the lock bits.
int Clear_Status_Reg2(WINUSB_INTERFACE_HANDLE handle, const SpiCommandRow& row) {
  uint8_t status = 0;
  int readOk = SPI_Read_Status(handle, SPI_OP_READ_STATUS2, 1, &status);
  Console_Print("    StatusReg2 = 0x%02X\n", status);
  // A failed read leaves status 0, so this returns readOk, which is 0, and nothing is written.
  if ((status & 0x46) == 0) return readOk;

  // The written value keeps only the 0x18 bits of what was read and clears all others.
  uint8_t value = static_cast<uint8_t>(status & 0x18);
  Console_Print("    Write_StatusReg2_To_0x%02X\n", value);
  SPI_Write_Enable(handle, row.WriteEnable);
  SPI_Write_Status_Cmd(handle, SPI_OP_WRITE_STATUS2, value);
  readOk = SPI_Read_Status(handle, SPI_OP_READ_STATUS2, 1, &status);
  Console_Print("    StatusReg2 = 0x%02X\n", status);
  // Only the protection bits must read back cleared; the lock bits are one-time and stay.
  return readOk && (status & 0x46) == 0;
}

}  // namespace

int SPI_Read_Status(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint16_t length, uint8_t* buffer) {
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_SPI_READ_STATUS, opcode, 0, length, buffer)) {
    Console_Print("Read_Status_FAIL\n");
    return 0;
  }
  return 1;
}

int SPI_Read_Data(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address, uint32_t offset,
                  uint16_t length, uint8_t* buffer) {
  // The reply lands at buffer + offset, so callers can fill a larger buffer chunk by chunk; the
  // opcode travels with the address split across value and index.
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_SPI_READ, Req_Split_Value(address, opcode),
                           Req_Split_Index(address), length, buffer + offset)) {
    Console_Print("Read_Data_FAIL\n");
    return 0;
  }
  return 1;
}

int SPI_Chip_Erase(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode) {
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_SPI_CHIP_ERASE, opcode, 0, 0, nullptr)) {
    Console_Print("Chip_Erase_FAIL\n");
    return 0;
  }
  return 1;
}

int SPI_Sector_Erase(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address) {
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_SPI_SECTOR_ERASE, Req_Split_Value(address, opcode),
                           Req_Split_Index(address), 0, nullptr)) {
    Console_Print("Sector_Erase_FAIL\n");
    return 0;
  }
  return 1;
}

int SPI_Write_Enable(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode) {
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_SPI_COMMAND, opcode, 0, 0, nullptr)) {
    Console_Print("Write_Enable_FAIL\n");
    return 0;
  }
  return 1;
}

int SPI_Write_Status_Cmd(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint8_t value) {
  // The value rides in the high byte and the opcode in the low byte of the request value: value
  // 0x12 with opcode 0x34 sends 0x1234.
  int ok = Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_SPI_WRITE_STATUS,
                               static_cast<uint16_t>((value << 8) | opcode), 0, 0, nullptr);
  if (!ok) Console_Print("Write_Status_FAIL\n");
  // The 100 ms pause follows every status write, failed or not.
  Sleep(100);
  return ok;
}

int SPI_Write_Data(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address, uint32_t offset,
                   uint16_t length, const uint8_t* buffer) {
  std::array<uint8_t, kPage> page{};
  int ok = 0;
  // A length over one page sends nothing and returns 0; otherwise the bytes are copied into the
  // local page and the request sends from there.
  if (length <= kPage) {
    if (length) std::memcpy(page.data(), buffer + offset, length);
    ok = Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_SPI_PAGE_PROGRAM, Req_Split_Value(address, opcode),
                             Req_Split_Index(address), length, page.data());
  }
  if (!ok) Console_Print("Write_Data_FAIL\n");
  // 5 ms pass after every page program, sent or not.
  Delay_Us(5000);
  return ok;
}

namespace {

// Polls the status until the bits of `mask` read clear twice in a row.
int Wait_Status_Clear(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint8_t slow, uint8_t mask) {
  int pauses = 0;
  int readyReads = 0;
  int result = 0;
  uint8_t status = 3;
  for (;;) {
    status = 3;
    if (!SPI_Read_Status(handle, opcode, 1, &status)) {
      Console_Print("  Wait_Cmd_Fail\n");
      result = 0;
      break;
    }
    // One ready read may be a glitch: only two in a row count.
    readyReads = (status & mask) == 0 ? readyReads + 1 : 0;
    if (readyReads == 2) {
      result = 1;
      break;
    }
    // The pause also follows the first ready read, so a success costs at least one pause: busy,
    // busy, ready, ready takes three pauses and prints the count line below.
    if (slow) Sleep(500);
    else Delay_Us(5000);
    // At kWaitPauses the count and the last status are printed and 0 returned, skipping the
    // closing line.
    if (++pauses == kWaitPauses) {
      Console_Print("  Wait_Cnt = %d, Sts = %X\n", pauses, status);
      return 0;
    }
  }
  if (pauses > 2) Console_Print("  Wait_Cnt = %d, Sts = %X\n", pauses, status);
  return result;
}

}  // namespace

// Slow polls pause 500 ms, as after a sector erase; fast ones pause 5 ms, as after a page program.
int SPI_Wait_Ready(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint8_t slow) {
  return Wait_Status_Clear(handle, opcode, slow, SPI_STATUS_READY_MASK);
}

// Only the busy bit counts here, always with 5 ms pauses.
int SPI_Wait_Not_Busy(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode) {
  return Wait_Status_Clear(handle, opcode, 0, SPI_STATUS_BUSY);
}

int SPI_Write_Status(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t value, uint8_t verbose) {
  const SpiCommandRow* r = Row(row);
  if (!r) return 0;
  if (verbose) Console_Print("    Do_SPI_Write_Status_0x%02X\n", value);

  // result becomes 1 only when a read-back status equals value exactly. For type 14 and value 0,
  // Clear_Status_Reg2 then runs even after three failed attempts, and both must pass.
  int result = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Flash type 10 gets two extra enable opcodes before each attempt.
    if (SPIFlashType == 10) {
      if (verbose) Console_Print("    W25X_Additional_WriteEN_0xAA_0x55\n");
      SPI_Write_Enable(handle, SPI_OP_W25X_EXTRA_1);
      SPI_Write_Enable(handle, SPI_OP_W25X_EXTRA_2);
    }
    // VolatileSRWrEn picks the volatile status enable opcode over the row's own write enable.
    SPI_Write_Enable(handle, VolatileSRWrEn ? SPI_OP_VOLATILE_SR_WRITE_ENABLE : r->WriteEnable);
    if (SPIFlashType == 14 || row == SPI_ROW_SST) {
      if (verbose) Console_Print("    SST_Special_SPI_WriteEN_0x50\n");
      SPI_Write_Status_Cmd(handle, SPI_OP_VOLATILE_SR_WRITE_ENABLE, value);
    }
    SPI_Write_Status_Cmd(handle, r->WriteStatus, value);

    uint8_t status = 3;
    int readOk = SPI_Read_Status(handle, r->ReadStatus, 1, &status);
    if (verbose) Console_Print("    SPI_Status_%d = 0x%02X\n", attempt, status);
    // The whole status byte must read back equal to value; otherwise the next of up to three
    // attempts begins.
    if (readOk && status == value) {
      result = 1;
      break;
    }
  }
  // A status register that never reads back the value has not been written, whatever the
  // reads themselves did.

  if (SPIFlashType == 14 && value == 0) result = Clear_Status_Reg2(handle, *r) && result;
  return result;
}

int SPI_SectorErase_ReadCompare(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t address,
                                uint8_t verbose) {
  const SpiCommandRow* r = Row(row);
  if (!r) return 0;
  if (!SPI_Write_Enable(handle, r->WriteEnable)) {
    SeRdCmp_Fail_Banner();
    return 0;
  }
  if (!SPI_Sector_Erase(handle, r->SectorErase, address)) {
    SeRdCmp_Fail_Banner();
    return 0;
  }
  // A sector erase is polled with the slow 500 ms pauses, up to 100 s.
  if (!SPI_Wait_Ready(handle, r->ReadStatus, 1)) {
    Console_Print("SeRdCmp_Wait_Fail\n");
    SeRdCmp_Fail_Banner();
    return 0;
  }
  // Only the first 32 bytes of the sector are read, so a sector whose data lies beyond them still
  // passes.
  std::array<uint8_t, kBlankCheckBytes> data{};
  if (!SPI_Read_Data(handle, r->ReadData, address, 0, kBlankCheckBytes, data.data())) {
    Console_Print("SeRdCmp_Rd_Error\n");
    SeRdCmp_Fail_Banner();
    return 0;
  }
  bool blank = true;
  for (uint32_t i = 0; i < kBlankCheckBytes; ++i) {
    if (data[i] == 0xFF) continue;
    // Only the first byte that is not 0xFF is printed; every other one just keeps blank false.
    if (blank) Console_Print("  Compare_Data_Error_at_%06X, Tx_%02X != Rx_%02X\n", address + i, 0xFF, data[i]);
    blank = false;
  }
  if (!blank) {
    Console_Print("SeRdCmp_Cmp_Error\n");
    SeRdCmp_Fail_Banner();
    return 0;
  }
  if (verbose) Console_Print("    =   SeRdCmp_PASS.   =\n");
  return 1;
}

int SPI_Write_ReadCompare(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t address,
                          uint32_t offset, uint32_t length, const uint8_t* buffer, uint8_t verbose) {
  const SpiCommandRow* r = Row(row);
  if (!r) return 0;
  // SpiWriteCompareMax bounds length, since the whole read back is held in one vector.
  if (length > SpiWriteCompareMax) {
    Console_Print("WrRdCmp_Length_Over.\n");
    return 0;
  }

  const uint8_t* data = buffer + offset;
  for (uint32_t pos = 0; pos < length;) {
    // Each chunk is a full page until the last, which takes what remains: with pages of 256 bytes,
    // length 600 goes as 256, 256 and 88.
    uint32_t chunk = length - pos < kPage ? length - pos : kPage;
    if (!SPI_Write_Enable(handle, r->WriteEnable)) {
      WrRdCmp_Fail_Banner();
      return 0;
    }
    // The bytes come from buffer + offset + pos; address + pos is where they go.
    int written = SPI_Write_Data(handle, r->PageProgram, address + pos, offset + pos,
                                 static_cast<uint16_t>(chunk), buffer);
    int ready = SPI_Wait_Ready(handle, r->ReadStatus, 0);
    if (pos % 4096 == 0 && verbose) {
      // Bytes past the end of the data are shown as blank flash rather than read.
      uint8_t b[4];
      for (uint32_t k = 0; k < 4; ++k) b[k] = pos + k < length ? data[pos + k] : 0xFF;
      Console_Print("    TxDataBuf[0x%06X]: %02X,%02X,%02X,%02X\n", address + pos, b[0], b[1], b[2], b[3]);
    }
    // A failed write is reported only after the ready poll and the trace line, which both run
    // either way.
    if (!written) {
      Console_Print("WrRdCmp_Wr_Error\n");
      WrRdCmp_Fail_Banner();
      return 0;
    }
    if (!ready) {
      Console_Print("WrRdCmp_Wt_Error\n");
      WrRdCmp_Fail_Banner();
      return 0;
    }
    pos += chunk;
    // The percent shows only when pos lands on a multiple of 4096: length 8192 prints 50% at pos
    // 4096 and 100% at 8192.
    if (pos % 4096 == 0) Console_Print("\r    Writing...%02d%%", pos * 100 / length);
  }
  Console_Print("\r                    \r");

  // readBack is filled from index 0 whatever offset is, while data points at buffer + offset, so
  // index i compares the same byte of the flash.
  std::vector<uint8_t> readBack(length, 0xFF);
  for (uint32_t pos = 0; pos < length;) {
    uint32_t chunk = length - pos < kPage ? length - pos : kPage;
    if (!SPI_Read_Data(handle, r->ReadData, address + pos, pos, static_cast<uint16_t>(chunk), readBack.data())) {
      Console_Print("WrRdCmp_Rd_Error\n");
      WrRdCmp_Fail_Banner();
      return 0;
    }
    pos += chunk;
    if (pos % 4096 == 0) Console_Print("\r    Checking...%02d%%", pos * 100 / length);
  }
  Console_Print("\r                    \r");

  // Nothing written is nothing verified.
  bool same = length != 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (readBack[i] == data[i]) continue;
    // The first mismatch is printed, then only mismatches at indices that are multiples of 4096;
    // any mismatch fails the whole write.
    if (same || i % 4096 == 0)
      Console_Print("  Compare_Error_at_SPI_%06X, Tx_%02X != Rx_%02X\n", address + i, data[i], readBack[i]);
    same = false;
  }
  if (!same) {
    Console_Print("WrRdCmp_Cmp_Error\n");
    WrRdCmp_Fail_Banner();
    return 0;
  }
  if (verbose) Console_Print("    =    WrRdCmp_PASS.    =\n");
  return 1;
}
