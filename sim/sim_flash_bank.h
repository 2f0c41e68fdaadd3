// The flashes on the PD controller's two SPI ports with the files that hold them: loaded at
// start, written back when changed, locked while a program holds the device; and the power cut
// planned at the n-th erase or page program of either.
#pragma once

#include <cstdint>
#include <string>

#include "sim_flash.h"

namespace sim {

constexpr uint32_t FLASH_DEFAULT_SIZE = 0x200000;
constexpr int SPI_PORTS = 2;

struct FlashConfig {
  bool Present = false;  // second port only: the first port always has its flash
  std::string Path;   // file holding the contents; empty: memory only
  uint32_t Size = 0;  // 0: the file's size, or FLASH_DEFAULT_SIZE
  uint8_t Status1 = 0;
  uint8_t Status2 = 0;
  FlashFaults Faults;
};

// Which file a flash file's name referred to when it was last read or written.
struct FlashFileMark {
  uint64_t Device = 0, Inode = 0, Size = 0;
  int64_t ModifiedNs = -1;
  bool operator==(const FlashFileMark&) const = default;
};

struct FlashBank {
  Flash Ports[SPI_PORTS];
  std::string Paths[SPI_PORTS];      // the files; empty: memory only
  int LockFds[SPI_PORTS] = {-1, -1};  // the lock while held, -1: not held
  FlashFileMark Marks[SPI_PORTS];    // which file was read or written last
  int Holds = 0;
  uint32_t PowerCutAt = 0;  // the n-th erase or page program (1-based) cuts the power; 0: never
  uint32_t Operations = 0;  // erases and page programs so far
};

// Reads the flash of a port from its file (a missing or short one is written blank at once).
// The bank must not move afterwards: its flashes count their operations into it.
bool Flash_Bank_Load(FlashBank& bank, int port, const FlashConfig& config, std::string* error);
// Writes changed flash contents back to their files.
bool Flash_Bank_Save(FlashBank& bank, std::string* error);
// The exclusive locks on the files, nested; a file another program wrote since it was read is
// read again, unless this flash changed since.
bool Flash_Bank_Hold(FlashBank& bank, std::string* error);
void Flash_Bank_Release(FlashBank& bank);
void Flash_Bank_Unlock(FlashBank& bank);
bool Flash_Bank_Has(const FlashBank& bank, int port);
// Power-on: no chip-select cycle under way, write enables and busy times gone.
void Flash_Bank_Power_On(FlashBank& bank);
bool Flash_Bank_Power_Was_Cut(const FlashBank& bank);
// The power cut counted from now: at the n-th erase or page program; 0: none.
void Flash_Bank_Cut_At(FlashBank& bank, uint32_t nth_operation);
void Flash_Bank_Clear_Faults(FlashBank& bank);

}  // namespace sim
