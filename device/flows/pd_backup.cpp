#include "flows/pd_backup.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"
#include "protocol/register_map.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"
#include "win32/win_text.h"
#include "base/checksum.h"
#include "base/console_input.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"
#include "flows/dp_update.h"
#include "flows/pd_update.h"
#include "flows/vmm6_update.h"

namespace {

constexpr uint32_t kReadChunk = 32;
constexpr uint32_t kPercentEvery = 0x400;
constexpr uint32_t kMegabitBytes = 0x20000;
constexpr uint32_t kDumpMax = 0x1000000;
constexpr uint32_t kDump2Max = 0x800000;
// The checks read the header at 0x1003 and the CRC-16 in the last two bytes.
constexpr uint32_t kPdImageMin = FW_HEADER_OFFSET + FW_HDR_SIZE;
constexpr uint32_t kCleanSectors = 64;
// A flash that does not become ready before a backup or a dump reads it.
constexpr const char kNotReadyLine[] = "Protection : SPI_Backup_Wait_Fail.\n";

bool Valid_Row(uint8_t row) { return row < SPI_COMMAND_ROWS; }

std::vector<uint8_t> Buffer_Of(size_t size, uint8_t fill) {
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(size, fill);
  } catch (const std::bad_alloc&) {
    buffer.clear();
  }
  return buffer;
}

// Steps 3 to 16 of the download; the frame is the caller's.
int Download_Copy1(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path,
                   uint8_t* image, uint8_t verbose) {
  std::string path;
  if (index < kPdRecords)
    path = index == 1 && pd1Path ? Wide_To_Utf8(pd1Path) : std::string(gPdRec[index].FwPath);
  HostFile file;
  const int64_t length = Open_Firmware_File(path.c_str(), &file);
  if (length < 0) return 0;
  // The size line shows the whole length, never one cut to 32 bits.
  if (length > FLASH_PD_IMAGE_MAX) {
    Console_Print("Protection : FW_Size_%lldK_Over.\n", static_cast<long long>(length >> 10));
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(length);
  if (!Read_Firmware_File(file.get(), image, size)) return 0;
  file.reset();
  const ChipRecord& rec = gPdRec[index];
  if (image[0] != FW_IMAGE_FIRST_BYTE) {
    Console_Print("Protection : PDFW_Data[0]_Error.\n");
    return 0;
  }
  // A file shorter than the header holds no type byte and no CRC to test.
  if (size < kPdImageMin || !Check_Bin_File_Type(index, image[FW_HEADER_OFFSET], size)) {
    Console_Print("Protection: Bin_Not_Match:PID=%04X, FID=%X, Size=%04X\n", rec.FoundPid,
                  image[FW_HEADER_OFFSET] & 0x0F, size);
    return 0;
  }
  if (!Image_Crc_Matches(image, size)) {
    Console_Print("Protection: Bin_CRC16=%04X\n", GetCrc16(image, static_cast<int32_t>(size - 2)));
    return 0;
  }
  // The chip erase takes every copy: the flash must prove it holds the new one, and the DP
  // slots written next apart from it, before anything is erased.
  FlashArea areas[3] = {{FLASH_PD_COPY1_ADDR, size}};
  size_t count = 1;
  if (PDDPShareSPI) count += DP_Update_Areas(areas + count);
  if (!Flash_Holds_Areas(handle, areas, count, FLASH_PD_COPY1_ADDR)) return 0;
  Progress_Step(10);

  if (!Unprotect_And_Erase_Chip(handle, row, verbose)) return 0;
  Progress_Step(20);
  const SpiCommandRow& ops = SpiCommandTable[row];
  if (SPI_Wait_Ready(handle, ops.ReadStatus, 1) != 1) {
    Console_Print("CeRdCmp_Wait_Fail\n");
    return 0;
  }
  Console_Print("  Check Empty ...\n");
  if (!Check_Sectors_Blank(handle, row, FLASH_PD_COPY1_ADDR, size, "CeRdCmp_Rd_Error\n", "CeRdCmp_Cmp_Error\n"))
    return 0;
  Progress_Step(20);
  Console_Print("  Write_FW_to_%X ...\n", FLASH_PD_COPY1_ADDR);
  if (SPI_Write_ReadCompare(handle, row, FLASH_PD_COPY1_ADDR, 0, size, image, verbose) != 1) {
    Console_Print("Write_FW1_Fail\n");
    return 0;
  }
  Progress_Step(50);
  return 1;
}

// Steps 2 to 9 of the clean; the frame is the caller's.
int Clean(WINUSB_INTERFACE_HANDLE handle, uint8_t mode, uint8_t row, bool askOnConsole) {
  if (askOnConsole) {
    Console_Print("    Are you sure to clean all? 'Y' to continue, others to quit.");
    Console_Print("    Enter 'Y' to continue, others to quit... ");
    const int answer = Console_Read_Answer();
    if (answer != 'Y' && answer != 'y') return 0;
    Console_Print("\n");
  }
  if (SPI_Write_Status(handle, row, 0, 0) != 1) {
    Console_Print("    Write_SPI_Status_Fail.\n");
    return 0;
  }
  Progress_Step(10);
  if (!Erase_Whole_Chip(handle, row)) return 0;
  const SpiCommandRow& ops = SpiCommandTable[row];
  if (SPI_Wait_Ready(handle, ops.ReadStatus, 1) != 1) {
    Console_Print("Clean_Erase_Wait_Fail\n");
    return 0;
  }
  Progress_Step(80);
  Console_Print("  Check Empty ...\n");
  const uint32_t piecesPerSector = mode == 0x0A ? FLASH_SECTOR_SIZE / kReadChunk : 1;
  uint8_t piece[kReadChunk];
  for (uint32_t sector = 0; sector < kCleanSectors; ++sector) {
    for (uint32_t k = 0; k < piecesPerSector; ++k) {
      const uint32_t address = sector * FLASH_SECTOR_SIZE + k * kReadChunk;
      if (SPI_Read_Data(handle, ops.ReadData, address, 0, kReadChunk, piece) != 1) {
        Console_Print("CeRdCmp_Rd_Error.\n");
        return 0;
      }
      for (uint8_t b : piece)
        if (b != 0xFF) {
          Console_Print("Clean_Flash_%06X_Not_0xFF\n", address);
          return 0;
        }
    }
  }
  Progress_Step(10);
  return 1;
}

// Reads size bytes from address 0 in 32-byte pieces with the percentage line; the first failed
// read prints its line and, unless `keepGoing`, ends the reading. 1 when every read worked.
int Read_For_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t readOpcode, uint32_t size, uint8_t* buffer,
                  bool keepGoing) {
  int all = 1;
  for (uint32_t off = 0; off < size; off += kReadChunk) {
    const int r = SPI_Read_Data(handle, readOpcode, off, off, kReadChunk, buffer);
    if (off % kPercentEvery == 0) {
      const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(off) * 100 / size);
      Console_Print("\r    reading...%02d%%", static_cast<int>(percent));
      Post_Step_Progress(percent);  // the dialog's bar follows the dump
    }
    if (r != 1) {
      if (all) Console_Print("Protection : SPI_Backup_Read_Fail.\n");
      all = 0;
      if (!keepGoing) break;
    }
  }
  return all;
}

bool Dump_Size_Allowed(uint8_t megabits, uint32_t maximum, uint32_t* size) {
  *size = megabits * kMegabitBytes;
  if (*size <= maximum) return true;
  Console_Print("Protection : FlashDump_Size_%dK_Over.\n", *size >> 10);
  return false;
}

// The flash from address 0 into the temporary of `file` (0xFF where nothing was read); 1 when
// every read and the write worked, `emptyResult` for a dump of no bytes. `what` names the dump in
// its refusal lines. The file is not yet in place: Place_Dump puts it there once the whole job
// has passed, so a dump that fails keeps the earlier file. A dump whose reads failed is not
// written at all, and a flash that does not become ready is not read at all.
int Dump_To_File(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t size, ReplacingFile& file, const char* what,
                 bool keepGoing, int emptyResult) {
  std::vector<uint8_t> buffer = Buffer_Of(size, 0xFF);
  if (buffer.size() != size || !file.Opened()) {
    Console_Print("Protection : %s_Open_Fail.\n", what);
    return 0;
  }
  int result = emptyResult;
  if (!Valid_Row(row)) {
    result = 0;
  } else if (size) {
    if (!Flash_Ready_For_Reading(handle, row, kNotReadyLine)) return 0;
    result = Read_For_Dump(handle, SpiCommandTable[row].ReadData, size, buffer.data(), keepGoing);
  }
  Console_Print("\r                    \r");
  if (result != 1) return 0;
  Console_Print("    Write_to_File: %s\n", file.Name.c_str());
  if (!file.Write(buffer.data(), size)) {
    Console_Print("Protection : %s_Write_Fail: %s\n", what, std::strerror(file.Error));
    return 0;
  }
  return 1;
}

// Puts a dump written by Dump_To_File in place of the earlier one; 1 when it is.
int Place_Dump(ReplacingFile& file, const char* what) {
  if (file.Place()) return 1;
  Console_Print("Protection : %s_Write_Fail: %s\n", what, std::strerror(file.Error));
  return 0;
}

}  // namespace

int PD_FW_Download(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path) {
  const uint8_t verbose = DbgMsg;
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nPD[%d]_FW_Download_Start...\n", index);
  int result = 0;
  std::vector<uint8_t> image = Buffer_Of(FLASH_PD_IMAGE_MAX, 0);
  if (PDVMM6ShareSPI) {
    Console_Print("\nVMM_Not_Support_Download_Mode.\n");
  } else if (!image.empty() && Valid_Row(row)) {
    result = Download_Copy1(handle, index, row, pd1Path, image.data(), verbose);
    if (result == 1 && PDDPShareSPI) result = DP_FW_Update(handle, row);
    if (result == 1 && ResetAfterUpdate) VDR_Write(handle, VDR_CMD_RESET, DbgMsg);
  }
  if (result != 1) result = 0;
  Print_Use_Time(start);
  Print_Flow_Banner(result ? "=   PD_FW_Download_PASS.  =\n" : "=   PD_FW_Download_FAIL.  =\n");
  return result;
}

int PD_Clean_Flash(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t mode, uint8_t row, bool askOnConsole) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nPD[%d]_Clean_Flash_Mode_%X_Start...\n", index, mode);
  const int result = Valid_Row(row) ? Clean(handle, mode, row, askOnConsole) : 0;
  Print_Use_Time(start);
  Print_Flow_Banner(result ? "=   PD_Clean_Flash_Done.  =\n" : "=  PD_Clean_Flash_Failed. =\n");
  return result;
}

int PD_FW_Backup(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const LastStep& lastStep) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nPD[%d]_FW_Backup_Start...\n", index);
  int result = 0;
  std::vector<uint8_t> buffer = Buffer_Of(FLASH_PD_IMAGE_MAX, 0);
  // The new backups take the place of the earlier ones only when they are complete.
  ReplacingFile copy1(PD_BACKUP_FILE);
  ReplacingFile all(PD_BACKUP_ALL_FILE);
  uint32_t size = 0;
  if (!copy1.Opened()) {
    Console_Print("Protection : Bk1_Open_Fail.\n");
  } else if (!all.Opened()) {
    Console_Print("Protection : Bk2_Open_Fail.\n");
  } else if (!buffer.empty() && Valid_Row(row) && index < kPdRecords &&
             Flash_Ready_For_Reading(handle, row, kNotReadyLine)) {
    size = Chip_Backup_Size(gPdRec[index].FoundPid);
    const uint32_t copy2Offset = Pd_Copy2_Address(size) - FLASH_PD_COPY1_ADDR;
    const uint32_t reads = FLASH_PD_IMAGE_MAX / kReadChunk;
    result = 1;
    for (uint32_t i = 0; i < reads; ++i) {
      const int r = SPI_Read_Data(handle, SpiCommandTable[row].ReadData, FLASH_PD_COPY1_ADDR + i * kReadChunk,
                                  i * kReadChunk, kReadChunk, buffer.data());
      if ((i * kReadChunk) % kPercentEvery == 0)
        Console_Print("\r    reading...%02d%%", static_cast<int>(i * 100 / reads));
      if (r != 1) {
        Console_Print("Protection : SPI_Backup_Read_Fail.\n");
        result = 0;
        break;
      }
    }
    Console_Print("\r                    \r");
    if (Copy_Valid(buffer.data(), size)) Console_Print("    Firmware_1_OK ...\n");
    if (Copy_Valid(buffer.data() + copy2Offset, size))
      Console_Print("    Firmware_2_OK ...\n");
  }
  // The caller's step after the reading comes before anything is placed, on every way here.
  if (lastStep && lastStep() != 1) result = 0;
  // Both backups are new, or both stay as they were: a new copy 1 beside an old area would not
  // belong together.
  if (result == 1 && !Commit_Both(copy1, buffer.data(), size, all, buffer.data(), buffer.size())) {
    Console_Print(copy1.Error ? "Protection : Bk1_Write_Fail: %s\n" : "Protection : Bk2_Write_Fail: %s\n",
                  std::strerror(copy1.Error ? copy1.Error : all.Error));
    result = 0;
  }
  if (result == 1 && Shares_First_Flash(index)) {
    if (PDVMM6ShareSPI) result = VMM6_Update_Backup(handle, 0, row);
    if (result == 1 && PDDPShareSPI) result = DP_FW_Backup(handle, row);
  }
  if (result != 1) result = 0;
  Print_Use_Time(start);
  Print_Flow_Banner(result ? "=    PD_FW_Backup_PASS.   =\n" : "=    PD_FW_Backup_FAIL.   =\n");
  return result;
}

int PD_Flash_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t megabits, uint8_t row,
                  const LastStep& lastStep) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nPD[%d]_Flash_Dump_%dM_Bits_Start...\n", index, megabits);
  uint32_t size = 0;
  if (!Dump_Size_Allowed(megabits, kDumpMax, &size)) return 0;
  char name[32];
  std::snprintf(name, sizeof name, "PDFlash%dDump.bin", index);
  ReplacingFile file(name);
  int result = Dump_To_File(handle, row, size, file, "FlashDump", false, 0);
  if (lastStep && lastStep() != 1) result = 0;
  if (result == 1) result = Place_Dump(file, "FlashDump");
  Print_Use_Time(start);
  char line[40];
  std::snprintf(line, sizeof line, result ? "=    PD_Flash%d_Dump_OK.   =\n" : "=   PD_Flash%d_Dump_FAIL.  =\n", index);
  Print_Flow_Banner(line);
  return result;
}

int PD_Flash2_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t megabits, uint8_t row) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nPD[%d]_Flash_Dump2_%dM_Bits_Start...\n", index, megabits);
  uint32_t size = 0;
  if (!Dump_Size_Allowed(megabits, kDump2Max, &size)) return 0;
  int result = 0;
  // Made once the second port is selected; placed only when the first one is selected again.
  std::optional<ReplacingFile> file;
  uint8_t chipMode = 0;
  Read_Reg(handle, REG_CHIP_MODE, &chipMode, DbgMsg);
  const ChipEntry* chip = Chip_Of_Mode(chipMode);
  if (!chip || !chip->HasSecondSpi) {
    Console_Print("Protection : Not_SCYIC_Chip.\n");
  } else {
    Console_Print("    Select_2nd_SPI\n");
    if (Write_Reg(handle, REG_SPI_PORT_SELECT, 1, DbgMsg) != 1) {
      Console_Print("Protection : Select_2nd_SPI_Fail.\n");
    } else {
      // Every piece is read, also after one failed; a failed read fails the dump all the same.
      file.emplace(PD_FLASH2_DUMP_FILE);
      result = Dump_To_File(handle, row, size, *file, "Flash2Dump", true, 1);
    }
  }
  Print_Use_Time(start);
  Console_Print("    Select_1st_SPI\n");
  // Left on the second port, the device would take every later flash request of this or the next
  // job to the other flash: that is no dump that went well.
  if (Write_Reg(handle, REG_SPI_PORT_SELECT, 0, DbgMsg) != 1) result = 0;
  if (result == 1) result = Place_Dump(*file, "Flash2Dump");
  Print_Flow_Banner(result ? "=    PD_Flash2_Dump_OK.   =\n" : "=   PD_Flash2_Dump_FAIL.  =\n");
  return result;
}
