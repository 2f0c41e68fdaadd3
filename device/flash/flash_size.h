// Flash size check and detection. There is no ID table for flashes: a flash of F bytes answers
// address A + F with the data of A, so a repeat of known data at a distance shows the size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/winusb.h"

// size non-zero: 1 when the flash holds at least `size` bytes, 0 when it mirrors or a read failed.
// Equal words size / 2 apart refuse only when 64-byte windows there repeat as on a mirror too.
// When the data at `base` cannot show a mirror, data elsewhere decides; a flash with none below
// size / 2 (nor where the tools' layouts keep it) passes: nothing on it to lose. size 0: prints the size found, returns 0.
uint32_t Check_Flash_Size(WINUSB_INTERFACE_HANDLE handle, uint32_t size, uint32_t base, uint8_t verbose);
// Check_Flash_Size for a job that writes: `unproven` tells a pass on a flash that held no data
// to judge by, which the job proves again once it has written its first area.
uint32_t Check_Flash_Size_Unproven(WINUSB_INTERFACE_HANDLE handle, uint32_t size, uint32_t base, uint8_t verbose,
                                   bool* unproven);

// A stretch of the flash that a job writes, or holds firmware the job must keep.
struct FlashArea {
  uint32_t Address;
  uint32_t Size;
};

// The smallest flash, a power of two, on which every area fits and no two share a byte, the
// flash answering each address at that address modulo its size.
uint32_t Flash_Size_For_Areas(const FlashArea* areas, size_t count);

// The guard of a job that writes, before its first erase: the size check at `base` for
// Flash_Size_For_Areas, silent while the flash passes. 0 after "Protection :
// Flash_Size_Incefficient_%dKB." (%dMB from 1 MB on), and after "    ChkSize_Read_Fail." when
// a read failed: nothing is written then. `unproven` (when given) tells a pass on a flash that
// held no data to judge by: blank, it has nothing to lose yet, and the job proves the size again
// once it has written its first area (Write_Both_Copies).
int Flash_Holds_Areas(WINUSB_INTERFACE_HANDLE handle, const FlashArea* areas, size_t count, uint32_t base,
                      bool* unproven = nullptr);

// The areas a job must find apart, for a second look at the flash in the middle of the job.
struct FlashAreas {
  const FlashArea* Areas;
  size_t Count;
};
