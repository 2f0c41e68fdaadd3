#include "flows/pd_update.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "protocol/build_constants.h"
#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/register_map.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "win32/win_text.h"
#include "base/checksum.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"
#include "transport/vendor_request.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"
#include "target/device_search.h"
#include "flows/dp_update.h"
#include "flows/vmm6_update.h"

namespace {

// The checks read the header (32 bytes at 0x1003) and the CRC-16 in the last two bytes: a file
// shorter than the header's end holds no image at all.
constexpr uint32_t kPdImageMin = FW_HEADER_OFFSET + FW_HDR_SIZE;


// What the update writes: both PD copies of `size` bytes, and what the chips sharing the flash
// get next; and the hub image it must keep. The flash must hold them apart, or an interruption
// could leave no copy that starts.
size_t Areas_Written(uint8_t index, uint32_t size, FlashArea (&areas)[6]) {
  areas[0] = {FLASH_PD_COPY1_ADDR, size};
  areas[1] = {Pd_Copy2_Address(size), size};
  size_t count = 2;
  if (HubPDShareSPI && Shares_First_Flash(index)) areas[count++] = {FLASH_HUB_HEADER1_ADDR, FLASH_HUB_IMAGE_SIZE};
  if (PDVMM6ShareSPI && Shares_First_Flash(index)) areas[count++] = {FLASH_VMM6_BANK0_ADDR, FLASH_VMM6_AREA_SIZE};
  if (PDDPShareSPI && Shares_First_Flash(index)) count += DP_Update_Areas(areas + count);
  return count;
}

// Steps 8 to 16 of the update: file checks, flash checks, both areas. Returns the result.
int Update_PD_Copies(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path,
                     uint8_t* fileImage, uint8_t* flashImage, uint8_t verbose) {
  HostFile file;
  std::string path;
  if (index < kPdRecords)
    path = index == 1 && pd1Path ? Wide_To_Utf8(pd1Path) : std::string(gPdRec[index].FwPath);
  const int64_t end = Open_Firmware_File(path.c_str(), &file);
  if (end < 0) return 0;
  ChipRecord& rec = gPdRec[index];

  // Above 64 KB the second area would overlap the first, and no valid copy would survive an
  // interruption: such images are refused whatever the pass settings say.
  if (end > FLASH_PD_IMAGE_MAX || end > FLASH_PD_TWO_COPY_MAX) {
    Console_Print("Protection : PDFW_Size_%lldK_Over.\n", static_cast<long long>(end >> 10));
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(end);
  if (!Read_Firmware_File(file.get(), fileImage, size)) return 0;
  file.reset();

  if (size < kPdImageMin) {
    Console_Print("Protection: Bin_Not_Match:PJID=%08X, FID=%X, Size=%04X\n", rec.ProjectId,
                  fileImage[FW_HEADER_OFFSET] & 0x0F, size);
    return 0;
  }
  if (fileImage[0] != FW_IMAGE_FIRST_BYTE) {
    Console_Print("Protection : PDFW_Data[0]_Error.\n");
    return 0;
  }
  const uint8_t typeByte = fileImage[FW_HEADER_OFFSET];
  if (!Check_Bin_File_Type(index, typeByte, size)) {
    Console_Print("Protection: Bin_Not_Match:PJID=%08X, FID=%X, Size=%04X\n", rec.ProjectId, typeByte & 0x0F, size);
    return 0;
  }
  if (NoDowngrade) {
    Get_PD_Bin_Version(index);
    // The 0 of a version request that failed would let any file pass.
    if (gPdVersionUnread[index]) {
      Console_Print("No_Downgrade, Bin=%08X, Dev=Not_Read\n", rec.BinVersion);
      return 0;
    }
    // Only the third version byte counts; equal passes.
    if ((rec.BinVersion & 0xFF00) < (rec.FwVersion & 0xFF00)) {
      Console_Print("No_Downgrade, Bin=%08X, Dev=%08X\n", rec.BinVersion, rec.FwVersion);
      return 0;
    }
  }
  const uint16_t crc = GetCrc16(fileImage, static_cast<int32_t>(size - 2));
  if (fileImage[size - 2] != (crc & 0xFF) || fileImage[size - 1] != (crc >> 8)) {
    Console_Print("Protection: Bin_CRC16=%04X\n", crc);
    return 0;
  }

  // Before the first erase; a blank flash, or one that reads like its own half, is proven again
  // once the first area holds data.
  FlashArea areas[6];
  const FlashAreas written{areas, Areas_Written(index, size, areas)};
  FlashSeen seen = FlashSeen::Proven;
  if (Flash_Holds_Areas(handle, written.Areas, written.Count, FLASH_PD_COPY1_ADDR, &seen) != 1) return 0;

  if (SPI_Write_Status(handle, row, 0, verbose) != 1) {
    Console_Print("    Write_SPI_Status_Fail.\n");
    return 0;
  }

  const SpiCommandRow& ops = SpiCommandTable[row];
  Console_Print("    Checking_Current_2wh_Data\n");
  // A 128 KB flash answers 0x20000 with address 0, where a hub header starts.
  if (!Check_Copy1(handle, ops.ReadData, FLASH_PD_COPY1_ADDR, size, flashImage)) return 0;

  const uint32_t area2 = Pd_Copy2_Address(size);
  // The copies the boot code runs, over the chip's own image length, copy 1 before copy 2; then
  // copies of the new length (an earlier test image).
  const uint32_t bootSize = Chip_Image_Size(static_cast<uint16_t>(rec.ProjectId >> 16));
  FlashCopy places[4];
  size_t count = 0;
  auto add = [&](uint32_t length) {
    places[count++] = {FLASH_PD_COPY1_ADDR, length};
    places[count++] = {Pd_Copy2_Address(length), length};
  };
  if (bootSize) add(bootSize);
  if (size != bootSize) add(size);
  return Write_Both_Copies(handle, row, FLASH_PD_COPY1_ADDR, area2, fileImage, size, flashImage, places, count,
                           verbose, seen != FlashSeen::Proven ? &written : nullptr, seen);
}

// The end of every way through the update but the refused command row: the caller's last step,
// the LED off, the time and the banner.
int End_PD_Update(WINUSB_INTERFACE_HANDLE handle, uint32_t start, int result, const LastStep& lastStep = {}) {
  if (result != 1) result = 0;
  if (result == 1 && lastStep && lastStep() != 1) result = 0;
  if (LEDFlicker) Write_Reg(handle, REG_LED_FLICKER, 0, 0);
  Print_Use_Time(start);
  Print_Flow_Banner(result == 1 ? "=    PD_FW_Update_PASS.   =\n" : "=    PD_FW_Update_FAIL.   =\n");
  return result;
}

// The update after its start line: the PD copies (none in expert mode), then the chips sharing
// the flash and the reset. Returns the result.
int PD_Update_Steps(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path) {
  const uint8_t verbose = DbgMsg;
  std::unique_ptr<uint8_t[]> fileImage(new (std::nothrow) uint8_t[FLASH_PD_IMAGE_MAX]());
  std::unique_ptr<uint8_t[]> flashImage(new (std::nothrow) uint8_t[FLASH_PD_IMAGE_MAX]());
  if (!fileImage || !flashImage) return 0;
  if (LEDFlicker) Write_Reg(handle, REG_LED_FLICKER, 1, 0);

  if (HubPDShareSPI == 2 || PDDPShareSPI == 2 || PDVMM6ShareSPI == 2) {
    // Expert mode: only the chips that share the flash are written.
    Console_Print("Expert_Mode: Only_Update_Share_Device.\n");
  } else if (Update_PD_Copies(handle, index, row, pd1Path, fileImage.get(), flashImage.get(), verbose) != 1) {
    return 0;
  }

  if (CustomerId != CUSTOMER_MOLTA && PDVMM6ShareSPI && Shares_First_Flash(index)) {
    const int result = VMM6_Update_Backup(handle, 1, row);
    if (result != 1) return result;
  }
  if (PDDPShareSPI && Shares_First_Flash(index)) {
    const int result = DP_FW_Update(handle, row);
    if (result != 1) return result;
  }
  if (ResetAfterUpdate) VDR_Write(handle, VDR_CMD_RESET, DbgMsg);
  return 1;
}

}  // namespace

int Check_Bin_File_Type(uint8_t index, uint8_t typeByte, uint32_t size) {
  const uint8_t code = Fw_Type_Code(typeByte);
  const uint16_t chip = index < kPdRecords ? static_cast<uint16_t>(gPdRec[index].ProjectId >> 16) : 0;
  int result = 0;
  if (const ChipEntry* e = Chip_Entry(chip); e && e->ImageSize == size) {
    for (uint8_t i = 0; i < e->CodeCount; ++i)
      if (e->Codes[i] == code) result = 1;
  }
  if (!result && (code == FW_TYPE_TEST_CODE_1 || code == FW_TYPE_TEST_CODE_2)) {
    Console_Print("    Test_Bin_File, No_Check.\n");
    result = 1;
  }
  if (SecondSPIUpdateOnly) {
    Console_Print("    Write_2nd_SPI, No_Check.\n");
    result = 1;
  }
  if (SkipJumpRom) {
    Console_Print("    FW_Code_Update, No_Check.\n");
    result = 1;
  }
  if (SkipCheckBin) {
    Console_Print("    Skip_Check_Bin\n");
    result = 1;
  }
  return result;
}

int PD_FW_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const WCHAR* pd1Path,
                 const LastStep& lastStep) {
  const uint32_t start = Seconds_Of_Day();

  if (CustomerId == CUSTOMER_MOLTA && PDVMM6ShareSPI && Shares_First_Flash(index)) {
    Console_Print("    Molta_Mode\n");
    if (LEDFlicker) Write_Reg(handle, REG_LED_FLICKER, 1, 0);
    if (VMM6_Update_Backup(handle, 1, row) != 1) return End_PD_Update(handle, start, 0);
  }

  Console_Print("\nPD[%d]_FW_Update_Start...\n", index);
  if (row >= SPI_COMMAND_ROWS || SpiCommandTable[row].SectorErase == 0) {
    Console_Print("Protection : SPI_No_SectorErase_CMD.\n");
    return 0;
  }
  return End_PD_Update(handle, start, PD_Update_Steps(handle, index, row, pd1Path), lastStep);
}
