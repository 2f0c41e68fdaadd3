// DP firmware flows: update of both copies in the safe order, and backup of the DP area.
#include "flows/dp_update.h"

#include <cstring>

#include <cstdio>
#include <memory>
#include <new>

#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/spi_command_table.h"
#include "base/checksum.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"

namespace {

constexpr uint32_t kReadChunk = 32;
constexpr uint8_t kDpImageFirstByte = 0x02;
// Byte 0 and the two CRC bytes behind it: anything shorter cannot be a DP image.
constexpr uint32_t kDpMinImageSize = 3;
constexpr uint32_t kBackupBufferSize = 0x40000;

// Slot 1 and slot 2 of an image of this size.
void Dp_Slots(uint32_t size, uint32_t* slot1, uint32_t* slot2) {
  if (size == FLASH_DP_IMAGE_64K && DPStrapping != 0) {
    *slot1 = FLASH_DP_HIGH_COPY1_ADDR;
    *slot2 = FLASH_DP_HIGH_COPY2_ADDR;
  } else if (size == FLASH_DP_IMAGE_64K) {
    *slot1 = FLASH_DP_LOW_COPY1_ADDR;
    *slot2 = FLASH_DP_LOW_COPY2_ADDR;
  } else {
    *slot1 = FLASH_DP_LOW_COPY1_ADDR;
    *slot2 = FLASH_DP_HIGH_COPY1_ADDR;
  }
}

// Reads the DP firmware file into `image` (capacity FLASH_DP_IMAGE_MAX) and checks it.
// Prints the refusal line and returns 0 when the file cannot be used.
int Load_Dp_File(uint8_t* image, uint32_t* size) {
  HostFile file;
  const int64_t length = Open_Firmware_File(gDpRec[1].FwPath, &file);
  if (length < 0) return 0;
  if (length > FLASH_DP_IMAGE_MAX) {
    Console_Print("Protection : DPFW_Size_Over.\n");
    return 0;
  }
  uint32_t n = static_cast<uint32_t>(length);
  if (!Read_Firmware_File(file.get(), image, n)) return 0;
  if (n < 1 || image[0] != kDpImageFirstByte) {
    Console_Print("Protection : DPFW_Data[0]_Error.\n");
    return 0;
  }
  if (n < kDpMinImageSize || !Image_Crc_Matches(image, n)) {
    uint16_t crc = n >= 2 ? GetCrc16(image, static_cast<int32_t>(n - 2)) : 0;
    Console_Print("Protection: Bin_CRC16=%04X\n", crc);
    return 0;
  }
  *size = n;
  return 1;
}

int Dp_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t* image, uint8_t* flash) {
  const uint8_t verbose = DbgMsg;
  const SpiCommandRow& cmd = SpiCommandTable[row];

  uint32_t size = 0;
  if (!Load_Dp_File(image, &size)) return 0;

  uint32_t slot1 = 0, slot2 = 0;
  Dp_Slots(size, &slot1, &slot2);
  Console_Print("    Checking_0x%X_Data\n", slot1);
  if (!Check_Copy1(handle, cmd.ReadData, slot1, size, flash)) return 0;
  // A copy of the new length, then one of each layout the chip may run now: a layout change
  // (64 KB copies to a 128 KB image) must not erase the only usable copy first.
  FlashCopy places[8];
  size_t count = 0;
  for (uint32_t length : {size, FLASH_DP_IMAGE_64K, FLASH_DP_IMAGE_96K, FLASH_DP_IMAGE_MAX}) {
    uint32_t at[2];
    Dp_Slots(length, &at[0], &at[1]);
    for (uint32_t a : at) {
      bool known = false;
      for (size_t i = 0; i < count; ++i) known = known || (places[i].Address == a && places[i].Size == length);
      if (!known) places[count++] = {a, length};
    }
  }
  // Before the first erase: a flash too small answers the slots inside the PD copies, the hub
  // image or the VMM6 banks of the chips that share it, and their firmware would be lost.
  uint32_t pdLength = Chip_Image_Size(static_cast<uint16_t>(gPdRec[1].ProjectId >> 16));
  if (pdLength == 0) pdLength = FLASH_PD_TWO_COPY_MAX;
  FlashArea areas[6] = {{slot1, size},
                        {slot2, size},
                        {FLASH_PD_COPY1_ADDR, pdLength},
                        {Pd_Copy2_Address(pdLength), pdLength}};
  size_t areaCount = 4;
  if (HubPDShareSPI) areas[areaCount++] = {FLASH_HUB_HEADER1_ADDR, FLASH_HUB_IMAGE_SIZE};
  if (PDVMM6ShareSPI) areas[areaCount++] = {FLASH_VMM6_BANK0_ADDR, FLASH_VMM6_AREA_SIZE};
  const FlashAreas written{areas, areaCount};
  FlashSeen seen = FlashSeen::Proven;
  if (!Flash_Holds_Areas(handle, written.Areas, written.Count, FLASH_PD_COPY1_ADDR, &seen)) return 0;
  return Write_Both_Copies(handle, row, slot1, slot2, image, size, flash, places, count, verbose,
                           seen != FlashSeen::Proven ? &written : nullptr, seen);
}

struct DpLayout {
  const char* Line;
  uint32_t ImageSize;
  uint32_t Slot2Offset;
  uint32_t AreaStart;
  uint32_t AreaSize;
};

// The end of a 96 KB or 128 KB image in copy 1: two blank bytes, then a CRC that is not blank.
bool Probe_Matches(const uint8_t* probe) {
  return probe[0] == 0xFF && probe[1] == 0xFF && probe[2] != 0xFF && probe[3] != 0xFF;
}

DpLayout Dp_Backup_Layout(WINUSB_INTERFACE_HANDLE handle, uint8_t readOpcode) {
  uint8_t probe96[4] = {0, 0, 0, 0};
  uint8_t probe128[4] = {0, 0, 0, 0};
  // Unreadable probes read as zeros and fall to the 64 KB layout.
  SPI_Read_Data(handle, readOpcode, FLASH_DP_96K_END_PROBE_ADDR, 0, 4, probe96);
  SPI_Read_Data(handle, readOpcode, FLASH_DP_128K_END_PROBE_ADDR, 0, 4, probe128);
  if (Probe_Matches(probe96))
    return {"    Should_Be_QMDPB_1.\n", FLASH_DP_IMAGE_96K, FLASH_DP_HIGH_COPY1_ADDR - FLASH_DP_LOW_COPY1_ADDR,
            FLASH_DP_LOW_COPY1_ADDR, 2 * (FLASH_DP_HIGH_COPY1_ADDR - FLASH_DP_LOW_COPY1_ADDR)};
  if (Probe_Matches(probe128))
    return {"    Should_Be_QMDPB_2.\n", FLASH_DP_IMAGE_MAX, FLASH_DP_HIGH_COPY1_ADDR - FLASH_DP_LOW_COPY1_ADDR,
            FLASH_DP_LOW_COPY1_ADDR, 2 * (FLASH_DP_HIGH_COPY1_ADDR - FLASH_DP_LOW_COPY1_ADDR)};
  uint32_t start = DPStrapping != 0 ? FLASH_DP_HIGH_COPY1_ADDR : FLASH_DP_LOW_COPY1_ADDR;
  return {"    Should_Be_QMDPA.\n", FLASH_DP_IMAGE_64K, FLASH_DP_IMAGE_64K, start,
          2 * FLASH_DP_IMAGE_64K};
}

int Dp_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t* area) {
  const SpiCommandRow& cmd = SpiCommandTable[row];
  // Both files replace earlier backups only when the whole area was read and written.
  ReplacingFile first(DP_BACKUP_FILE);
  if (!first.Opened()) {
    Console_Print("Protection : DPBk1_Open_Fail.\n");
    return 0;
  }
  ReplacingFile all(DP_BACKUP_ALL_FILE);
  if (!all.Opened()) {
    Console_Print("Protection : DPBk2_Open_Fail.\n");
    return 0;
  }

  DpLayout layout = Dp_Backup_Layout(handle, cmd.ReadData);
  Console_Print("%s", layout.Line);

  int readOk = 1;
  for (uint32_t off = 0; off < layout.AreaSize; off += kReadChunk) {
    int ok = SPI_Read_Data(handle, cmd.ReadData, layout.AreaStart + off, off, kReadChunk, area);
    if (off % 0x400 == 0)
      Console_Print("\r    reading...%02d%%", static_cast<int>(off * 100 / layout.AreaSize));
    if (ok != 1) {
      Console_Print("Protection : SPI_Backup_Read_Fail.\n");
      readOk = 0;
      break;
    }
  }
  Console_Print("\r                    \r");

  if (Copy_Valid(area, layout.ImageSize)) Console_Print("    Firmware_1_OK ...\n");
  if (Copy_Valid(area + layout.Slot2Offset, layout.ImageSize))
    Console_Print("    Firmware_2_OK ...\n");
  if (!readOk) return 0;

  // Both backups are new, or both stay as they were.
  if (!Commit_Both(first, area, layout.ImageSize, all, area, layout.AreaSize)) {
    Console_Print(first.Error ? "Protection : DPBk1_Write_Fail: %s\n" : "Protection : DPBk2_Write_Fail: %s\n",
                  std::strerror(first.Error ? first.Error : all.Error));
    return 0;
  }
  return 1;
}

}  // namespace

int DP_FW_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t row) {
  Console_Print("\nDP_FW_Update_Start...\n");
  if (row >= SPI_COMMAND_ROWS || SpiCommandTable[row].SectorErase == 0) {
    Console_Print("Protection : SPI_No_SectorErase_CMD.\n");
    return 0;
  }
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[FLASH_DP_IMAGE_MAX]());
  std::unique_ptr<uint8_t[]> flash(new (std::nothrow) uint8_t[FLASH_DP_IMAGE_MAX]());
  int result = (image && flash) ? Dp_Update(handle, row, image.get(), flash.get()) : 0;
  Print_Flow_Banner(result ? "=    DP_FW_Update_PASS.   =\n" : "=    DP_FW_Update_FAIL.   =\n");
  return result;
}

size_t DP_Update_Areas(FlashArea* areas) {
  HostFile file = Open_Input_File(gDpRec[1].FwPath);
  const int64_t length = Host_File_Length(file.get());
  if (length < kDpMinImageSize || length > FLASH_DP_IMAGE_MAX) return 0;
  const uint32_t size = static_cast<uint32_t>(length);
  uint32_t slot1 = 0, slot2 = 0;
  Dp_Slots(size, &slot1, &slot2);
  areas[0] = {slot1, size};
  areas[1] = {slot2, size};
  return 2;
}

int DP_FW_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t row) {
  Console_Print("\nDP_FW_Backup_Start...\n");
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[kBackupBufferSize]());
  int result = 0;
  if (area && row < SPI_COMMAND_ROWS) {
    result = Dp_Backup(handle, row, area.get());
  }
  Print_Flow_Banner(result ? "=    DP_FW_Backup_PASS.   =\n" : "=    DP_FW_Backup_FAIL.   =\n");
  return result;
}
