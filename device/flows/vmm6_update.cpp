// VMM6 firmware flows: bank update with valid flags, and backup of the VMM6 area.
#include "flows/vmm6_update.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/register_map.h"
#include "protocol/spi_command_table.h"
#include "win32/win_clock.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"
#include "flows/dp_update.h"

namespace {

constexpr uint32_t kReadChunk = 32;
constexpr uint32_t kSmallBufferSize = 64;
constexpr uint32_t kBankSectors = FLASH_VMM6_BANK_SIZE / FLASH_SECTOR_SIZE;
constexpr uint8_t kGpio8Number = 8;
constexpr uint8_t kGpio8LevelBit = 0x08;
constexpr uint8_t kGpio8EnableBit = 0x80;
constexpr DWORD kGpio8SettleMs = 3000;
constexpr uint32_t kBank0Flag = FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET;
constexpr uint32_t kBank1Flag = FLASH_VMM6_BANK1_ADDR + FLASH_VMM6_FLAG_OFFSET;

// Both flag bytes must be programmed and not cleared: 00 00 marks a bank out of use, FF FF an
// erased one.
bool Flag_Valid(const uint8_t* flag) {
  return flag[0] >= 0x01 && flag[0] <= 0xFE && flag[1] >= 0x01 && flag[1] <= 0xFE;
}

// Reads the VMM6 file into `image` (1 MB, cleared). Prints the refusal line and returns 0 when
// the file cannot be used.
int Load_Vmm6_File(uint8_t* image) {
  HostFile file;
  const int64_t length = Open_Firmware_File(gVmm6Rec[1].FwPath, &file);
  if (length < 0) return 0;
  if (length > FLASH_VMM6_BACKUP_SIZE) {
    Console_Print("Protection : VMM6FW_Size_%lldK_Over.\n", static_cast<long long>(length >> 10));
    return 0;
  }
  uint32_t n = static_cast<uint32_t>(length);
  if (!Read_Firmware_File(file.get(), image, n)) return 0;
  // The new bank takes its flag from the image; one without a valid flag would leave no valid
  // bank once the old flag is cleared.
  if (n < FLASH_VMM6_FLAG_OFFSET + 2 || !Flag_Valid(image + FLASH_VMM6_FLAG_OFFSET)) {
    Console_Print("Protection : VMM6FW_Flag_Error.\n");
    return 0;
  }
  return 1;
}

void Gpio8_Low(WINUSB_INTERFACE_HANDLE handle) {
  if (SkipGPIO8Ctl != 0) {
    Console_Print("    Skip_GPIO8_Low_2\n");
    return;
  }
  Console_Print("    GPIO%X_Low\n", kGpio8Number);
  uint8_t value = 0;  // a failed read counts as 0
  Read_Reg(handle, REG_GPIO5_8, &value, 0);
  Write_Reg(handle, REG_GPIO5_8, static_cast<uint8_t>((value & ~kGpio8LevelBit) | kGpio8EnableBit), 0);
  if (DbgMsg) Console_Print("\t -Sleep_3S_Start-\n");
  Sleep(kGpio8SettleMs);
  if (DbgMsg) Console_Print("\t -Sleep_3S_End-\n");
}

// Reads the flag of the bank at `flagAddress` into `small`; false when the read failed.
bool Read_Flag(WINUSB_INTERFACE_HANDLE handle, uint8_t opcode, uint32_t flagAddress, uint8_t* small) {
  memset(small, 0, kSmallBufferSize);
  return SPI_Read_Data(handle, opcode, flagAddress, 0, kReadChunk, small) == 1;
}

// The second look of an update that began on a flash showing no size, by the bank just written:
// on a flash too small the bank lies where the PD copies, the hub image or the DP slots of the
// chips sharing it lie, and a valid flag over it would start the chip on other bytes. 0 after
// the guard's line.
int Bank_Proves_The_Size(WINUSB_INTERFACE_HANDLE handle, uint32_t bank) {
  uint32_t pdLength = Chip_Image_Size(static_cast<uint16_t>(gPdRec[1].ProjectId >> 16));
  if (pdLength == 0) pdLength = FLASH_PD_TWO_COPY_MAX;
  FlashArea areas[6] = {{FLASH_VMM6_BANK0_ADDR, FLASH_VMM6_AREA_SIZE},
                        {FLASH_PD_COPY1_ADDR, pdLength},
                        {Pd_Copy2_Address(pdLength), pdLength}};
  size_t count = 3;
  if (HubPDShareSPI) areas[count++] = {FLASH_HUB_HEADER1_ADDR, FLASH_HUB_IMAGE_SIZE};
  if (PDDPShareSPI) count += DP_Update_Areas(areas + count);
  return Flash_Holds_Areas(handle, areas, count, bank);
}

int Vmm6_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t* image, uint8_t* small, bool unproven) {
  const uint8_t verbose = DbgMsg;
  const SpiCommandRow& cmd = SpiCommandTable[row];
  if (!Load_Vmm6_File(image)) return 0;

  Gpio8_Low(handle);

  // A flag that was not read tells nothing: taken for invalid, it could send the update into the
  // bank the chip runs.
  const bool read0 = Read_Flag(handle, cmd.ReadData, kBank0Flag, small);
  const bool bank0 = Flag_Valid(small);
  if (read0 && DbgMsg) Console_Print("    Bank0_Flag[0,1] = %02X,%02X\n", small[0], small[1]);
  const bool read1 = read0 && Read_Flag(handle, cmd.ReadData, kBank1Flag, small);
  const bool bank1 = Flag_Valid(small);
  if (read1 && DbgMsg) Console_Print("    Bank1_Flag[0,1] = %02X,%02X\n", small[0], small[1]);
  if (!read1) {
    Console_Print("Protection : VMM6_Bank_Flag_Read_Fail.\n");
    return 0;
  }

  // Write the bank not in use; with both or neither valid, bank 0 or bank 1 by the table.
  const bool writeBank0 = bank1;
  if (bank0 == bank1) Console_Print("    Error, Bank_Judge_Error_%X_%X\n", bank0 ? 1 : 0, bank1 ? 1 : 0);
  const uint32_t bank = writeBank0 ? FLASH_VMM6_BANK0_ADDR : FLASH_VMM6_BANK1_ADDR;
  const uint32_t oldFlag = writeBank0 ? kBank1Flag : kBank0Flag;
  Console_Print("    Update_Bank%d:%X~%X\n", writeBank0 ? 0 : 1, bank, bank + FLASH_VMM6_BANK_SIZE);

  if (SPI_Write_Status(handle, row, 0, verbose) != 1) {
    Console_Print("    SPI_WrSts_Fail\n");
    return 0;
  }

  // The bank's flag is cleared first and its sector erased first: the bank is invalid while it is
  // rewritten, so a cut leaves no half-erased bank under a valid flag (an erase cut short may
  // leave the flag's bytes as they were).
  const uint8_t cleared[2] = {0x00, 0x00};
  if (SPI_Write_ReadCompare(handle, row, bank + FLASH_VMM6_FLAG_OFFSET, 0, sizeof cleared, cleared, verbose) != 1) {
    Console_Print("Clear_Flag_Fail\n");
    return 0;
  }
  Console_Print("    Erase_From_%X ...\n", bank);
  for (uint32_t k = 0; k < kBankSectors; ++k) {
    const uint32_t sector = (k + kBankSectors - 1) % kBankSectors;
    if (SPI_SectorErase_ReadCompare(handle, row, bank + sector * FLASH_SECTOR_SIZE, verbose) != 1) {
      Console_Print("SectorErase_%06X_Fail\n", sector * FLASH_SECTOR_SIZE);
      return 0;
    }
    Console_Print("\r    erasing...%02d%%", static_cast<int>(k * 100 / kBankSectors));
  }
  Console_Print("\r                    \r");
  Progress_Step(25);

  // Always the whole bank: a shorter file is followed by the zeros of the cleared buffer. The
  // flag stays erased until the rest of the bank is written and verified.
  uint8_t flag[2] = {image[FLASH_VMM6_FLAG_OFFSET], image[FLASH_VMM6_FLAG_OFFSET + 1]};
  image[FLASH_VMM6_FLAG_OFFSET] = image[FLASH_VMM6_FLAG_OFFSET + 1] = 0xFF;
  if (SPI_Write_ReadCompare(handle, row, bank, 0, FLASH_VMM6_BANK_SIZE, image, verbose) != 1) {
    Console_Print("Write_FW_Fail\n");
    return 0;
  }
  if (unproven && !Bank_Proves_The_Size(handle, bank)) return 0;
  if (SPI_Write_ReadCompare(handle, row, bank + FLASH_VMM6_FLAG_OFFSET, 0, sizeof flag, flag, verbose) != 1) {
    Console_Print("Write_Flag_Fail\n");
    return 0;
  }
  Progress_Step(75);

  Console_Print(writeBank0 ? "    FIN:Set_BANK1_as_Backup (BANK0_Active)\n"
                           : "    FIN:Set_BANK0_as_Backup (BANK1_Active)\n");
  small[0] = 0x00;
  small[1] = 0x00;
  if (SPI_Write_Enable(handle, cmd.WriteEnable) != 1) return 0;
  if (SPI_Write_Data(handle, cmd.PageProgram, oldFlag, 0, 2, small) != 1) return 0;
  return 1;
}

int Vmm6_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint8_t* area) {
  const SpiCommandRow& cmd = SpiCommandTable[row];
  // Replaces an earlier backup only when the whole area was read and written.
  ReplacingFile file(VMM6_BACKUP_FILE);
  if (!file.Opened()) {
    Console_Print("    BackUpVMM.bin_Open_Error\n");
    return 0;
  }
  for (uint32_t off = 0; off < FLASH_VMM6_BACKUP_SIZE; off += kReadChunk) {
    int ok = SPI_Read_Data(handle, cmd.ReadData, FLASH_VMM6_BANK0_ADDR + off, off, kReadChunk, area);
    if (off % FLASH_SECTOR_SIZE == 0)
      Console_Print("\r    reading...%02d%%", static_cast<int>(off * 100 / FLASH_VMM6_BACKUP_SIZE));
    if (ok != 1) {
      Console_Print("Protection : SPI_Backup_Read_Fail.\n");
      return 0;
    }
  }
  Console_Print("\r                \r");
  if (!file.Commit(area, FLASH_VMM6_BACKUP_SIZE)) {
    Console_Print("    BackUpVMM.bin_Open_Error\n");
    return 0;
  }
  return 1;
}

}  // namespace

int VMM6_Update_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t update, uint8_t row) {
  Console_Print(update ? "\nVMM6_Update_Start...\n" : "\nVMM6_Backup_Start...\n");
  if (row >= SPI_COMMAND_ROWS || SpiCommandTable[row].SectorErase == 0) {
    Console_Print("Protection : SPI_No_SectorErase_CMD.\n");
    return 0;
  }
  // A flash still busy answers every read with 0xFF: the size check would take it for blank, the
  // update would judge no bank valid and could go into the one the chip runs, and the backup
  // would copy nothing but 0xFF over the earlier file.
  if (!Flash_Ready_For_Reading(handle, row,
                               update ? "Protection : VMM6_Bank_Flag_Read_Fail.\n" : "Protection : SPI_Backup_Wait_Fail.\n"))
    return 0;
  // A blank flash passes with nothing to lose yet; the update proves the size again by its bank.
  bool unproven = false;
  if (Check_Flash_Size_Unproven(handle, FLASH_SIZE_VMM6, 0, DbgMsg, &unproven) != 1) {
    Console_Print("Protection : Flash_Size_Incefficient_2MB.\n");
    return 0;
  }
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[FLASH_VMM6_BACKUP_SIZE]());
  std::unique_ptr<uint8_t[]> small(new (std::nothrow) uint8_t[kSmallBufferSize]());
  int result = 0;
  if (area && small) {
    if (update) {
      result = Vmm6_Update(handle, row, area.get(), small.get(), unproven);
    } else {
      result = Vmm6_Backup(handle, row, area.get());
    }
  }
  Print_Flow_Banner(result ? "=   VMM6_FW_Update_PASS.  =\n" : "=   VMM6_FW_Update_FAIL.  =\n");
  return result;
}
