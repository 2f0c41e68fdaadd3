// The DP update on a fuzzed firmware file. Byte 0 of the input picks the start state, the rest is
// the file. What must hold: a refused file leaves the flash as it was (no erase, no program); a
// PASS only for a file with the first byte 0x02 and its CRC-16, written into its two slots and
// nowhere else; every such file up to 128 KB passes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/checksum.h"
#include "base/settings.h"
#include "flows/dp_update.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"

namespace {

constexpr uint32_t kFlashSize = 0x80000;
constexpr uint8_t kFirstByte = 0x02;

bool Crc_Holds(const uint8_t* image, size_t size) {
  if (size < 3) return false;
  const uint16_t crc = GetCrc16(image, static_cast<int32_t>(size - 2));
  return image[size - 2] == (crc & 0xFF) && image[size - 1] == (crc >> 8);
}

uint32_t Sector_End(uint32_t address, size_t size) {
  return address + static_cast<uint32_t>((size + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > FLASH_DP_IMAGE_MAX + 2) return -1;
  const uint8_t options = data[0];
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  const bool strapping = options & 1;
  const bool copy1Valid = options & 2;

  uint32_t slot1 = FLASH_DP_LOW_COPY1_ADDR, slot2 = FLASH_DP_HIGH_COPY1_ADDR;
  if (length == FLASH_DP_IMAGE_64K) {
    slot1 = strapping ? FLASH_DP_HIGH_COPY1_ADDR : FLASH_DP_LOW_COPY1_ADDR;
    slot2 = strapping ? FLASH_DP_HIGH_COPY2_ADDR : FLASH_DP_LOW_COPY2_ADDR;
  }

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, options);
  if (flash[slot1] == HUB_IMAGE_FIRST_BYTE) flash[slot1] = 0;
  if (copy1Valid && length >= 3 && length <= FLASH_DP_IMAGE_MAX) {
    uint8_t* copy1 = flash.data() + slot1;
    copy1[0] = kFirstByte;
    const uint16_t crc = GetCrc16(copy1, static_cast<int32_t>(length - 2));
    copy1[length - 2] = static_cast<uint8_t>(crc);
    copy1[length - 1] = static_cast<uint8_t>(crc >> 8);
  }
  static FuzzDevice device;
  device.Start(0x0108, flash);
  DPStrapping = strapping;
  std::strcpy(gDpRec[1].FwPath, Fuzz_Write("dp.bin", file, length).c_str());

  const int result = DP_FW_Update(device.Handle(), 0);
  const std::vector<uint8_t>& after = device.Flash();
  const bool fileSound = length <= FLASH_DP_IMAGE_MAX && length >= 1 && file[0] == kFirstByte && Crc_Holds(file, length);

  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(Fuzz_Printed().find(result ? "=    DP_FW_Update_PASS.   =\n" : "=    DP_FW_Update_FAIL.   =\n") !=
             std::string::npos);
  if (result == 0) {
    FUZZ_CHECK(device.Flash_Writes() == 0);
    FUZZ_CHECK(after == flash);
  } else {
    FUZZ_CHECK(fileSound);
    FUZZ_CHECK(Fuzz_Flash_Holds(after, slot1, file, length));
    FUZZ_CHECK(Fuzz_Flash_Holds(after, slot2, file, length));
    FUZZ_CHECK(Fuzz_Same_Outside(flash, after, {{slot1, Sector_End(slot1, length)}, {slot2, Sector_End(slot2, length)}}));
  }
  if (fileSound) FUZZ_CHECK(result == 1);
  return 0;
}
