// A serial NOR flash as the PD controller's SPI master sees it: one chip-select cycle at a time,
// bytes in and out, commands that change the array run when chip select goes high.
//
// NOR rules: erase sets bytes to 0xFF, programming only clears bits, addresses wrap at the size,
// a page program wraps inside its 256-byte page. Status register 1 carries busy, the write-enable
// latch and the block-protect bits; status register 2 the complement bit that inverts the
// protected range. While busy the flash answers status reads only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// How long the flash stays busy after each operation (microseconds of the one clock). Chosen
// after common 25-series parts, and shorter than the host's pauses after a page program (5 ms)
// and after an erase (500 ms).
constexpr uint64_t FLASH_PAGE_PROGRAM_US = 600;
constexpr uint64_t FLASH_SECTOR_ERASE_US = 45000;       // 4 KB
constexpr uint64_t FLASH_BLOCK_ERASE_US = 150000;       // 64 KB
constexpr uint64_t FLASH_WRITE_STATUS_US = 10000;
constexpr uint64_t FLASH_CHIP_ERASE_BASE_US = 1000000;  // plus FLASH_CHIP_ERASE_PER_MB_US per MiB
constexpr uint64_t FLASH_CHIP_ERASE_PER_MB_US = 1500000;

constexpr uint32_t FLASH_PAGE_SIZE = 256;
constexpr uint32_t FLASH_MIN_SIZE = 0x1000;
constexpr uint32_t FLASH_MAX_SIZE = 0x1000000;  // 24-bit addresses

// Status register bits beyond busy and write enable.
constexpr uint8_t FLASH_SR1_BP_MASK = 0x1C;  // BP0-BP2
constexpr uint8_t FLASH_SR1_TB = 0x20;       // protect from the bottom instead of the top
constexpr uint8_t FLASH_SR1_WRITABLE = 0xFC;
constexpr uint8_t FLASH_SR2_CMP = 0x40;      // inverts the protected range
constexpr uint8_t FLASH_SR2_LOCK_BITS = 0x38;  // one-time lock bits: can be set, never cleared

struct FlashFaults {
  bool StuckBusy = false;            // the busy bit never clears
  bool UnerasedByte = false;         // an erase over UnerasedAddress leaves that byte
  uint32_t UnerasedAddress = 0;
  int UnerasedValue = -1;            // the value the byte keeps; -1: its old contents
  bool CorruptRead = false;          // every read of CorruptAddress returns it XOR CorruptMask
  uint32_t CorruptAddress = 0;
  uint8_t CorruptMask = 0x01;
};

enum class FlashOp { SectorErase, BlockErase, ChipErase, PageProgram };

struct Flash {
  std::vector<uint8_t> Bytes;  // size is a power of two, FLASH_MIN_SIZE to FLASH_MAX_SIZE
  uint8_t Status1 = 0;         // stored bits; busy and WEL while busy are added when read
  uint8_t Status2 = 0;
  bool WriteEnable = false;
  bool StatusWriteEnable = false;  // one status write allowed by the 0x50 command
  uint64_t BusyUntilUs = 0;
  bool Dirty = false;
  FlashFaults Faults;

  // Asked before an operation changes the array; answering true cuts the power halfway
  // through it: the first half of the bytes is done, the rest is not.
  std::function<bool(FlashOp)> PowerCutCheck;
  bool PowerWasCut = false;  // set by a cut; the owner takes the device off the bus

  // The chip-select cycle under way.
  bool Selected = false;
  bool CycleIgnored = false;   // began while busy: the flash does not listen
  std::vector<uint8_t> Cycle;  // bytes received in this cycle (reads keep only the header)
  uint32_t ReadAddress = 0;
};

void Flash_Init(Flash& flash, uint32_t size);  // blank (0xFF), status 0
bool Flash_Size_Valid(uint32_t size);
bool Flash_Busy(const Flash& flash);
uint8_t Flash_Status1(const Flash& flash);  // as a read returns it
uint8_t Flash_Status2(const Flash& flash);
// Whether the address lies in the range that the protect bits guard.
bool Flash_Protected(const Flash& flash, uint32_t address);

// One chip-select cycle: select, exchange bytes (MOSI in, MISO out), deselect.
void Flash_Select(Flash& flash);
uint8_t Flash_Exchange(Flash& flash, uint8_t mosi);
void Flash_Deselect(Flash& flash);
// A whole cycle: out bytes sent, then in_count bytes clocked in.
void Flash_Transaction(Flash& flash, const uint8_t* out, uint32_t out_count, uint8_t* in,
                       uint32_t in_count);

}  // namespace sim
