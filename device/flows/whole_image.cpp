#include "flows/whole_image.h"

#include <cstdio>
#include <new>
#include <vector>

#include "protocol/flash_map.h"
#include "protocol/spi_command_table.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"

namespace {

void Step(uint32_t weight) {
  ProgressSink.Done += weight;
  Report_Progress(ProgressSink.Done);
}

uint32_t Power_Of_Two_At_Least(uint32_t size) {
  uint32_t p = 1;
  while (p < size) p <<= 1;
  return p;
}

// Steps 2 to 12; the frame is the caller's.
int Download(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, uint8_t verbose) {
  HostFile file;
  const int64_t length = Open_Firmware_File(index < kPdRecords ? gPdRec[index].FwPath : "", &file);
  if (length < 0) return 0;
  if (length > kWholeImageMax) {
    Console_Print("Protection : Image_Size_%lldK_Over.\n", static_cast<long long>(length >> 10));
    return 0;
  }
  // An empty image would have the chip erased for nothing.
  if (length == 0) {
    Console_Print("Protection : Image_File_Empty.\n");
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(length);
  // The image's own size, not the largest: clearing 4 MB for every run costs more than a small
  // image's whole download on the simulator.
  std::vector<uint8_t> image;
  try {
    image.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!Read_Firmware_File(file.get(), image.data(), size)) return 0;
  file.reset();
  Step(5);

  // The chip is erased only for an image the flash can hold.
  // The size check compares the flash at 0 with the flash at half the size; below one sector the
  // two would be the same bytes and even a one-byte image would count as too large.
  if (!Check_Flash_Size(handle, Power_Of_Two_At_Least(size < FLASH_SECTOR_SIZE ? FLASH_SECTOR_SIZE : size), 0,
                        verbose)) {
    Console_Print("Protection : Image_Size_%dK_Over.\n", size >> 10);
    return 0;
  }
  if (!Unprotect_And_Erase_Chip(handle, row, verbose)) return 0;
  Step(10);
  if (SPI_Wait_Ready(handle, SpiCommandTable[row].ReadStatus, 1) != 1) {
    Console_Print("CeRdCmp_Wait_Fail\n");
    return 0;
  }
  Console_Print("  Check Empty ...\n");
  if (!Check_Sectors_Blank(handle, row, 0, size, "CeRdCmp_Rd_Error.\n", "CeRdCmp_Cmp_Error\n")) return 0;
  Step(5);
  Console_Print("  Download_Image_From_0x00 ...\n");
  // The write step takes at most 1 MB a call: larger images go in parts at increasing addresses.
  for (uint32_t at = 0; at < size; at += SpiWriteCompareMax) {
    const uint32_t part = size - at < SpiWriteCompareMax ? size - at : SpiWriteCompareMax;
    if (SPI_Write_ReadCompare(handle, row, at, at, part, image.data(), verbose) != 1) {
      Console_Print("Download_Image_Fail\n");
      return 0;
    }
  }
  Step(80);
  return 1;
}

}  // namespace

int Download_Image(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t mode, uint8_t row) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nDev[%d]_Download_Image_Mode_%d_Start...\n", index, mode);
  int result = 0;
  if (row < SPI_COMMAND_ROWS) result = Download(handle, index, row, DbgMsg);
  Print_Use_Time(start);
  Print_Flow_Banner(result ? "=   Image_Download_PASS.  =\n" : "=   Image_Download_FAIL.  =\n");
  return result;
}
