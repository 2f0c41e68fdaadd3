// The PD update on a fuzzed firmware file. Byte 0 of the input picks the chip, SkipCheckBin and
// whether copy 1 is valid at the start; the rest is the file. What must hold: a refused file
// leaves the flash as it was (no erase, no program); a PASS only for a file with the first byte
// 0x02, a type code and size the chip takes (a test image, or any with SkipCheckBin) and its
// CRC-16, written into both copies and nowhere else; every such file of a size that fits two
// copies passes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/pd_update.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"

namespace {

constexpr uint16_t kChips[] = {0x0103, 0x0104, 0x0107, 0x0108};
constexpr uint32_t kFlashSize = 0x40000;
constexpr uint32_t kHeaderEnd = FW_HEADER_OFFSET + FW_HDR_SIZE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, FLASH_PD_IMAGE_MAX + 1, &in)) return -1;
  const uint16_t chip = kChips[in.Options & 3];
  const bool skipCheck = in.Options & 4;
  const bool copy1Valid = in.Options & 8;

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, in.Options);
  // A hub header at copy 1 means a flash too small for the copies: not this start state.
  if (flash[FLASH_PD_COPY1_ADDR] == HUB_IMAGE_FIRST_BYTE) flash[FLASH_PD_COPY1_ADDR] = 0;
  // Copy 1 holds a valid image of the new file's length when asked, so that copy 2 goes first.
  if (copy1Valid && in.Length >= 3 && in.Length <= FLASH_PD_TWO_COPY_MAX) {
    flash[FLASH_PD_COPY1_ADDR] = FW_IMAGE_FIRST_BYTE;
    Fuzz_Store_Crc(flash.data() + FLASH_PD_COPY1_ADDR, in.Length);
  }
  static FuzzDevice device;
  device.Start(chip, flash);
  gPdRec[1].ProjectId = static_cast<uint32_t>(chip) << 16;
  gPdRec[1].Vid = MakerVendorId;
  SkipCheckBin = skipCheck;
  std::strcpy(gPdRec[1].FwPath, Fuzz_Write("pd.bin", in.File, in.Length).c_str());

  const int result = PD_FW_Update(device.Handle(), 1, 0);
  Fuzz_Check_Outcome(result, device, flash, "=    PD_FW_Update_PASS.   =\n", "=    PD_FW_Update_FAIL.   =\n");
  const bool fileSound = in.Length >= kHeaderEnd && in.Length <= FLASH_PD_TWO_COPY_MAX &&
                         in.File[0] == FW_IMAGE_FIRST_BYTE && Fuzz_Crc_Holds(in.File, in.Length) &&
                         Fuzz_Type_Accepted(chip, in.File[FW_HEADER_OFFSET], in.Length, skipCheck);
  if (result == 1) {
    const std::vector<uint8_t>& after = device.Flash();
    const uint32_t copy2 = in.Length == FLASH_PD_32K_IMAGE_SIZE ? FLASH_PD_COPY2_ADDR_32K : FLASH_PD_COPY2_ADDR;
    FUZZ_CHECK(fileSound);
    FUZZ_CHECK(Fuzz_Flash_Holds(after, FLASH_PD_COPY1_ADDR, in.File, in.Length));
    FUZZ_CHECK(Fuzz_Flash_Holds(after, copy2, in.File, in.Length));
    FUZZ_CHECK(Fuzz_Same_Outside(flash, after,
                                 {{FLASH_PD_COPY1_ADDR, Fuzz_Sector_End(FLASH_PD_COPY1_ADDR, in.Length)},
                                  {copy2, Fuzz_Sector_End(copy2, in.Length)}}));
  }
  if (fileSound) FUZZ_CHECK(result == 1);
  return 0;
}
