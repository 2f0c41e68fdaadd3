// The direct download (DirectDownload) on a fuzzed firmware file. Byte 0 of the input picks the
// chip, SkipCheckBin and whether the VMM6 chip shares the flash; the rest is the file. What must
// hold: a refused file leaves the flash as it was (no erase, no program), and with a shared VMM6
// every file is refused; a PASS only for a file of at most 128 KB with the first byte 0x02, a type
// code and size the chip takes (a test image, or any with SkipCheckBin) and its CRC-16, and then
// the flash holds it at copy 1 with every other byte erased (the chip erase clears every area);
// every such file passes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/pd_backup.h"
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
  const bool vmm6Shares = in.Options & 8;

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, in.Options);
  static FuzzDevice device;
  device.Start(chip, flash);
  gPdRec[1].ProjectId = static_cast<uint32_t>(chip) << 16;
  gPdRec[1].FoundPid = chip;
  gPdRec[1].Vid = MakerVendorId;
  SkipCheckBin = skipCheck;
  PDVMM6ShareSPI = vmm6Shares;
  std::strcpy(gPdRec[1].FwPath, Fuzz_Write("pd.bin", in.File, in.Length).c_str());

  const int result = PD_FW_Download(device.Handle(), 1, 0);
  Fuzz_Check_Outcome(result, device, flash, "=   PD_FW_Download_PASS.  =\n", "=   PD_FW_Download_FAIL.  =\n");
  const bool fileSound = in.Length <= FLASH_PD_IMAGE_MAX && in.Length >= kHeaderEnd && in.File[0] == 0x02 &&
                         Fuzz_Crc_Holds(in.File, in.Length) &&
                         Fuzz_Type_Accepted(chip, in.File[FW_HEADER_OFFSET], in.Length, skipCheck);
  if (vmm6Shares) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(Fuzz_Printed().find("\nVMM_Not_Support_Download_Mode.\n") != std::string::npos);
  }
  if (result == 1) {
    const std::vector<uint8_t>& after = device.Flash();
    FUZZ_CHECK(fileSound);
    FUZZ_CHECK(Fuzz_Flash_Holds(after, FLASH_PD_COPY1_ADDR, in.File, in.Length));
    const std::vector<uint8_t> erased(kFlashSize, 0xFF);
    FUZZ_CHECK(Fuzz_Same_Outside(erased, after, {{FLASH_PD_COPY1_ADDR, FLASH_PD_COPY1_ADDR + in.Length}}));
  }
  if (fileSound && !vmm6Shares) FUZZ_CHECK(result == 1);
  return 0;
}
