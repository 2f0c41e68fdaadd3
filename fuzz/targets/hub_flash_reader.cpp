// The hub image reader of the flash on fuzzed flash contents: the input's bytes after byte 0 lie
// at flash address 0 (hub headers, their copies, firmware areas), the rest of the flash is blank;
// byte 0 picks the hub record, the firmware selector and whether two hubs share the flash. What
// must hold: the reader never writes the flash; a version comes only from a hub whose header 1,
// or its copy, carries its CRC-8 and a signature; the reader stays inside its buffers.
#include <cstdint>
#include <vector>

#include "base/checksum.h"
#include "base/settings.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"
#include "protocol/hub_header.h"
#include "target/hub_version.h"

namespace {

constexpr uint32_t kFlashSize = 0x80000;

bool Header_Sound(const std::vector<uint8_t>& flash, uint32_t at) {
  const uint8_t* h = flash.data() + at;
  return h[HUB_HDR_SIGNATURE] != 0 && GetCrc8(h, HUB_HDR_CRC8, false) == h[HUB_HDR_CRC8];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, kFlashSize, &in)) return -1;
  const uint8_t n = (in.Options & 1) ? 2 : 1;
  const uint8_t selector = static_cast<uint8_t>((in.Options >> 1) & 3);
  Fuzz_Reset();
  Hub1Hub2ShareSPI = (in.Options & 8) != 0;
  static std::vector<uint8_t> flash;
  flash.assign(kFlashSize, 0xFF);
  std::copy(in.File, in.File + in.Length, flash.begin());
  static FuzzDevice device;
  device.Start(0x0108, flash);

  gHubRec[n].FwVersion = 0x5A5A;
  Get_Hub_SPI_Version(device.Handle(), n, selector, (in.Options & 16) != 0);

  FUZZ_CHECK(device.Flash_Writes() == 0);
  FUZZ_CHECK(device.Flash() == flash);
  if (gHubRec[n].FwVersion != 0) {
    const bool second = n == 2 && Hub1Hub2ShareSPI;
    const uint32_t header1 = second ? FLASH_HUB2_HEADER1_ADDR : FLASH_HUB_HEADER1_ADDR;
    const uint32_t copy = second ? FLASH_HUB2_HEADER1_COPY_ADDR : FLASH_HUB_HEADER1_COPY_ADDR;
    FUZZ_CHECK(Header_Sound(flash, header1) || Header_Sound(flash, copy));
  }
  return 0;
}
