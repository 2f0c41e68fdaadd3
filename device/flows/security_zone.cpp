/*
 * Writes a signed image from ScyImgFilePath into the flash's security zone, and then either has
 * the device check it or stops there; a third flow erases the zone. Each public flow runs a chain
 * of guards. The first guard that fails prints its line and ends the chain, and Finish then prints
 * the elapsed time and the PASS or FAIL frame. Update_Steps adds the device side: after the image
 * checks it writes the flash status, erases and writes the image's sectors, and sends a parameter
 * block with the update command. It then polls the state register until the state shows finished,
 * a read fails or the reads run out. Progress advances by 20, 40 and 40 across the erase, write
 * and check.
 */
#include "flows/security_zone.h"

#include <cstring>
#include <vector>

#include "protocol/chip_catalogue.h"
#include "protocol/register_map.h"
#include "protocol/signed_image_format.h"
#include "win32/win_clock.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"
#include "security/security_commands.h"
#include "target/device_search.h"

namespace {

// A firmware version whose top byte is this value is refused by the update as not running
// firmware.
constexpr uint8_t kRomVersionByte = 0x35;
// 0x80000 bytes, the 512 KB that the size refusal line names.
constexpr uint32_t kNeededFlash = 0x80000;
constexpr uint32_t kFlashSizeBase = 0x20000;
// Up to 200 state reads one second apart, so the device gets about 200 seconds to finish its
// check.
constexpr int kStateReads = 200;
constexpr DWORD kStateWaitMs = 1000;
// Progress weights of the update's three stages, 100 in all.
constexpr uint32_t kEraseWeight = 20;
constexpr uint32_t kWriteWeight = 40;
constexpr uint32_t kCheckWeight = 40;

// Ends every flow the same way: the elapsed time, the framed verdict, and 1 for PASS or 0 for
// FAIL.
int Finish(uint32_t start, bool pass, const char* passLine, const char* failLine) {
  Print_Use_Time(start);
  Console_Print("\n==============================\n");
  Console_Print("%s", pass ? passLine : failLine);
  Console_Print("==============================\n");
  return pass ? 1 : 0;
}

// The image file, whole. Its span must fit the zone: a larger one would be erased and written
// over what follows the zone.
bool Load_Image(std::vector<uint8_t>* image) {
  HostFile file = Open_Input_File(ScyImgFilePath, "rb");
  if (!file) {
    Console_Print("Protection : Img_Open_Fail.\n");
    return false;
  }
  const int64_t size = Host_File_Length(file.get());
  // The file must hold at least the header and no more than the zone. A negative length from a
  // failed size query is printed as 0K.
  if (size < static_cast<int64_t>(ECDSA_HEADER_SIZE) || size > static_cast<int64_t>(SCY_ZONE_SIZE)) {
    Console_Print("Protection : SCYIC_ECDSA_Size_%dK_Over.\n", static_cast<int>(size < 0 ? 0 : size / 1024));
    return false;
  }
  image->resize(static_cast<size_t>(size));
  // A short read would leave zeros in place of file bytes, so anything less than the whole length
  // is refused.
  if (std::fread(image->data(), 1, image->size(), file.get()) != image->size()) {
    Console_Print("Protection : Img_Open_Fail.\n");
    return false;
  }
  // The header must open with the expected title before any of its fields is read.
  if (std::memcmp(image->data(), ECDSA_TITLE, ECDSA_TITLE_LENGTH) != 0) {
    Console_Print("Protection : Title_Mismatch.\n");
    return false;
  }
  return true;
}

bool Erase_Sectors(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t size, uint32_t count, const char* failFormat) {
  if (DbgMsg) Console_Print("    Erase_Flash_From_%X ...\n", SCY_ZONE_START);
  else Console_Print("    Erase_Flash...\n");
  // Sectors are erased from the zone start upward. k counts sectors, so o is each sector's byte
  // offset, which the failure line reports.
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t o = k * SCY_ZONE_SECTOR;
    if (SPI_SectorErase_ReadCompare(handle, row, SCY_ZONE_START + o, DbgMsg) != 1) {
      Console_Print(failFormat, o);
      return false;
    }
    // The percentage is computed in 64 bits so that 100 times an offset cannot overflow. It shows
    // the part erased before this sector, so it never prints 100.
    Console_Print("\r    erasing...%02d%%", static_cast<int>(100ull * o / size));
  }
  Console_Print("\r                    \r");
  return true;
}

bool Erase_Image_Sectors(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t size) {
  // Rounds up to whole sectors so that a tail shorter than a sector is still erased: a length one
  // byte over a single sector erases two.
  const uint32_t count = (size + SCY_ZONE_SECTOR - 1) / SCY_ZONE_SECTOR;
  return Erase_Sectors(handle, row, size, count, "ECDSA_SectorErase_%06X_Fail\n");
}

bool Write_Image(WINUSB_INTERFACE_HANDLE handle, uint8_t row, const std::vector<uint8_t>& image) {
  if (DbgMsg) Console_Print("    Write_Image_to_%X ...\n", SCY_ZONE_START);
  else Console_Print("    Write_Image...\n");
  // The image goes to the zone start from buffer offset 0, and the write is read back and
  // compared.
  if (SPI_Write_ReadCompare(handle, row, SCY_ZONE_START, 0, static_cast<uint32_t>(image.size()), image.data(), DbgMsg) != 1) {
    Console_Print("Write_Image_Fail\n");
    return false;
  }
  return true;
}

// An image cut short (or grown) would be erased and written before the device rejects it: the
// file must be exactly the header and the data its header gives. The data end, else 0.
uint32_t Image_Span_End(const std::vector<uint8_t>& image) {
  const uint32_t dataEnd = Ecdsa_Low24(image.data() + ECDSA_HDR_DATA_END);
  // An end below the data start is refused before the length test. Otherwise the file length must
  // equal the end minus the zone start, so an end 0x1000 past the zone start needs a file of
  // exactly 0x1000 bytes.
  if (dataEnd < SCY_DATA_START || dataEnd - SCY_ZONE_START != image.size()) {
    Console_Print("Protection : SPI-E_Mismatch.\n");
    return 0;
  }
  return dataEnd;
}

bool Chip_Mode_Has_Engine(WINUSB_INTERFACE_HANDLE handle) {
  uint8_t mode = 0;
  // Download and erase judge the chip by its mode register because they need no running firmware.
  // A failed read and an unknown mode end in the same refusal.
  if (Read_Reg(handle, REG_CHIP_MODE, &mode, DbgMsg) == 1) {
    const ChipEntry* chip = Chip_Of_Mode(mode);
    if (chip && chip->HasSecurityEngine) return true;
  }
  Console_Print("Protection : Not_SCYIC_Chip.\n");
  return false;
}

bool Flash_Holds_Zone(WINUSB_INTERFACE_HANDLE handle) {
  // Any result but 1 from the size check refuses.
  if (Check_Flash_Size(handle, kNeededFlash, kFlashSizeBase, DbgMsg) == 1) return true;
  Console_Print("Protection : Flash_Size_Incefficient_512KB.\n");
  return false;
}

// Steps of the update up to its verdict; true for PASS.
bool Update_Steps(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row) {
  // The chip is judged by the upper 16 bits of PD record 1's project ID.
  if (!Chip_Has_Security_Engine(static_cast<uint16_t>(gPdRec[1].ProjectId >> 16))) {
    Console_Print("Protection : Not_SCYIC_Chip.\n");
    return false;
  }
  // Only a version the device gave shows the firmware runs: a failed request leaves 0 there.
  if (index >= kPdRecords || gPdVersionUnread[index] || (gPdRec[index].FwVersion >> 24) == kRomVersionByte) {
    Console_Print("Protection : Not_FW_Mode.\n");
    return false;
  }
  std::vector<uint8_t> image;
  if (!Load_Image(&image)) return false;
  // The header's start and signature addresses must match the fixed ones, because the parameter
  // block sent later carries the fixed values, not the header's.
  if (Ecdsa_Low24(image.data() + ECDSA_HDR_DATA_START) != SCY_DATA_START) {
    Console_Print("Protection : SPI-S_Mismatch.\n");
    return false;
  }
  if (Ecdsa_Low24(image.data() + ECDSA_HDR_SIGNATURE_ADDRESS) != SCY_SIGNATURE_ADDRESS) {
    Console_Print("Protection : SIG-S_Mismatch.\n");
    return false;
  }
  const uint32_t dataEnd = Image_Span_End(image);
  if (dataEnd == 0) return false;
  // Every image check comes before this status write, so a refused file never touches the flash.
  if (SPI_Write_Status(handle, 0, 0, DbgMsg) != 1) {
    Console_Print("    Write_SPI_Status_Fail.\n");
    return false;
  }
  if (!Flash_Holds_Zone(handle)) return false;
  if (!Erase_Image_Sectors(handle, row, static_cast<uint32_t>(image.size()))) return false;
  Progress_Step(kEraseWeight);
  if (!Write_Image(handle, row, image)) return false;
  Progress_Step(kWriteWeight);

  // The block starts zeroed and only the three addresses are filled in; the data end is the
  // header's, already checked against the file length.
  uint8_t block[SCY_PARAM_BLOCK_LENGTH] = {};
  Ecdsa_Put32(block + SCY_PARAM_DATA_START, SCY_DATA_START);
  Ecdsa_Put32(block + SCY_PARAM_DATA_END, dataEnd);
  Ecdsa_Put32(block + SCY_PARAM_SIGNATURE_ADDRESS, SCY_SIGNATURE_ADDRESS);
  Console_Print("    Check-SCY_Update...\n");
  uint8_t state = 0;
  if (Read_Reg(handle, REG_SCY_UPDATE_STATE, &state, DbgMsg) != 1) return false;
  // The command goes out only from the idle state or a finished one, so a check still running is
  // not disturbed.
  if (state != SCY_STATE_IDLE && !(state & SCY_STATE_FINISHED)) {
    Console_Print("    Protection: SCY_UPD_FSM_Busy.\n");
    return false;
  }
  // Without the command the state would still show the last check's verdict.
  if (Call_SCY_Update(handle, block, SCY_PARAM_BLOCK_LENGTH, DbgMsg) != 1) return false;

  bool finished = false;
  bool readFailed = false;
  int waited = 0;
  // Each pass sleeps first, so the first read comes one second after the command. waited/5
  // advances the bar once every five reads, reaching at most 39 over 200 reads, inside the check's
  // weight of 40.
  for (int i = 0; i < kStateReads; ++i) {
    Sleep(kStateWaitMs);
    if (Read_Reg(handle, REG_SCY_UPDATE_STATE, &state, DbgMsg) != 1) {
      readFailed = true;
      break;
    }
    if (state & SCY_STATE_FINISHED) {
      finished = true;
      break;
    }
    Console_Print("\r    waiting...%d/%d", waited, kStateReads);
    if (waited % 5 == 0) Post_Step_Progress(ProgressSink.Done + static_cast<uint32_t>(waited / 5));
    ++waited;
  }
  Console_Print("\r                    \r");
  // The check's weight is added whatever the outcome, before the verdict is judged.
  Progress_Step(kCheckWeight);
  // A read that failed leaves the device's verdict unknown.
  if (readFailed) return false;
  // Bits 0-5 are an error code only in the finished state; a busy value is a time-out.
  if (!finished) {
    Console_Print("    TimeOut_0x%02X\n", kStateReads);
    return false;
  }
  // A finished state with any error bit set fails and prints the code.
  if (state & SCY_STATE_ERROR_MASK) {
    Console_Print("    Error_0x%02X\n", state & SCY_STATE_ERROR_MASK);
    return false;
  }
  return true;
}

}  // namespace

int SCYIC_ECDSA_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nSCYIC[%d]_ECDSA_Update_Start_%d...\n", index, row);
  const bool pass = Update_Steps(handle, index, row);
  return Finish(start, pass, "=  SCYIC-ECDSA_Update_PASS.  =\n", "=  SCYIC-ECDSA_Update_FAIL.  =\n");
}

int SCYIC_Download_ECDSA_Image(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nSCYIC[%d]_Download_ECDSA_Image_Start_%d...\n", index, row);
  std::vector<uint8_t> image;
  // The && chain stops at the first failing step, so nothing is erased unless the chip, the file,
  // its span and the flash size all passed.
  const bool pass = Chip_Mode_Has_Engine(handle) && Load_Image(&image) && Image_Span_End(image) != 0 &&
                    Flash_Holds_Zone(handle) && Erase_Image_Sectors(handle, row, static_cast<uint32_t>(image.size())) &&
                    Write_Image(handle, row, image);
  return Finish(start, pass, "=    SCYIC-Image_DL_PASS.    =\n", "=    SCYIC-Image_DL_Fail.    =\n");
}

int SCYIC_Erase_Zone(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row) {
  const uint32_t start = Seconds_Of_Day();
  Console_Print("\nSCYIC[%d]_Erase_Zone_%d...\n", index, row);
  // The whole zone is erased, whatever lies in it. The zone size is the percentage base, and its
  // quotient by the sector size is the count.
  const uint32_t sectors = SCY_ZONE_SIZE / SCY_ZONE_SECTOR;
  const bool pass = Chip_Mode_Has_Engine(handle) && Flash_Holds_Zone(handle) &&
                    Erase_Sectors(handle, row, SCY_ZONE_SIZE, sectors, "SCYIC_SectorErase_%06X_Fail\n");
  return Finish(start, pass, "=   SCYIC-ECDSA_Erase_PASS.  =\n", "=   SCYIC-ECDSA_Erase_FAIL.  =\n");
}
