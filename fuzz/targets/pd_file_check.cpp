// The PD update on a fuzzed firmware file. Byte 0 of the input picks the start state, the rest is
// the file. What must hold: a refused file leaves the flash as it was (no erase, no program);
// a PASS only for a file with the first byte 0x02 and its CRC-16, written into both copies and
// nowhere else; with SkipCheckBin every such file of a size that fits two copies passes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/checksum.h"
#include "base/settings.h"
#include "flows/pd_update.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"

namespace {

constexpr uint16_t kChips[] = {0x0103, 0x0104, 0x0107, 0x0108};
constexpr uint32_t kFlashSize = 0x40000;
constexpr uint32_t kHeaderEnd = FW_HEADER_OFFSET + FW_HDR_SIZE;

bool Crc_Holds(const uint8_t* image, size_t size) {
  if (size < 2) return false;
  const uint16_t crc = GetCrc16(image, static_cast<int32_t>(size - 2));
  return image[size - 2] == (crc & 0xFF) && image[size - 1] == (crc >> 8);
}

uint32_t Sector_End(uint32_t address, size_t size) {
  return address + static_cast<uint32_t>((size + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > FLASH_PD_IMAGE_MAX + 2) return -1;
  const uint8_t options = data[0];
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  const uint16_t chip = kChips[options & 3];
  const bool skipCheck = options & 4;
  const bool copy1Valid = options & 8;

  Fuzz_Reset();
  // Copy 1 holds a valid image of the new file's length when asked, so that copy 2 goes first.
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, options);
  // A hub header at copy 1 means a flash too small for the copies: not this start state.
  if (flash[FLASH_PD_COPY1_ADDR] == HUB_IMAGE_FIRST_BYTE) flash[FLASH_PD_COPY1_ADDR] = 0;
  if (copy1Valid && length >= 3 && length <= FLASH_PD_TWO_COPY_MAX) {
    uint8_t* copy1 = flash.data() + FLASH_PD_COPY1_ADDR;
    copy1[0] = FW_IMAGE_FIRST_BYTE;
    const uint16_t crc = GetCrc16(copy1, static_cast<int32_t>(length - 2));
    copy1[length - 2] = static_cast<uint8_t>(crc);
    copy1[length - 1] = static_cast<uint8_t>(crc >> 8);
  }
  static FuzzDevice device;
  device.Start(chip, flash);
  gPdRec[1].ProjectId = static_cast<uint32_t>(chip) << 16;
  gPdRec[1].Vid = MakerVendorId;
  SkipCheckBin = skipCheck;
  std::strcpy(gPdRec[1].FwPath, Fuzz_Write("pd.bin", file, length).c_str());

  const int result = PD_FW_Update(device.Handle(), 1, 0);
  const std::vector<uint8_t>& after = device.Flash();
  const std::string& printed = Fuzz_Printed();
  const bool fileSound = length >= kHeaderEnd && length <= FLASH_PD_TWO_COPY_MAX &&
                         file[0] == FW_IMAGE_FIRST_BYTE && Crc_Holds(file, length);

  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(printed.find(result ? "=    PD_FW_Update_PASS.   =\n" : "=    PD_FW_Update_FAIL.   =\n") !=
             std::string::npos);
  if (result == 0) {
    FUZZ_CHECK(device.Flash_Writes() == 0);
    FUZZ_CHECK(after == flash);
  } else {
    FUZZ_CHECK(fileSound);
    const uint32_t copy2 = length == FLASH_PD_32K_IMAGE_SIZE ? FLASH_PD_COPY2_ADDR_32K : FLASH_PD_COPY2_ADDR;
    FUZZ_CHECK(Fuzz_Flash_Holds(after, FLASH_PD_COPY1_ADDR, file, length));
    FUZZ_CHECK(Fuzz_Flash_Holds(after, copy2, file, length));
    FUZZ_CHECK(Fuzz_Same_Outside(flash, after,
                                 {{FLASH_PD_COPY1_ADDR, Sector_End(FLASH_PD_COPY1_ADDR, length)},
                                  {copy2, Sector_End(copy2, length)}}));
  }
  if (skipCheck && fileSound) FUZZ_CHECK(result == 1);
  return 0;
}
