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

// How the guard let a job go on.
enum class FlashSeen {
  Proven,    // the flash showed that it holds the areas apart
  Blank,     // it held no data to judge by: nothing on it to lose yet
  LikeHalf,  // its halves read alike, as two equal copies half the flash apart read
};

// The guard of a job that writes, before its first erase: the size check at `base` for
// Flash_Size_For_Areas, silent while the flash passes. 0 after "Protection :
// Flash_Size_Incefficient_%dKB." (%dMB from 1 MB on), or after "    ChkSize_Read_Fail." alone when
// a read failed: nothing is written then. `seen` (when given) tells how it passed, and lets
// pass, unproven, a flash whose halves read alike while areas[0] and areas[1], the job's two
// copies of one image, lie half the size apart: equal copies there read like one copy on a
// flash of half the size, and the tools write them so. After a blank flash the job proves the
// size again once it has written its first area, after such halves before it writes it
// (Write_Both_Copies).
int Flash_Holds_Areas(WINUSB_INTERFACE_HANDLE handle, const FlashArea* areas, size_t count, uint32_t base,
                      FlashSeen* seen = nullptr);

// The areas a job must find apart, for a second look at the flash in the middle of the job.
struct FlashAreas {
  const FlashArea* Areas;
  size_t Count;
};

// The look after FlashSeen::LikeHalf, before the first area is written: `first` and `other`, the
// job's two copies of `size` bytes, both held `old`. The first sector of `first` that holds data
// is erased and `other` read there: still its bytes, the copies are apart (1). Else the flash
// answers both copies with the same bytes: the sector is written back as it was and 0 follows
// the guard's refusal line for `areas` ("    ChkSize_Read_Fail." alone when the read failed), so
// the flash keeps the copy it held, and only that one sector was ever out of it.
int Flash_Keeps_Other_Copy(WINUSB_INTERFACE_HANDLE handle, uint8_t row, const FlashAreas& areas, uint32_t first,
                           uint32_t other, const uint8_t* old, uint32_t size, uint8_t verbose);
