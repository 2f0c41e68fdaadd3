// Steps the firmware update flows share.
#include "flash/fw_update_steps.h"

#include <algorithm>
#include <vector>

#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"
#include "protocol/spi_command_table.h"
#include "win32/win_clock.h"
#include "base/checksum.h"
#include "base/print.h"
#include "files/fw_file_version.h"
#include "flash/spi_flash.h"

namespace {

constexpr uint32_t kReadChunk = 32;
constexpr DWORD kChipEraseSleepMs = 8000;

// The bytes of the flash read so far from the places that may hold a copy, one run per start
// address, so that no byte is read twice.
struct PlaceReader {
  WINUSB_INTERFACE_HANDLE Handle;
  uint8_t ReadOpcode;
  struct Run {
    uint32_t Address;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Run> Runs;

  bool Read_Up_To(Run& run, uint32_t length) {
    while (run.Bytes.size() < length) {
      const uint32_t at = static_cast<uint32_t>(run.Bytes.size());
      run.Bytes.resize(at + kReadChunk);
      if (SPI_Read_Data(Handle, ReadOpcode, run.Address + at, 0, kReadChunk, run.Bytes.data() + at) != 1) {
        Console_Print("Protection : SPI_Check_Read_Fail.\n");
        return false;
      }
    }
    return true;
  }
  // 1 valid, 0 not, -1 after a failed read. A first byte that cannot start an image settles it
  // without reading the rest.
  int Valid(const FlashCopy& place) {
    Run* run = nullptr;
    for (Run& r : Runs)
      if (r.Address == place.Address) run = &r;
    if (run == nullptr) {
      Runs.push_back({place.Address, {}});
      run = &Runs.back();
    }
    if (place.Size < 3) return 0;
    if (!Read_Up_To(*run, 1)) return -1;
    if (!Fw_Copy_Can_Start(run->Bytes[0])) return 0;
    if (!Read_Up_To(*run, place.Size)) return -1;
    return Copy_Valid(run->Bytes.data(), place.Size);
  }
};

bool Overlaps(uint32_t start, uint32_t length, const FlashCopy& place) {
  return start < place.Address + place.Size && place.Address < start + length;
}

// Which area goes first: 1 or 2; 0 after its line when a read failed or no order keeps a valid
// copy. `*kept` is the place whose copy decided it.
int First_Area(PlaceReader& reader, uint32_t area1, uint32_t area2, uint32_t size, const FlashCopy* places,
               size_t count, size_t* kept) {
  // What an area's erase takes: whole sectors.
  const uint32_t span = (size + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE;
  // The first copy, in the device's order, that area 1 would erase. None: area 1 goes first.
  size_t hit = count;
  for (size_t i = 0; i < count && hit == count; ++i) {
    if (!Overlaps(area1, span, places[i])) continue;
    const int v = reader.Valid(places[i]);
    if (v < 0) return 0;
    if (v) hit = i;
  }
  *kept = hit;
  if (hit == count) return 1;
  // A copy the device looks at before that one, which only area 2 would erase, is the one it
  // uses now: area 1 goes first and spares it.
  for (size_t i = 0; i < hit; ++i) {
    if (!Overlaps(area2, span, places[i])) continue;
    const int v = reader.Valid(places[i]);
    if (v < 0) return 0;
    if (v) {
      *kept = i;
      return 1;
    }
  }
  if (!Overlaps(area2, span, places[hit])) return 2;
  // Both areas erase it (an image shorter than the copies): the first valid copy that one of
  // the areas leaves decides.
  for (size_t i = 0; i < count; ++i) {
    if (i == hit) continue;
    const bool one = Overlaps(area1, span, places[i]), two = Overlaps(area2, span, places[i]);
    if (one && two) continue;
    const int v = reader.Valid(places[i]);
    if (v < 0) return 0;
    if (v) {
      *kept = i;
      return one ? 2 : 1;
    }
  }
  Console_Print("Protection : FW_Areas_Overlap_Valid_Copy.\n");
  return 0;
}

// Erases the sectors of one copy, then writes the image and reads it back.
int Write_Copy(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t base, const uint8_t* image, uint32_t size,
               uint8_t verbose, const char* eraseFailLine, const char* writeFailLine) {
  Console_Print("    Write_FW_to_%X ...\n", base);
  for (uint32_t off = 0; off < size; off += FLASH_SECTOR_SIZE) {
    if (SPI_SectorErase_ReadCompare(handle, row, base + off, verbose) != 1) {
      Console_Print(eraseFailLine, off);
      return 0;
    }
    Console_Print("\r    erasing...%02d%%", static_cast<int>(off * 100 / size));
  }
  Console_Print("\r                    \r");
  Progress_Step(15);
  if (SPI_Write_ReadCompare(handle, row, base, 0, size, image, verbose) != 1) {
    Console_Print("%s", writeFailLine);
    return 0;
  }
  Progress_Step(30);
  return 1;
}

}  // namespace

void Progress_Step(uint32_t weight) {
  ProgressSink.Done += weight;
  Report_Progress(ProgressSink.Done);
  Post_Step_Progress(ProgressSink.Done);
}

int64_t Open_Firmware_File(const char* path, HostFile* file) {
  *file = Open_Input_File(path);
  const int64_t length = Host_File_Length(file->get());
  if (length < 0) {
    file->reset();
    Console_Print("Protection : FW_Open_Fail.\n");
  }
  return length;
}

int Read_Firmware_File(FILE* file, uint8_t* image, uint32_t length) {
  if (fread(image, 1, length, file) != length) {
    Console_Print("Protection : FW_Open_Fail.\n");
    return 0;
  }
  return 1;
}

int Image_Crc_Matches(const uint8_t* image, uint32_t size) {
  if (size < 2) return 0;
  uint16_t crc = GetCrc16(image, static_cast<int32_t>(size - 2));
  return image[size - 2] == (crc & 0xFF) && image[size - 1] == (crc >> 8);
}

int Check_Copy1(WINUSB_INTERFACE_HANDLE handle, uint8_t readOpcode, uint32_t copy1, uint32_t size,
                uint8_t* flash) {
  // A failed read leaves zeros here; the full read below reports it.
  SPI_Read_Data(handle, readOpcode, copy1, 0, kReadChunk, flash);
  if (flash[0] == HUB_IMAGE_FIRST_BYTE) {
    Console_Print("Protection : SPI_Size_Error.\n");
    return 0;
  }
  Console_Print("    Check device firmware ...\n");
  for (uint32_t off = 0; off < size; off += kReadChunk) {
    if (SPI_Read_Data(handle, readOpcode, copy1 + off, off, kReadChunk, flash) != 1) {
      Console_Print("Protection : SPI_Check_Read_Fail.\n");
      return 0;
    }
  }
  return 1;
}

int Copy_Valid(const uint8_t* copy, uint32_t size) {
  if (size < 3) return 0;
  return Fw_Copy_Valid(copy[0], GetCrc16(copy, static_cast<int32_t>(size - 2)), copy[size - 2], copy[size - 1]);
}

int Write_Both_Copies(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t copy1, uint32_t copy2,
                      const uint8_t* image, uint32_t size, const uint8_t* flash, const FlashCopy* places,
                      size_t placeCount, uint8_t verbose, const FlashAreas* recheck, FlashSeen seen) {
  if (row >= SPI_COMMAND_ROWS) return 0;
  PlaceReader reader{handle, SpiCommandTable[row].ReadData, {}};
  reader.Runs.push_back({copy1, std::vector<uint8_t>(flash, flash + size)});
  if (recheck && seen == FlashSeen::LikeHalf) {
    // Copy 2 read whole: bytes that differ from copy 1 prove the two apart. Equal copies that
    // already hold the image need no write, which on a flash of half the size would put its
    // only copy at risk and prove nothing.
    reader.Runs.push_back({copy2, {}});
    if (!reader.Read_Up_To(reader.Runs.back(), size)) return 0;
    const uint8_t* held = reader.Runs.back().Bytes.data();
    if (!std::equal(flash, flash + size, held)) {
      recheck = nullptr;
    } else if (std::equal(flash, flash + size, image)) {
      Console_Print("    Both_FW_Same_As_Bin, No_Write.\n");
      Progress_Step(100);
      return 1;
    }
  }
  size_t kept = placeCount;
  const int order = First_Area(reader, copy1, copy2, size, places, placeCount, &kept);
  if (order == 0) return 0;
  uint32_t first = copy1, second = copy2;
  if (order == 2) {
    if (places[kept].Address == copy1) Console_Print("    Firmware_1_OK ...\n");
    first = copy2;
    second = copy1;
  }
  Progress_Step(10);
  // Equal copies that read like one copy on half the flash: one sector of the first area tells,
  // before the rest of it is touched, whether the other copy is other bytes.
  if (recheck && seen == FlashSeen::LikeHalf) {
    if (!Flash_Keeps_Other_Copy(handle, row, *recheck, first, second, flash, size, verbose)) return 0;
    recheck = nullptr;
  }
  if (!Write_Copy(handle, row, first, image, size, verbose, "W1_SectorErase_%06X_Fail\n", "Write_FW1_Fail\n"))
    return 0;
  // Written, the first area is data the size check can go by: on a flash too small it answers at
  // the second area's address too, and erasing that would take the only copy.
  if (recheck && !Flash_Holds_Areas(handle, recheck->Areas, recheck->Count, first)) return 0;
  return Write_Copy(handle, row, second, image, size, verbose, "W2_SectorErase_%06X_Fail\n", "Write_FW2_Fail\n");
}

uint32_t Seconds_Of_Day() {
  SYSTEMTIME t = {};
  GetLocalTime(&t);
  return t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
}

void Print_Use_Time(uint32_t start) {
  uint32_t now = Seconds_Of_Day();
  // A run across midnight still shows its real length.
  if (now < start) now += 24 * 3600;
  const uint32_t t = now - start;
  Console_Print("    Use_Time = %dm %ds\n", t / 60, t % 60);
}

void Print_Flow_Banner(const char* line) {
  Console_Print("\n===========================\n");
  Console_Print("%s", line);
  Console_Print("===========================\n");
}

int Erase_Whole_Chip(WINUSB_INTERFACE_HANDLE handle, uint8_t row) {
  if (row >= SPI_COMMAND_ROWS) return 0;
  const SpiCommandRow& ops = SpiCommandTable[row];
  Console_Print("  Chip Erase ...\n");
  if (!(SPI_Write_Enable(handle, ops.WriteEnable) && SPI_Write_Status_Cmd(handle, ops.WriteStatus, 0) &&
        SPI_Write_Enable(handle, ops.WriteEnable) && SPI_Chip_Erase(handle, ops.ChipErase)))
    return 0;
  Sleep(kChipEraseSleepMs);
  return 1;
}

int Unprotect_And_Erase_Chip(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t verbose) {
  if (SPI_Write_Status(handle, row, 0, verbose) != 1) {
    Console_Print("    Write_SPI_Status_Fail.\n");
    return 0;
  }
  return Erase_Whole_Chip(handle, row);
}

int Check_Sectors_Blank(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t base, uint32_t size,
                        const char* readFailLine, const char* blankFailLine) {
  if (row >= SPI_COMMAND_ROWS) return 0;
  uint8_t piece[kReadChunk];
  for (uint32_t off = 0; off < size; off += FLASH_SECTOR_SIZE) {
    if (SPI_Read_Data(handle, SpiCommandTable[row].ReadData, base + off, 0, kReadChunk, piece) != 1) {
      Console_Print("%s", readFailLine);
      return 0;
    }
    for (uint8_t b : piece)
      if (b != 0xFF) {
        Console_Print("%s", blankFailLine);
        return 0;
      }
  }
  return 1;
}

int Flash_Ready_For_Reading(WINUSB_INTERFACE_HANDLE handle, uint8_t row, const char* failLine) {
  if (row < SPI_COMMAND_ROWS && SPI_Wait_Not_Busy(handle, SpiCommandTable[row].ReadStatus) == 1) return 1;
  Console_Print("%s", failLine);
  return 0;
}
