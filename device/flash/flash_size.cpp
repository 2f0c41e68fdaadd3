#include "flash/flash_size.h"

#include <algorithm>
#include <array>

#include "protocol/billboard_layout.h"
#include "protocol/flash_map.h"
#include "protocol/spi_command_table.h"
#include "base/print.h"
#include "flash/spi_flash.h"

namespace {

using Word = std::array<uint8_t, 4>;

// 0x00 and 0xFF are what blank or cleared flash holds; such data cannot show a mirror.
bool Usable(const Word& w) {
  for (int i = 0; i < 3; ++i)
    if (w[i] == 0x00 || w[i] == 0xFF) return false;
  return true;
}

bool Same_Three(const Word& a, const Word& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

int Read_Word(WINUSB_INTERFACE_HANDLE handle, uint32_t address, Word& w) {
  return SPI_Read_Data(handle, SPI_OP_READ_DATA, address, 0, 4, w.data());
}

// Data looked for when the word at `base` cannot show a mirror, a window of this many bytes at a
// time (the read-back's request size). A flash smaller than `size` holds no more than size / 2
// bytes and answers every address like the one size / 2 further on or back, so every byte it
// holds shows below size / 2, and a window that differs from any alias proves the size.
constexpr uint16_t kWindow = 64;
// Where the tools' own layouts keep data, looked at first: one of them usually settles the
// question at once, and they need not lie below size / 2. The PD copies lead.
constexpr uint32_t kLayoutWindows[] = {
    FLASH_PD_COPY1_ADDR,
    FLASH_PD_COPY2_ADDR_32K,
    FLASH_PD_COPY2_ADDR,
    FLASH_HUB_HEADER1_ADDR,  // holds the second hub's header 1 at 0x20 as well
    FLASH_HUB_HEADER2_ADDR,
    FLASH_HUB_HEADER1_COPY_ADDR,  // and the second hub's copy at 0x1820
    FLASH_INFO_ZONE1_ADDR,
    FLASH_INFO_ZONE2_ADDR,
    FLASH_IMAGE_SUM_ADDR / kWindow * kWindow,
    BB_INFO_SECTOR_ADDR,  // its first item at 0x10
    FLASH_DP_LOW_COPY1_ADDR,
    FLASH_SCY_HEADER_ADDR,
    FLASH_SCY_SIG_R_ADDR,
    FLASH_DP_LOW_COPY2_ADDR,  // the security data as well
    FLASH_DP_HIGH_COPY1_ADDR,
    FLASH_DP_HIGH_COPY2_ADDR,
    FLASH_VMM6_BANK0_ADDR,
    (FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET) / kWindow * kWindow,
    FLASH_VMM6_BANK1_ADDR,
    (FLASH_VMM6_BANK1_ADDR + FLASH_VMM6_FLAG_OFFSET) / kWindow * kWindow,
};
// The scan below size / 2 steps over these by address, so each must start a window of its own.
constexpr bool Windows_Aligned() {
  for (uint32_t at : kLayoutWindows)
    if (at % kWindow) return false;
  return true;
}
static_assert(Windows_Aligned());
// Data may repeat at size / 2 on a large flash too (copies of the same data at that distance):
// only this many windows of data that all repeat refuse, one that does not repeat passes.
constexpr int kRepeatsToRefuse = 8;

using Window = std::array<uint8_t, kWindow>;

bool Holds_Data(const Window& w) {
  for (uint8_t b : w)
    if (b != 0x00 && b != 0xFF) return true;
  return false;
}

bool Is_Layout_Window(uint32_t at) {
  for (uint32_t w : kLayoutWindows)
    if (w == at) return true;
  return false;
}

enum class Look { ReadFail, Blank, Repeats, Differs };

// The window at `at` against its alias `half` further on and, when that is the same, against the
// one on the other side of the pair: `half` back, or for a window below `half` twice as far on.
// Two equal copies `half` apart (a PD image written twice) so still show a flash large enough.
Look Look_At(WINUSB_INTERFACE_HANDLE handle, uint32_t at, uint32_t half, uint8_t verbose) {
  Window ref{}, probe{};
  if (!SPI_Read_Data(handle, SPI_OP_READ_DATA, at, 0, kWindow, ref.data())) return Look::ReadFail;
  if (!Holds_Data(ref)) return Look::Blank;
  if (verbose) Console_Print("    SPI_%X = %02X,%02X,%02X,%02X\n", at, ref[0], ref[1], ref[2], ref[3]);
  const uint32_t aliases[] = {at + half, at >= half ? at - half : at + 2 * half};
  for (int i = 0; i < 2; ++i) {
    if (!SPI_Read_Data(handle, SPI_OP_READ_DATA, aliases[i], 0, kWindow, probe.data())) return Look::ReadFail;
    if (verbose)
      Console_Print("\t SPI_%X = %02X,%02X,%02X,%02X\n", aliases[i], probe[0], probe[1], probe[2], probe[3]);
    if (probe != ref) return Look::Differs;
  }
  return Look::Repeats;
}

enum class Verdict { ReadFail, NoData, Differs, Repeats };

// Looks at windows until one differs from its aliases (the flash is large enough), enough repeat
// (it is too small) or none is left: `first` (when given), then where the layouts keep data, then
// every other window below size / 2. NoData: no window held data.
Verdict Windows_Decide(WINUSB_INTERFACE_HANDLE handle, uint32_t size, const uint32_t* first, uint8_t verbose) {
  const uint32_t half = size / 2;
  int repeats = 0;
  Look found = Look::Blank;
  // True when the looking is over: a failed read, data that does not repeat, or enough repeats.
  auto look = [&](uint32_t at) {
    found = Look_At(handle, at, half, verbose);
    if (found == Look::Repeats) ++repeats;
    return found == Look::ReadFail || found == Look::Differs || repeats == kRepeatsToRefuse;
  };
  auto is_first = [&](uint32_t at) { return first && *first == at; };
  bool done = first ? look(*first) : false;
  for (uint32_t at : kLayoutWindows)
    if (!done && !is_first(at)) done = look(at);
  for (uint32_t at = 0; !done && at < half; at += kWindow)
    if (!Is_Layout_Window(at) && !is_first(at)) done = look(at);

  if (found == Look::ReadFail) return Verdict::ReadFail;
  if (found == Look::Differs) return Verdict::Differs;
  return repeats ? Verdict::Repeats : Verdict::NoData;
}

// What the size check found.
enum class Found { Enough, NoData, Mirror, ReadFail };

// `quiet`: the job's own guard, which adds no line while the flash passes. NoData: the flash passed
// only because it held no data to judge by.
Found Check(WINUSB_INTERFACE_HANDLE handle, uint32_t size, uint32_t base, uint8_t verbose, bool quiet) {
  Word ref{};
  if (!Read_Word(handle, base, ref)) {
    Console_Print("    ChkSize_Read_Fail.\n");
    return Found::ReadFail;
  }
  if (verbose) Console_Print("    SPI_%X = %02X,%02X,%02X,%02X\n", base, ref[0], ref[1], ref[2], ref[3]);
  Verdict verdict = Verdict::Differs;
  if (!Usable(ref)) {
    if (!quiet) Console_Print("    ChkSize_Data_All_%02X.\n", ref[0]);
    // The word at `base` is blank or cleared. Data that differs from an alias proves the flash
    // large enough; a smaller flash repeats all of it. A flash with no data below size / 2 nor
    // where the layouts keep it has nothing on it to lose and is taken as it is.
    verdict = Windows_Decide(handle, size, nullptr, verbose);
    if (verdict == Verdict::NoData) return Found::NoData;
  } else {
    const uint32_t at = base + size / 2;
    Word probe{};
    // A probe that was never read cannot prove the flash large enough.
    if (!Read_Word(handle, at, probe)) {
      Console_Print("    ChkSize_Read_Fail.\n");
      return Found::ReadFail;
    }
    if (verbose) Console_Print("\t SPI_%X = %02X,%02X,%02X,%02X\n", at, probe[0], probe[1], probe[2], probe[3]);
    // Equal words may be data laid out twice at that distance (two hub headers, two PD copies):
    // only windows that repeat on both sides, as a mirror would show them, refuse.
    if (Same_Three(probe, ref)) {
      const uint32_t window = base / kWindow * kWindow;
      verdict = Windows_Decide(handle, size, &window, verbose);
    }
  }
  if (verdict == Verdict::ReadFail) {
    Console_Print("    ChkSize_Read_Fail.\n");
    return Found::ReadFail;
  }
  const bool enough = verdict != Verdict::Repeats;
  if (verbose) Console_Print(enough ? "    FlashSize_%X_OK\n" : "    FlashSize_%X_NG\n", size);
  return enough ? Found::Enough : Found::Mirror;
}

uint32_t Detect(WINUSB_INTERFACE_HANDLE handle) {
  Word ref{};
  if (!Read_Word(handle, 0, ref)) {
    Console_Print("    ChkSize_Read_Fail.\n");
    return 0;
  }
  if (ref == Word{0xFF, 0xFF, 0xFF, 0xFF}) {
    // A blank start shows no mirror: give it known data first.
    Console_Print("    Write_TEST_For_Check_Size.\n");
    const uint8_t test[4] = {'T', 'E', 'S', 'T'};
    SPI_Write_Status(handle, 0, 0, 0);
    SPI_Write_ReadCompare(handle, 0, 0, 0, sizeof(test), test, 0);
    Read_Word(handle, 0, ref);
  }
  Console_Print("    SPI[0x000000] = %02X,%02X,%02X,%02X, (0 KByte)\n", ref[0], ref[1], ref[2], ref[3]);

  const bool usable = Usable(ref);
  uint32_t sizeKB = 0;
  Word probe{};
  for (int k = 0; k < 8; ++k) {
    uint32_t at = 0x10000u << k;
    Read_Word(handle, at, probe);
    if (at >= 0x100000)
      Console_Print("    SPI[0x%06X] = %02X,%02X,%02X,%02X, (%d MByte, %d Mbit)\n", at, probe[0], probe[1], probe[2],
                    probe[3], at >> 20, at >> 17);
    else if (at >= 0x20000)
      Console_Print("    SPI[0x%06X] = %02X,%02X,%02X,%02X, (%d KByte, %d Mbit)\n", at, probe[0], probe[1], probe[2],
                    probe[3], at >> 10, at >> 17);
    else
      Console_Print("    SPI[0x%06X] = %02X,%02X,%02X,%02X, (%d KByte, %d Kbit)\n", at, probe[0], probe[1], probe[2],
                    probe[3], at >> 10, at >> 7);
    if (!sizeKB && usable && Same_Three(probe, ref)) sizeKB = at >> 10;
  }
  if (sizeKB >= 1024) Console_Print("    FlashSize_%d MByte\n", sizeKB >> 10);
  else if (sizeKB) Console_Print("    FlashSize_%d KByte\n", sizeKB);
  return 0;
}

}  // namespace

uint32_t Check_Flash_Size(WINUSB_INTERFACE_HANDLE handle, uint32_t size, uint32_t base, uint8_t verbose) {
  if (!size) return Detect(handle);
  bool unproven = false;
  return Check_Flash_Size_Unproven(handle, size, base, verbose, &unproven);
}

uint32_t Check_Flash_Size_Unproven(WINUSB_INTERFACE_HANDLE handle, uint32_t size, uint32_t base, uint8_t verbose,
                                   bool* unproven) {
  const Found found = Check(handle, size, base, verbose, false);
  *unproven = found == Found::NoData;
  return found == Found::Enough || found == Found::NoData ? 1 : 0;
}

namespace {

// The smallest and largest flash the guard weighs: one sector, and all that 24-bit addresses reach.
constexpr uint32_t kSmallestFlash = 0x1000;
constexpr uint32_t kLargestFlash = 0x1000000;

// Whether two areas, both no longer than `flash`, share a byte on it.
bool Meet(const FlashArea& a, const FlashArea& b, uint32_t flash) {
  const uint32_t mask = flash - 1;
  return ((b.Address - a.Address) & mask) < a.Size || ((a.Address - b.Address) & mask) < b.Size;
}

bool Apart_On(const FlashArea* areas, size_t count, uint32_t flash) {
  for (size_t i = 0; i < count; ++i) {
    if (areas[i].Size > flash) return false;
    for (size_t j = 0; j < i; ++j)
      if (Meet(areas[i], areas[j], flash)) return false;
  }
  return true;
}

}  // namespace

uint32_t Flash_Size_For_Areas(const FlashArea* areas, size_t count) {
  uint32_t flash = kSmallestFlash;
  while (flash < kLargestFlash && !Apart_On(areas, count, flash)) flash <<= 1;
  return flash;
}

namespace {

void Print_Refusal(uint32_t needed) {
  if (needed >= 0x100000) Console_Print("Protection : Flash_Size_Incefficient_%dMB.\n", needed >> 20);
  else Console_Print("Protection : Flash_Size_Incefficient_%dKB.\n", needed >> 10);
}

// Two copies of one image, half the flash apart, fill its halves alike when they are equal: such
// a flash reads at every address like one copy on a flash of half the size.
bool Copies_Half_Apart(const FlashArea* areas, size_t count, uint32_t needed) {
  return count >= 2 && areas[0].Size == areas[1].Size &&
         ((areas[1].Address - areas[0].Address) & (needed - 1)) == needed / 2;
}

}  // namespace

int Flash_Holds_Areas(WINUSB_INTERFACE_HANDLE handle, const FlashArea* areas, size_t count, uint32_t base,
                      FlashSeen* seen) {
  const uint32_t needed = Flash_Size_For_Areas(areas, count);
  switch (Check(handle, needed, base, 0, true)) {
    case Found::Enough:
      if (seen) *seen = FlashSeen::Proven;
      return 1;
    case Found::NoData:
      if (seen) *seen = FlashSeen::Blank;
      return 1;
    // Its line is printed: a flash that could not be read is not told to be small.
    case Found::ReadFail: return 0;
    case Found::Mirror:
      if (seen && Copies_Half_Apart(areas, count, needed)) {
        *seen = FlashSeen::LikeHalf;
        return 1;
      }
      break;
  }
  Print_Refusal(needed);
  return 0;
}

int Flash_Keeps_Other_Copy(WINUSB_INTERFACE_HANDLE handle, uint8_t row, const FlashAreas& areas, uint32_t first,
                           uint32_t other, const uint8_t* old, uint32_t size, uint8_t verbose) {
  // The first sector of the copy that holds data, and its first window that does: on a flash of
  // half the size the erase clears that window at `other` too.
  uint32_t sector = 0, at = size;
  for (; sector + FLASH_SECTOR_SIZE <= size && at == size; sector += FLASH_SECTOR_SIZE) {
    const uint8_t* from = old + sector;
    const uint8_t* data = std::find_if(from, from + FLASH_SECTOR_SIZE, [](uint8_t b) { return b != 0xFF; });
    if (data != from + FLASH_SECTOR_SIZE) at = static_cast<uint32_t>(data - old);
  }
  const uint32_t needed = Flash_Size_For_Areas(areas.Areas, areas.Count);
  if (at == size) {
    Print_Refusal(needed);
    return 0;
  }
  sector = at / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE;
  at = at / kWindow * kWindow;
  enum { Apart, Erase_Failed, Read_Failed, Same_Bytes } seen = Same_Bytes;
  Window read{};
  if (SPI_SectorErase_ReadCompare(handle, row, first + sector, verbose) != 1)
    seen = Erase_Failed;
  else if (SPI_Read_Data(handle, SPI_OP_READ_DATA, other + at, 0, kWindow, read.data()) != 1)
    seen = Read_Failed;
  else if (std::equal(read.begin(), read.end(), old + at))
    seen = Apart;
  if (seen == Apart) return 1;
  // The one sector the look erased is written back as it was, so the flash keeps its copy; the
  // line that says why comes after it.
  if (SPI_Write_ReadCompare(handle, row, first + sector, 0, FLASH_SECTOR_SIZE, old + sector, verbose) != 1)
    Console_Print("Write_FW1_Fail\n");
  if (seen == Erase_Failed) Console_Print("W1_SectorErase_%06X_Fail\n", sector);
  else if (seen == Read_Failed) Console_Print("    ChkSize_Read_Fail.\n");
  else Print_Refusal(needed);
  return 0;
}
