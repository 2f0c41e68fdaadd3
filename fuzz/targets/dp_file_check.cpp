// The DP update on a fuzzed firmware file. Byte 0 of the input picks DPStrapping and whether copy
// 1 is valid at the start; the rest is the file. What must hold: a refused file leaves the flash
// as it was (no erase, no program); a PASS only for a file with the first byte 0x02 and its
// CRC-16, written into its two slots and nowhere else; every such file up to 128 KB passes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/dp_update.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"

namespace {

constexpr uint32_t kFlashSize = 0x80000;
constexpr uint8_t kFirstByte = 0x02;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, FLASH_DP_IMAGE_MAX + 1, &in)) return -1;
  const bool strapping = in.Options & 1;
  const bool copy1Valid = in.Options & 2;
  uint32_t slot1 = FLASH_DP_LOW_COPY1_ADDR, slot2 = FLASH_DP_HIGH_COPY1_ADDR;
  if (in.Length == FLASH_DP_IMAGE_64K) {
    slot1 = strapping ? FLASH_DP_HIGH_COPY1_ADDR : FLASH_DP_LOW_COPY1_ADDR;
    slot2 = strapping ? FLASH_DP_HIGH_COPY2_ADDR : FLASH_DP_LOW_COPY2_ADDR;
  }

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, in.Options);
  if (flash[slot1] == HUB_IMAGE_FIRST_BYTE) flash[slot1] = 0;
  if (copy1Valid && in.Length >= 3 && in.Length <= FLASH_DP_IMAGE_MAX) {
    flash[slot1] = kFirstByte;
    Fuzz_Store_Crc(flash.data() + slot1, in.Length);
  }
  static FuzzDevice device;
  device.Start(0x0108, flash);
  DPStrapping = strapping;
  std::strcpy(gDpRec[1].FwPath, Fuzz_Write("dp.bin", in.File, in.Length).c_str());

  const int result = DP_FW_Update(device.Handle(), 0);
  Fuzz_Check_Outcome(result, device, flash, "=    DP_FW_Update_PASS.   =\n", "=    DP_FW_Update_FAIL.   =\n");
  const bool fileSound = in.Length >= 3 && in.Length <= FLASH_DP_IMAGE_MAX && in.File[0] == kFirstByte &&
                         Fuzz_Crc_Holds(in.File, in.Length);
  if (result == 1) {
    const std::vector<uint8_t>& after = device.Flash();
    FUZZ_CHECK(fileSound);
    FUZZ_CHECK(Fuzz_Flash_Holds(after, slot1, in.File, in.Length));
    FUZZ_CHECK(Fuzz_Flash_Holds(after, slot2, in.File, in.Length));
    FUZZ_CHECK(Fuzz_Same_Outside(flash, after, {{slot1, Fuzz_Sector_End(slot1, in.Length)},
                                                {slot2, Fuzz_Sector_End(slot2, in.Length)}}));
  }
  if (fileSound) FUZZ_CHECK(result == 1);
  return 0;
}
