/*
 * Sends every vendor request through Send_Vendor_Request and builds on it register reads and
 * writes, register blocks, bit-set and poll helpers, bare commands and a flash read through the PD
 * chip's SPI master. Register numbers are split into the setup packet's value and index fields. A
 * thread-local count of live SecretRequestScope objects turns off the trace lines of requests made
 * inside one. PDRegisterReadSPI chains Reg_Set_Bits, Write_Reg, Reg_Wait_Bits and Read_Reg, so
 * each flash byte costs several requests, each behind its own 1 ms wait.
 */
#include "transport/vendor_request.h"

#include <array>
#include <cstring>

#include "protocol/register_map.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "base/print.h"
#include "base/settings.h"

namespace {

uint16_t Reg_Value(uint16_t reg, uint8_t subCommand) { return Req_Split_Value(reg, subCommand); }
uint16_t Reg_Index(uint16_t reg) { return Req_Split_Index(reg); }

// Block requests move through a fixed buffer of this size, and larger counts fail before any
// request is sent.
constexpr uint8_t kMaxBlock = REG_BLOCK_MAX;

// A count rather than a flag, so that nested scopes work: tracing stays off until the outermost
// scope ends.
thread_local int gSecretScopes = 0;

// The verbose flag as the trace of a request sees it.
uint8_t Traced(uint8_t verbose) { return gSecretScopes ? 0 : verbose; }

// The descending forms label byte i with register reg - i.
int Block_In(WINUSB_INTERFACE_HANDLE handle, uint8_t subCommand, uint16_t reg, uint8_t* out,
             uint8_t count, uint8_t verbose, bool descending) {
  // step turns the trace labels downward for the descending forms. Example: reg 0x1000 with count
  // 3 is labelled 0x1000, 0x0FFF, 0x0FFE, and from reg 0 the labels wrap to 0xFFFF through the
  // 16-bit cast.
  const int step = descending ? -1 : 1;
  if (count > kMaxBlock) return 0;
  // The request reads into the zeroed local buffer, and only count bytes reach out, so out is
  // untouched on failure.
  std::array<uint8_t, kMaxBlock> buf{};
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_COMMAND, Reg_Value(reg, subCommand), Reg_Index(reg),
                           count, buf.data())) {
    if (descending) Console_Print("Read-reg [0x%04X] Fail\n", reg);
    else Console_Print("Read-Reg [0x%04X] Fail\n", reg);
    return 0;
  }
  // A count of 0 still sends a zero-length request but copies nothing.
  if (count) std::memcpy(out, buf.data(), count);
  if (Traced(verbose)) {
    for (int i = 0; i < count; ++i)
      Console_Print("    Read-reg [0x%04X] = 0x%02X\n", static_cast<uint16_t>(reg + step * i), buf[i]);
  }
  return 1;
}

int Block_Out(WINUSB_INTERFACE_HANDLE handle, uint8_t subCommand, uint16_t reg, const uint8_t* data,
              uint8_t count, uint8_t verbose, bool descending) {
  const int step = descending ? -1 : 1;
  if (count > kMaxBlock) return 0;
  std::array<uint8_t, kMaxBlock> buf{};
  // data is copied into the local buffer because the transfer takes a non-const pointer.
  if (count) std::memcpy(buf.data(), data, count);
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_COMMAND, Reg_Value(reg, subCommand), Reg_Index(reg),
                           count, buf.data())) {
    Console_Print("Write-reg_[0x%04X] Fail\n", reg);
    return 0;
  }
  if (Traced(verbose)) {
    for (int i = 0; i < count; ++i)
      Console_Print("    Write-reg_[0x%04X] = 0x%02X\n", static_cast<uint16_t>(reg + step * i), buf[i]);
  }
  return 1;
}

// One byte cycle of the PD chip's SPI master: load the data register, start, wait until idle.
int Spi_Master_Cycle(WINUSB_INTERFACE_HANDLE handle) {
  // ok accumulates with &=, so the wait still runs after a failed start; the cycle fails if either
  // step fails.
  int ok = Reg_Set_Bits(handle, REG_SPIM_CTRL, SPIM_CTRL_START);
  // Waits for the busy bit to clear, polling at most 4096 times.
  ok &= Reg_Wait_Bits(handle, REG_SPIM_STATUS, SPIM_STATUS_BUSY, 0x00);
  return ok;
}

}  // namespace

SecretRequestScope::SecretRequestScope() { ++gSecretScopes; }
SecretRequestScope::~SecretRequestScope() { --gSecretScopes; }

void Delay_Us(int32_t microseconds) {
  // On the virtual clock the wait is charged at once, as Sleep is: the time shown stays the
  // same, and long flash runs do not spin through millions of counter reads.
  if (Clock_Is_Virtual()) {
    if (microseconds > 0) Clock_Charge_Us(static_cast<uint64_t>(microseconds));
    return;
  }
  // The elapsed microseconds are recomputed from the tick difference on each pass. The do-while
  // reads the counter at least once, even for a zero or negative wait.
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < microseconds);
}

int Send_Vendor_Request(WINUSB_INTERFACE_HANDLE handle, uint8_t requestType, uint8_t request,
                        uint16_t value, uint16_t index, uint16_t length, uint8_t* data) {
  // Reads and writes alike wait 1 ms first, so a loop of n requests takes at least n ms.
  Delay_Us(1000);
  WINUSB_SETUP_PACKET setup{};
  setup.RequestType = requestType;
  setup.Request = request;
  setup.Value = value;
  setup.Index = index;
  setup.Length = length;
  ULONG transferred = 0;
  // With no overlapped structure the call blocks until the transfer completes or fails.
  return WinUsb_ControlTransfer(handle, setup, data, length, &transferred, nullptr) ? 1 : 0;
}

int Read_Reg(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t* out, uint8_t verbose) {
  // out is written only on success and keeps its old content on failure.
  uint8_t value = 0;
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_COMMAND, Reg_Value(reg, CMD_READ_REG), Reg_Index(reg),
                           1, &value)) {
    Console_Print("Read-Reg 0x%04X Fail\n", reg);
    return 0;
  }
  *out = value;
  if (Traced(verbose)) Console_Print("    Read-Reg 0x%04X = 0x%02X\n", reg, value);
  return 1;
}

int Write_Reg(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t value, uint8_t verbose) {
  uint8_t data = value;
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_COMMAND, Reg_Value(reg, CMD_WRITE_REG), Reg_Index(reg),
                           1, &data)) {
    Console_Print("Write-Reg 0x%04X  Fail\n", reg);
    return 0;
  }
  if (Traced(verbose)) Console_Print("    Write-Reg 0x%04X = 0x%02X\n", reg, value);
  return 1;
}

int Read_Reg_Block(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t* out, uint8_t count,
                   uint8_t verbose) {
  return Block_In(handle, CMD_READ_BLOCK, reg, out, count, verbose, false);
}

int Read_Reg_Block_Desc(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t* out, uint8_t count,
                        uint8_t verbose) {
  return Block_In(handle, CMD_READ_BLOCK_DESC, reg, out, count, verbose, true);
}

int Write_Reg_Block(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, const uint8_t* data, uint8_t count,
                    uint8_t verbose) {
  return Block_Out(handle, CMD_WRITE_BLOCK, reg, data, count, verbose, false);
}

int Write_Reg_Block_Desc(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, const uint8_t* data,
                         uint8_t count, uint8_t verbose) {
  return Block_Out(handle, CMD_WRITE_BLOCK_DESC, reg, data, count, verbose, true);
}

int Reg_Set_Bits(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t mask) {
  uint8_t value = 0;
  // Writing a guessed value back could clear bits the device had set.
  if (!Read_Reg(handle, reg, &value, 0)) return 0;
  return Write_Reg(handle, reg, static_cast<uint8_t>(value | mask), 0);
}

int Reg_Wait_Bits(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t mask, uint8_t expected) {
  // Any failed read ends the wait at once with 0. With the 1 ms wait inside every request, 4096
  // reads take at least about 4 seconds.
  for (int reads = 0; reads < 4096; ++reads) {
    uint8_t value = 0;
    if (!Read_Reg(handle, reg, &value, 0)) return 0;
    if ((value & mask) == expected) return 1;
    Delay_Us(1);
  }
  return 0;
}

int VDR_Write(WINUSB_INTERFACE_HANDLE handle, uint8_t code, uint8_t verbose) {
  // Length 0 and null data: the bRequest code alone is the command.
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, code, 0, 0, 0, nullptr)) {
    // A reset takes the device off the bus, so its request may well fail: no line for those.
    if (code != VDR_CMD_RESET && code != VDR_CMD_RESET_TO_ROM) Console_Print("VDR-Write 0x%02X Fail\n", code);
    return 0;
  }
  // Here the trace depends on verbose alone.
  if (verbose) Console_Print("    VDR-Write 0x%02X\n", code);
  return 1;
}

int I2C_ReadCmd(WINUSB_INTERFACE_HANDLE handle, uint8_t command, uint8_t parameter, uint16_t length,
                uint8_t* buffer) {
  // parameter goes into the setup packet's index field, and the value field stays 0.
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, command, 0, parameter, length, buffer)) {
    Console_Print("I2C-ReadCmd %02X Fail\n", command);
    return 0;
  }
  return 1;
}

int I2C_WriteCmd(WINUSB_INTERFACE_HANDLE handle, uint8_t command, uint16_t length, uint8_t* buffer) {
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, command, 0, 0, length, buffer)) {
    Console_Print("I2C-WriteCmd %02X Fail\n", command);
    return 0;
  }
  return 1;
}

int Read_TaskStatus(WINUSB_INTERFACE_HANDLE handle, uint16_t length, uint8_t* buffer) {
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_TASK_STATUS, 0, 0, length, buffer)) {
    Console_Print("Read_TaskStatus_FAIL\n");
    return 0;
  }
  return 1;
}

int PDRegisterReadSPI(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t address,
                      uint32_t offset, uint32_t length, uint8_t* buffer) {
  // Trace lines appear only at DbgMsg 8 or above.
  uint8_t verbose = DbgMsg >= 8 ? 1 : 0;
  if (verbose) Console_Print("    PDRegisterReadSPI\n");

  // Every step runs as before so the chip select is always released; any failure makes the
  // whole read fail, so a stand-in byte is never taken for flash data.
  int ok = Reg_Set_Bits(handle, REG_RUN_STATE, RUN_STATE_SPIM_ENABLE);
  ok &= Write_Reg(handle, REG_SPIM_MODE, SPIM_MODE_IDLE, verbose);
  ok &= Write_Reg(handle, REG_SPIM_MODE, SPIM_MODE_COMMAND, verbose);

  // Opcode first, then the 24-bit address high byte first; address bits above 23 are not sent.
  const uint8_t command[4] = {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address)};
  for (uint8_t byte : command) {
    ok &= Write_Reg(handle, REG_SPIM_DATA, byte, verbose);
    ok &= Spi_Master_Cycle(handle);
  }

  uint8_t value = 0;
  // Each data byte needs a mode write, a start cycle with its polling, and a read of the data
  // register, which makes at least five requests per byte.
  for (uint32_t i = 0; i < length; ++i) {
    ok &= Write_Reg(handle, REG_SPIM_MODE, SPIM_MODE_DATA, verbose);
    ok &= Spi_Master_Cycle(handle);
    ok &= Read_Reg(handle, REG_SPIM_DATA, &value, verbose);
    // buffer must hold offset + length bytes. A length of 0 sends only the command and returns the
    // chip to idle.
    buffer[offset + i] = value;
  }

  // Written even after earlier failures, and its own failure also makes the whole read fail.
  ok &= Write_Reg(handle, REG_SPIM_MODE, SPIM_MODE_IDLE, verbose);
  return ok;
}
