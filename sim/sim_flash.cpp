/*
 * Simulates an SPI NOR flash chip as a byte array whose size is a power of two, driven one SPI
 * cycle at a time. Flash_Select opens a cycle, and each Flash_Exchange shifts one byte in and
 * returns the byte driven back. Reads answer during the cycle, while writes, erases and status
 * writes take effect only at Flash_Deselect. Those writes clear the write-enable latches and mark
 * the chip busy until a clock deadline. While it is busy, only status-read cycles are answered. An
 * optional PowerCutCheck callback can cut an operation short, leaving half of it done and setting
 * PowerWasCut.
 */
#include "sim_flash.h"

#include <algorithm>

#include "protocol/spi_command_table.h"
#include "win32/win_clock.h"

namespace sim {
namespace {

constexpr uint8_t OP_BLOCK_ERASE = 0xD8;  // no row uses it
constexpr uint8_t SR2_WRITABLE = 0x7F;  // bit 7 (suspend) is read-only
constexpr uint32_t BLOCK_SIZE = 0x10000;
constexpr size_t HEADER_BYTES = 4;  // opcode and three address bytes
// A page program keeps the last page's worth of data; longer cycles are not stored further.
constexpr size_t MAX_CYCLE_BYTES = HEADER_BYTES + 4 * FLASH_PAGE_SIZE;

// Works as an address mask only because the size is a power of two, as Flash_Size_Valid requires;
// a 4 KiB array gives 0xFFF.
uint32_t Mask(const Flash& flash) { return static_cast<uint32_t>(flash.Bytes.size()) - 1; }

uint32_t Cycle_Address(const Flash& flash) {
  const auto& c = flash.Cycle;
  // Cycle bytes 1 to 3 hold a big-endian address, folded into the array: 0x01 0x23 0x45 on a 64
  // KiB flash gives 0x2345.
  return ((uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3]) & Mask(flash);
}

uint8_t Read_Byte(const Flash& flash, uint32_t address) {
  address &= Mask(flash);
  uint8_t value = flash.Bytes[address];
  // Both sides are masked, so a fault address beyond the array still hits its wrapped byte.
  if (flash.Faults.CorruptRead && address == (flash.Faults.CorruptAddress & Mask(flash)))
    value ^= flash.Faults.CorruptMask;
  return value;
}

void Start_Busy(Flash& flash, uint64_t us) {
  // Finishing a write clears both latches, so each erase, program or status write needs a fresh
  // write enable.
  flash.WriteEnable = false;
  flash.StatusWriteEnable = false;
  flash.BusyUntilUs = Clock_Now_Us() + us;
}

// Asks whether the power goes during this operation; if so the owner takes the device away.
bool Cut_Now(Flash& flash, FlashOp op) {
  if (!flash.PowerCutCheck || !flash.PowerCutCheck(op)) return false;
  flash.PowerWasCut = true;
  flash.WriteEnable = false;
  flash.StatusWriteEnable = false;
  return true;
}

void Erase(Flash& flash, uint32_t base, uint32_t length, FlashOp op, uint64_t busy_us) {
  if (!flash.WriteEnable) return;
  // Only the first and last byte are checked; a refused erase also drops the write-enable latch.
  if (Flash_Protected(flash, base) || Flash_Protected(flash, base + length - 1)) {
    flash.WriteEnable = false;
    return;
  }
  uint32_t done = length;
  bool cut = Cut_Now(flash, op);
  // After a power cut, only the first half is erased (2048 bytes of a 4096-byte sector), and no
  // busy time starts.
  if (cut) done = length / 2;
  const FlashFaults& f = flash.Faults;
  uint32_t stuck = f.UnerasedAddress & Mask(flash);
  for (uint32_t i = 0; i < done; ++i) {
    uint32_t a = base + i;
    // The stuck byte is never set to 0xFF; it keeps its old value, or takes UnerasedValue when one
    // is given.
    if (f.UnerasedByte && a == stuck) {
      if (f.UnerasedValue >= 0) flash.Bytes[a] = static_cast<uint8_t>(f.UnerasedValue);
      continue;
    }
    flash.Bytes[a] = 0xFF;
  }
  flash.Dirty = true;
  if (!cut) Start_Busy(flash, busy_us);
}

void Page_Program(Flash& flash) {
  // At least one data byte must follow the opcode and address.
  if (!flash.WriteEnable || flash.Cycle.size() <= HEADER_BYTES) return;
  uint32_t address = Cycle_Address(flash);
  if (Flash_Protected(flash, address)) {
    flash.WriteEnable = false;
    return;
  }
  size_t count = flash.Cycle.size() - HEADER_BYTES;
  const uint8_t* data = flash.Cycle.data() + HEADER_BYTES;
  // If FLASH_PAGE_SIZE is 256, a 300-byte payload keeps only its last 256 bytes.
  if (count > FLASH_PAGE_SIZE) {  // only the last page's worth stays in the page buffer
    data += count - FLASH_PAGE_SIZE;
    count = FLASH_PAGE_SIZE;
  }
  bool cut = Cut_Now(flash, FlashOp::PageProgram);
  if (cut) count /= 2;
  uint32_t page = address & ~(FLASH_PAGE_SIZE - 1);
  for (size_t i = 0; i < count; ++i) {
    // Writes wrap inside the page, as on real parts: with 256-byte pages, 32 bytes from offset
    // 0xF0 fill 0xF0 to 0xFF and then 0x00 to 0x0F.
    uint32_t a = page | ((address + i) & (FLASH_PAGE_SIZE - 1));
    // Programming can only clear bits, so data written over unerased bytes is ANDed with what is
    // there.
    flash.Bytes[a] &= data[i];
  }
  flash.Dirty = true;
  if (!cut) Start_Busy(flash, FLASH_PAGE_PROGRAM_US);
}

void Write_Status(Flash& flash, uint8_t opcode) {
  if (flash.Cycle.size() < 2 || !(flash.WriteEnable || flash.StatusWriteEnable)) return;
  auto write_sr2 = [&](uint8_t v) {
    // The lock bits only ever go from 0 to 1, since they are ORed with the old value. The other
    // writable bits take the new byte, and bit 7 keeps reading 0.
    flash.Status2 = static_cast<uint8_t>((v & SR2_WRITABLE & ~FLASH_SR2_LOCK_BITS) |
                                         ((flash.Status2 | v) & FLASH_SR2_LOCK_BITS));
  };
  if (opcode == SPI_OP_WRITE_STATUS) {
    flash.Status1 = flash.Cycle[1] & FLASH_SR1_WRITABLE;
    if (flash.Cycle.size() >= 3) write_sr2(flash.Cycle[2]);
  } else {
    write_sr2(flash.Cycle[1]);
  }
  Start_Busy(flash, FLASH_WRITE_STATUS_US);
}

}  // namespace

bool Flash_Size_Valid(uint32_t size) {
  return size >= FLASH_MIN_SIZE && size <= FLASH_MAX_SIZE && (size & (size - 1)) == 0;
}

void Flash_Init(Flash& flash, uint32_t size) {
  flash.Bytes.assign(size, 0xFF);
  flash.Status1 = 0;
  flash.Status2 = 0;
  flash.WriteEnable = false;
  flash.StatusWriteEnable = false;
  flash.BusyUntilUs = 0;
  flash.Dirty = false;
  flash.Selected = false;
  flash.CycleIgnored = false;
  flash.Cycle.clear();
}

bool Flash_Busy(const Flash& flash) {
  return flash.Faults.StuckBusy || Clock_Now_Us() < flash.BusyUntilUs;
}

uint8_t Flash_Status1(const Flash& flash) {
  uint8_t s = flash.Status1 & FLASH_SR1_WRITABLE;
  if (Flash_Busy(flash)) s |= SPI_STATUS_BUSY | SPI_STATUS_WEL;
  else if (flash.WriteEnable) s |= SPI_STATUS_WEL;
  return s;
}

uint8_t Flash_Status2(const Flash& flash) { return flash.Status2; }

bool Flash_Protected(const Flash& flash, uint32_t address) {
  uint32_t size = static_cast<uint32_t>(flash.Bytes.size());
  address &= Mask(flash);
  // For example, on a 1 MiB array with bp=3, portion is 64 KiB, and without TB the top range
  // 0xF0000 and up is protected. CMP inverts the result.
  unsigned bp = (flash.Status1 & FLASH_SR1_BP_MASK) >> 2;
  bool in;
  if (bp == 0) {
    in = false;
  } else if (bp == 7) {
    in = true;
  } else {
    uint32_t portion = size >> (7 - bp);  // 1/64 of the array for BP=1 up to half for BP=6
    in = (flash.Status1 & FLASH_SR1_TB) ? address < portion : address >= size - portion;
  }
  return (flash.Status2 & FLASH_SR2_CMP) ? !in : in;
}

void Flash_Select(Flash& flash) {
  // Selecting again without a deselect first completes the open cycle.
  if (flash.Selected) Flash_Deselect(flash);
  flash.Selected = true;
  flash.CycleIgnored = false;
  flash.Cycle.clear();
}

uint8_t Flash_Exchange(Flash& flash, uint8_t mosi) {
  if (!flash.Selected || flash.Bytes.empty()) return 0xFF;
  size_t index = flash.Cycle.size();
  uint8_t opcode = index == 0 ? mosi : flash.Cycle[0];
  // While the chip is busy, any opcode other than a status read marks the cycle ignored, and each
  // later byte returns 0xFF until deselect.
  if (index == 0 && Flash_Busy(flash) && opcode != SPI_OP_READ_STATUS && opcode != SPI_OP_READ_STATUS2)
    flash.CycleIgnored = true;
  if (flash.CycleIgnored) return 0xFF;
  bool streaming = opcode == SPI_OP_READ_DATA || opcode == SPI_OP_READ_STATUS ||
                   opcode == SPI_OP_READ_STATUS2;
  // Streaming reads store only their header, so long reads do not grow the buffer; other cycles
  // stop storing at MAX_CYCLE_BYTES.
  if ((!streaming || index < HEADER_BYTES) && index < MAX_CYCLE_BYTES) flash.Cycle.push_back(mosi);
  if (index == 0) return 0xFF;  // nothing is driven while the opcode shifts in
  switch (opcode) {
    case SPI_OP_READ_STATUS:
      return Flash_Status1(flash);
    case SPI_OP_READ_STATUS2:
      return Flash_Status2(flash);
    case SPI_OP_READ_DATA:
      if (index < HEADER_BYTES - 1) return 0xFF;
      // The address latches after the third address byte, and data starts on the next exchange,
      // incrementing and wrapping through Read_Byte's mask.
      if (index == HEADER_BYTES - 1) {
        flash.ReadAddress = Cycle_Address(flash);
        return 0xFF;
      }
      return Read_Byte(flash, flash.ReadAddress++);
    default:
      return 0xFF;
  }
}

void Flash_Deselect(Flash& flash) {
  if (!flash.Selected) return;
  flash.Selected = false;
  // Ignored or empty cycles change nothing, and reads need no action at the end.
  if (flash.CycleIgnored || flash.Cycle.empty()) return;
  uint8_t opcode = flash.Cycle[0];
  uint32_t size = static_cast<uint32_t>(flash.Bytes.size());
  bool has_address = flash.Cycle.size() >= HEADER_BYTES;
  switch (opcode) {
    case SPI_OP_WRITE_ENABLE:
      flash.WriteEnable = true;
      break;
    case SPI_OP_WRITE_DISABLE:
      flash.WriteEnable = false;
      flash.StatusWriteEnable = false;
      break;
    case SPI_OP_VOLATILE_SR_WRITE_ENABLE:
      flash.StatusWriteEnable = true;
      break;
    case SPI_OP_WRITE_STATUS:
    case SPI_OP_WRITE_STATUS2:
      Write_Status(flash, opcode);
      break;
    case SPI_OP_PAGE_PROGRAM:
      Page_Program(flash);
      break;
    case SPI_OP_SECTOR_ERASE:
    case SPI_OP_SECTOR_ERASE_D7:
      if (has_address)
        Erase(flash, Cycle_Address(flash) & ~(SPI_SECTOR_SIZE - 1), SPI_SECTOR_SIZE,
              FlashOp::SectorErase, FLASH_SECTOR_ERASE_US);
      break;
    case OP_BLOCK_ERASE:
      if (has_address) {
        // On arrays smaller than a block, the length shrinks to the array size, so the alignment
        // mask stays within it.
        uint32_t length = std::min(BLOCK_SIZE, size);
        Erase(flash, Cycle_Address(flash) & ~(length - 1), length, FlashOp::BlockErase,
              FLASH_BLOCK_ERASE_US);
      }
      break;
    case SPI_OP_CHIP_ERASE_C7:
    case SPI_OP_CHIP_ERASE_60:
    case SPI_OP_CHIP_ERASE_62:
      Erase(flash, 0, size, FlashOp::ChipErase,
            FLASH_CHIP_ERASE_BASE_US + FLASH_CHIP_ERASE_PER_MB_US * size / 0x100000);
      break;
    default:
      break;  // reads finished, unknown commands ignored
  }
}

// Runs a whole cycle: out bytes first, then in_count dummy 0xFF exchanges whose replies go to in
// when it is non-null. Any write takes effect at the closing deselect.
void Flash_Transaction(Flash& flash, const uint8_t* out, uint32_t out_count, uint8_t* in,
                       uint32_t in_count) {
  Flash_Select(flash);
  for (uint32_t i = 0; i < out_count; ++i) Flash_Exchange(flash, out[i]);
  for (uint32_t i = 0; i < in_count; ++i) {
    uint8_t b = Flash_Exchange(flash, 0xFF);
    if (in) in[i] = b;
  }
  Flash_Deselect(flash);
}

}  // namespace sim
