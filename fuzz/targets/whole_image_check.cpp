// The whole-image download on a fuzzed image file. Byte 0 of the input picks the flash size (64
// KB to 512 KB, bits 0-1) and how the flash starts (bits 2-3): filler throughout, its first sector
// blank, its first half blank, or its first sector cleared; the rest is the image. A blank or
// cleared start gives the size check no reference at address 0, so it takes one elsewhere; the
// filler behind the start is always there to take. What must hold: only the size is checked, so
// a PASS comes for every image that is not empty and fits the flash, and then the flash holds the
// image with every byte behind it erased; any other image is refused with the flash as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/whole_image.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kFlashSizes[] = {0x10000, 0x20000, 0x40000, 0x80000};

// How much of the flash's start is not filler, and what it holds instead.
struct FlashStart {
  uint32_t Length;  // 0: nothing; ~0u: half the flash
  uint8_t Fill;
};
constexpr FlashStart kStarts[] = {{0, 0}, {0x1000, 0xFF}, {~0u, 0xFF}, {0x1000, 0x00}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, 0x80001, &in)) return -1;
  const uint32_t flashSize = kFlashSizes[in.Options & 3];

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(flashSize, in.Options);
  const FlashStart& start = kStarts[(in.Options >> 2) & 3];
  std::fill_n(flash.begin(), start.Length == ~0u ? flashSize / 2 : start.Length, start.Fill);
  static FuzzDevice device;
  device.Start(0x0108, flash);
  std::strcpy(gPdRec[1].FwPath, Fuzz_Write("image.bin", in.File, in.Length).c_str());

  const int result = Download_Image(device.Handle(), 1, 1, 0);
  Fuzz_Check_Outcome(result, device, flash, "=   Image_Download_PASS.  =\n", "=   Image_Download_FAIL.  =\n");
  const bool fits = in.Length >= 1 && in.Length <= flashSize;
  FUZZ_CHECK(result == (fits ? 1 : 0));
  if (result == 1) {
    const std::vector<uint8_t>& after = device.Flash();
    FUZZ_CHECK(Fuzz_Flash_Holds(after, 0, in.File, in.Length));
    for (size_t i = in.Length; i < after.size(); ++i) FUZZ_CHECK(after[i] == 0xFF);
  }
  return 0;
}
